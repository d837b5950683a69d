// The Windows test registry: a private key per test that stands in for both predefined roots.
#include "tests/support/win32/TempRegistry.h"

#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "platform/win32/PlatWindows.h"

namespace {

const char kParent[] = "Software\\KilnTest";

HKEY Made(const std::string &path) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                      &key, nullptr) != ERROR_SUCCESS) {
    return nullptr;
  }
  return key;
}

bool Holds(void *key) {
  DWORD keys = 0, values = 0;
  if (!key || RegQueryInfoKeyA((HKEY)key, nullptr, nullptr, nullptr, &keys, nullptr, nullptr,
                               &values, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  return keys != 0 || values != 0;
}

}  // namespace

TempRegistry::TempRegistry() {
  // The process id and a count tell apart the keys of tests that run at once or one after another.
  static LONG made = 0;
  key_ = std::string(kParent) + "\\" + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(InterlockedIncrement(&made)) + "-" + std::to_string(GetTickCount());
  // Both stand-ins are made through the real HKEY_CURRENT_USER before it is overridden.
  machine_ = Made(key_ + "\\machine");
  user_ = Made(key_ + "\\user");
  // Without its stand-ins a test would write the prefix's real registry: nothing may run then.
  if (!machine_ || !user_) {
    fprintf(stderr, "TempRegistry: cannot make HKEY_CURRENT_USER\\%s\n", key_.c_str());
    abort();
  }
  RegOverridePredefKey(HKEY_LOCAL_MACHINE, (HKEY)machine_);
  RegOverridePredefKey(HKEY_CURRENT_USER, (HKEY)user_);
}

TempRegistry::~TempRegistry() {
  RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
  RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
  if (machine_) RegCloseKey((HKEY)machine_);
  if (user_) RegCloseKey((HKEY)user_);
  // The parent stays: another test process may be making its own key under it at this moment.
  RegDeleteTreeA(HKEY_CURRENT_USER, key_.c_str());
}

bool TempRegistry::Exists() const {
  return Holds(machine_) || Holds(user_);
}

void TempRegistry::Clear() {
  if (machine_) RegDeleteTreeA((HKEY)machine_, nullptr);
  if (user_) RegDeleteTreeA((HKEY)user_, nullptr);
}
