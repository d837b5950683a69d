// A registry of its own for one test, on Windows: a key of the real registry,
// HKEY_CURRENT_USER\Software\KilnTest\<unique>, with a subkey for each hive, stands in for
// HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER for the whole process (RegOverridePredefKey) while
// the object lives. The key paths that the library uses are fixed, so the test's values lie
// under them as on a real machine, only in a hive of the test's own; nothing the test writes
// reaches the machine's registry, and the key is deleted when the test ends.
//
// The overrides belong to the process: one TempRegistry at a time. The members are defined in
// TempRegistry.cpp beside this file, which alone sees <windows.h>: the registry roots of
// platform/PlatRegistry.h and those of <windows.h> share their names.
#pragma once
#include <string>

#include "tests/support/TempDir.h"

class TempRegistry {
 public:
  TempRegistry();
  ~TempRegistry();
  TempRegistry(const TempRegistry &) = delete;
  TempRegistry &operator=(const TempRegistry &) = delete;

  // Whether either hive holds a key or a value.
  bool Exists() const;
  // Deletes every key and value of both hives.
  void Clear();
  // The path of the test's key below the real HKEY_CURRENT_USER.
  const std::string &Key() const { return key_; }
  const TempDir &Base() const { return dir_base_; }

 private:
  TempDir dir_base_;
  std::string key_;
  void *machine_ = nullptr;  // HKEYs of the two hives' stand-ins
  void *user_ = nullptr;
};
