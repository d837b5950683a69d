// The recording stand-in for advapi32, loaded by the test program itself (compiled into it, not
// a test itself).
#include "RecordingCryptoSupport.h"

#include <filesystem>
#include <sstream>

#include "platform/win32/PlatWindows.h"

namespace {

typedef const char *(*RECORDEDFN)(void);
typedef void (*CLEARFN)(void);
typedef void (*FAILFN)(const char *);

RECORDEDFN g_recorded = nullptr;
CLEARFN g_clear = nullptr;
FAILFN g_fail = nullptr;

}  // namespace

const std::string &RecordingCryptoPath() {
  static const std::string path = [] {
    std::error_code error;
    return std::filesystem::absolute(RECORDING_CRYPTO, error).string();
  }();
  return path;
}

bool RecordingCryptoLoad() {
  if (g_recorded) return true;
  // Never freed: the record lives in the stand-in, across every load and unload of the check.
  HMODULE module = LoadLibraryA(RecordingCryptoPath().c_str());
  if (!module) return false;
  g_recorded = reinterpret_cast<RECORDEDFN>(
      reinterpret_cast<void *>(GetProcAddress(module, "RecordedCalls")));
  g_clear = reinterpret_cast<CLEARFN>(
      reinterpret_cast<void *>(GetProcAddress(module, "ClearRecordedCalls")));
  g_fail = reinterpret_cast<FAILFN>(
      reinterpret_cast<void *>(GetProcAddress(module, "FailNextCall")));
  if (!g_recorded || !g_clear || !g_fail) g_recorded = nullptr;
  return g_recorded != nullptr;
}

std::vector<std::string> RecordingCryptoCalls() {
  std::vector<std::string> calls;
  std::istringstream lines(g_recorded ? g_recorded() : "");
  std::string line;
  while (std::getline(lines, line)) calls.push_back(line);
  return calls;
}

void RecordingCryptoClear() {
  if (g_clear) g_clear();
}

void RecordingCryptoFailNext(const char *name) {
  if (g_fail) g_fail(name);
}
