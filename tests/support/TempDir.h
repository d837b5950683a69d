// A fresh directory for one test, removed with everything in it when the test ends.
//
// The directory is made below KILN_TEST_TMP under a random name, open to its owner alone. Its
// path is absolute and in the native form: slashes on Linux, a drive and backslashes on Windows
// (where KILN_TEST_TMP, a path of the build machine, resolves through the drive that maps it).
#pragma once
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

class TempDir {
 public:
  TempDir() {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path base = fs::absolute(fs::path(KILN_TEST_TMP), error);
    fs::create_directories(base, error);
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::mt19937 random(seed());
    // A name another test took is passed over; create_directory says false for one that exists.
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      std::string name = "t-";
      for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
      const fs::path made = base / name;
      if (fs::create_directory(made, error)) {
        fs::permissions(made, fs::perms::owner_all, fs::perm_options::replace, error);
        path_ = made.string();
      }
    }
  }
  ~TempDir() {
    if (path_.empty()) return;
    std::error_code ignored;
    // Read-only leftovers of a test must not keep their directory alive. The walk steps with an
    // error code: an entry it cannot reach (a path too long for the system) must not throw out
    // of a destructor.
    std::filesystem::recursive_directory_iterator walk(path_, ignored), end;
    for (; !ignored && walk != end; walk.increment(ignored)) {
      std::error_code unchanged;
      std::filesystem::permissions(walk->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, unchanged);
    }
    ignored.clear();
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  // The native path of the directory, or of name inside it.
  const std::string &Path() const { return path_; }
  std::string Native(const std::string &name) const {
    return path_ + (char)std::filesystem::path::preferred_separator + name;
  }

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
