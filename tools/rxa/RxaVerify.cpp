// rxa verify: an archive's signature checked by the library's own check, for a patch with the
// key its stub carries, which is then judged against the expected key.

#include <stdio.h>

#include <string>

#include "kiln/archive/KArchive.h"
#include "platform/PlatModule.h"
#include "platform/PlatResource.h"
#include "tools/kkey/Kkey.h"
#include "tools/rxa/RxaCommands.h"
#include "tools/rxa/RxaCommon.h"
#include "tools/rxa/RxaInspect.h"
#include "tools/rxa/RxaSignature.h"
#include "tools/rxa/RxaStubKey.h"

namespace {

const char kVerifyHelp[] =
    "Usage: rxa verify ARCHIVE [--key KEY.pub]\n"
    "\n"
    "Checks the archive's signature exactly as the stager does and prints the result's name:\n"
    "KARCHIVE_AUTH_VERIFIED, KARCHIVE_AUTH_UNSIGNED (no \"(signature)\"), KARCHIVE_AUTH_BAD\n"
    "(an unusable signature file, or one that does not match), KARCHIVE_AUTH_UNKNOWN_VERSION,\n"
    "or KARCHIVE_AUTH_NO_VERDICT (the check could not be made). A signature file that a build\n"
    "without --sign reserved and rxa sign has not filled yet is KARCHIVE_AUTH_BAD, as the\n"
    "stager takes it, with \"(reserved for signing, not signed yet)\" beside it.\n"
    "\n"
    "A patch (an archive behind a stager program) is checked against the key built into its\n"
    "stager, the key the player's run checks it with, and a second line says whether that is\n"
    "the expected key, the one built into rxa or the public-key blob KEY.pub (of rxa\n"
    "keygen): \"key: the stub's key is the expected key\" or \"key: the stub carries another\n"
    "key\" (a patch whose stub carries a key of its own verifies against itself). An archive\n"
    "with no stager in front is checked against the expected key. Exit status 0 only for a\n"
    "verified archive whose stub, when it has one, carries the expected key.\n";

// The public-key blob built into rxa itself (its key resource), into *blob; false when it
// carries none.
bool BuiltInKey(std::string *blob) {
  PLATMODULE self = PlatModuleSelf();
  PLATRESOURCE resource = PlatResourceFind(self, "#256", KKEY_RESOURCE_NAME, PLAT_LANG_DEFAULT);
  PLATRESOURCEDATA data = resource ? PlatResourceLoad(self, resource) : nullptr;
  const void *bytes = data ? PlatResourceLock(data) : nullptr;
  if (bytes) blob->assign(static_cast<const char *>(bytes), PlatResourceSize(self, resource));
  if (data) PlatResourceFree(data);
  return bytes != nullptr;
}

}  // namespace

int Verify(int argc, char **argv) {
  ARGS args;
  std::string problem;
  if (!ParseArgs(argc, argv, {"--key"}, {}, &args, &problem)) {
    return Usage(problem.c_str(), kVerifyHelp);
  }
  if (args.help) return Help(kVerifyHelp);
  if (args.operands.size() != 1) return Usage("verify takes one ARCHIVE", kVerifyHelp);
  std::string keyPath;
  bool keyGiven = false;
  for (const auto &option : args.options) {
    keyPath = option.second;
    keyGiven = true;
  }
  if (keyGiven && keyPath.empty()) return Usage("--key takes a key file", kVerifyHelp);
  // A blob the check cannot import would only show as no verdict; its fault is named instead.
  std::string blob;
  if (keyGiven) {
    KKEYERROR error;
    if (!KkeyFileRead(keyPath, &blob, &error) ||
        !KkeyBlobCheck(reinterpret_cast<const uint8_t *>(blob.data()), blob.size(), &error)) {
      return KeyFailed("key " + Quoted(keyPath), error);
    }
  }
  const std::string &path = args.operands[0];
  ARCHIVEREC *archive = OpenArchive(path);
  if (!archive) return kExitFailed;
  // A patch is checked with the key its stager carries, as the player's run checks it; that
  // key is then judged against the expected one, or a patch that brings a key of its own would
  // pass on its own word.
  std::string stubKey;
  RXAERROR stubError;
  if (!RxaPatchStubKey(LibraryNative(path), &stubKey, &stubError)) {
    KArchiveClose(archive);
    return Failed("stub of " + Quoted(path), stubError.text, stubError.code);
  }
  if (!stubKey.empty() && !keyGiven && !BuiltInKey(&blob)) blob.clear();
  const std::string &checkKey = stubKey.empty() ? blob : stubKey;
  uint32_t result = KARCHIVE_AUTH_NO_VERDICT;
  if (!stubKey.empty() || keyGiven) {
    KArchiveAuthenticateWithKey(archive, checkKey.data(), (uint32_t)checkKey.size(), &result);
  } else {
    KArchiveAuthenticate(archive, &result);
  }
  KArchiveClose(archive);
  // A reserved signature file fails as any signature that does not match; the line says why.
  std::string note;
  RXAVIEW view;
  RXASIGNATUREFILE signature;
  if (result == KARCHIVE_AUTH_BAD && RxaInspect(LibraryNative(path), &view, nullptr) &&
      RxaSignatureOf(LibraryNative(path), view, &signature, nullptr) &&
      signature.state == RXA_SIGNATURE_RESERVED) {
    note = std::string(" (") + RxaSignatureWords(signature.state) + ")";
  }
  const char *name = AuthName(result);
  if (name) {
    printf("%s%s\n", name, note.c_str());
  } else {
    printf("result %u\n", result);
  }
  const bool expected = stubKey.empty() || stubKey == blob;
  if (!stubKey.empty()) {
    printf("key: %s\n", expected ? "the stub's key is the expected key"
                                  : "the stub carries another key");
  }
  if (fflush(stdout) != 0) return kExitFailed;
  return result == KARCHIVE_AUTH_VERIFIED && expected ? kExitOk : kExitFailed;
}
