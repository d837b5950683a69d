// Another user, for the tests that run as root and show what a second user of the machine can
// and cannot do to ours: its uid, and a directory in /tmp that belongs to it.
#pragma once
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <string>

// The traditional "nobody".
constexpr uid_t kOtherUser = 65534;

// A directory in /tmp for another user, where it may keep what it likes; removed when it goes.
// Path() is empty when it could not be made (not root).
class OtherUsersDir {
 public:
  OtherUsersDir() {
    char pattern[] = "/tmp/kiln-test-XXXXXX";
    if (!mkdtemp(pattern)) return;
    if (chown(pattern, kOtherUser, kOtherUser) == 0) path_ = pattern;
    else rmdir(pattern);
  }
  ~OtherUsersDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  OtherUsersDir(const OtherUsersDir &) = delete;
  OtherUsersDir &operator=(const OtherUsersDir &) = delete;
  const std::string &Path() const { return path_; }

 private:
  std::string path_;
};
