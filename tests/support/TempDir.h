// A fresh directory for one test, removed with everything in it when the test ends.
#pragma once
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

class TempDir {
 public:
  TempDir() {
    std::filesystem::create_directories(KILN_TEST_TMP);
    std::string pattern = std::string(KILN_TEST_TMP) + "/t-XXXXXX";
    char *made = mkdtemp(pattern.data());
    path_ = made ? made : "";
  }
  ~TempDir() {
    std::error_code ignored;
    // Read-only leftovers of a test must not keep their directory alive.
    for (auto &entry : std::filesystem::recursive_directory_iterator(path_, ignored)) {
      std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  // The native path of the directory, or of name inside it.
  const std::string &Path() const { return path_; }
  std::string Native(const std::string &name) const { return path_ + "/" + name; }

  // The same in the system's form: backslash separators.
  std::string System(const std::string &name = "") const {
    std::string text = name.empty() ? path_ : path_ + "/" + name;
    for (char &c : text) {
      if (c == '/') c = '\\';
    }
    return text;
  }

 private:
  std::string path_;
};
