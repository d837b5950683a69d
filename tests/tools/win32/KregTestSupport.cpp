// The kreg tests' registry on Windows: keys of the test's own below Software\KilnTest of both
// hives of the real registry, deleted when the test ends.
#include "tests/tools/KregTestSupport.h"

#include <string>

#include "tests/support/TempDir.h"
#include "platform/win32/PlatWindows.h"

namespace {

const char kParent[] = "Software\\KilnTest";

bool Present(HKEY hive, const std::string &path) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(hive, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

}  // namespace

struct KregRegistry::STATE {
  TempDir scratch;
  std::string base;  // the test's own path below each hive
};

KregRegistry::KregRegistry() : state_(new STATE) {
  // The process id and a count tell apart the keys of tests that run at once or one after
  // another; the tick keeps a key that a killed test left from being taken as a fresh one.
  static LONG made = 0;
  state_->base = std::string(kParent) + "\\" + std::to_string(GetCurrentProcessId()) + "-" +
                 std::to_string(InterlockedIncrement(&made)) + "-" +
                 std::to_string(GetTickCount());
}

KregRegistry::~KregRegistry() {
  // The parent stays: another test process may be making its own key under it at this moment.
  RegDeleteTreeA(HKEY_CURRENT_USER, state_->base.c_str());
  RegDeleteTreeA(HKEY_LOCAL_MACHINE, state_->base.c_str());
}

std::string KregRegistry::Key(const std::string &key) const {
  const size_t end = key.find_first_of("\\/");
  if (end == std::string::npos) return key + "\\" + state_->base;
  // The separator after the hive stays as the case wrote it; below it the system's registry
  // takes backslashes only.
  const std::string below = key.substr(end + 1);
  return key.substr(0, end + 1) + state_->base + (below.empty() ? "" : "\\" + below);
}

std::string KregRegistry::Path(const std::string &path) const {
  return path.empty() ? state_->base : state_->base + "\\" + path;
}

bool KregRegistry::Written() const {
  return Present(HKEY_CURRENT_USER, state_->base) || Present(HKEY_LOCAL_MACHINE, state_->base);
}

const std::string &KregRegistry::Scratch() const { return state_->scratch.Path(); }

std::string KregRegistry::Place() { return "The registry is the system's own."; }
