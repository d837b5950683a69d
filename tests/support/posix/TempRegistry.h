// A registry of its own for one test, on Linux: KILN_REGISTRY points into a fresh temporary
// directory (not yet made, so that the first write is seen making it) and is put back when the
// test ends.
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/TempDir.h"

class TempRegistry {
 public:
  TempRegistry() : dir_(dir_base_.Native("registry")) {
    const char *old = getenv("KILN_REGISTRY");
    had_old_ = old != nullptr;
    if (old) old_ = old;
    setenv("KILN_REGISTRY", dir_.c_str(), 1);
  }
  ~TempRegistry() {
    if (had_old_) {
      setenv("KILN_REGISTRY", old_.c_str(), 1);
    } else {
      unsetenv("KILN_REGISTRY");
    }
  }
  TempRegistry(const TempRegistry &) = delete;
  TempRegistry &operator=(const TempRegistry &) = delete;

  // The registry directory, the hive files in it, and the temporary directory around it.
  const std::string &Dir() const { return dir_; }
  std::string MachineHive() const { return dir_ + "/machine.db"; }
  std::string UserHive() const { return dir_ + "/user.db"; }
  const TempDir &Base() const { return dir_base_; }

  // Whether anything was written: the first write makes the registry directory.
  bool Exists() const { return std::filesystem::exists(dir_); }
  // Empties both hives, as before the first write.
  void Clear() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }


 private:
  TempDir dir_base_;
  std::string dir_;
  std::string old_;
  bool had_old_ = false;
};
