// The signature check on archives of arbitrary bytes: KArchiveAuthenticate against the key built
// into this program (the build's own), through the cryptography library it loads for each check.
//
// The verdict must be one of the five result codes, the result must say verified exactly when the
// code does, and a second check of the same archive must come to the same verdict: each check
// loads and releases everything it uses.
#include "FuzzSupport.h"
#include "platform/PlatError.h"

namespace {

fuzz::INPUTFILE g_file;

void Check(bool condition, const char *what, uint32_t verdict) {
  if (condition) return;
  fprintf(stderr, "%s (verdict %u)\n", what, verdict);
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::Setup();
  g_file.Open("signed");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  g_file.Write(data, size);
  ARCHIVEREC *archive = nullptr;
  if (!KArchiveOpen(g_file.path.c_str(), 0, 0, &archive)) return 0;

  uint32_t verdict = 0xFFFFFFFF;
  int verified = KArchiveAuthenticate(archive, &verdict);
  Check(verdict == KARCHIVE_AUTH_NO_VERDICT || verdict == KARCHIVE_AUTH_UNSIGNED ||
            verdict == KARCHIVE_AUTH_BAD || verdict == KARCHIVE_AUTH_UNKNOWN_VERSION ||
            verdict == KARCHIVE_AUTH_VERIFIED,
        "not a result code", verdict);
  Check(verified == (verdict == KARCHIVE_AUTH_VERIFIED), "the result disagrees with the code", verdict);
  Check(verified || KErrGetCode() == ERROR_NOT_AUTHENTICATED, "a failed check without its code", verdict);

  uint32_t again = 0xFFFFFFFF;
  KArchiveAuthenticate(archive, &again);
  Check(again == verdict, "a second check came to another verdict", again);
  KArchiveClose(archive);
  return 0;
}
