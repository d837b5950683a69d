// A small file system (tmpfs) mounted over a directory for one test and unmounted when the test
// ends: a full disk, no inode left or a read-only mount, made for real. Mounting needs root
// (CI runs as root); a test skips with Why() when the mount fails.
#pragma once
#include <errno.h>
#include <string.h>
#include <sys/mount.h>

#include <filesystem>
#include <string>

class SmallFileSystem {
 public:
  SmallFileSystem(const std::string &at, const char *options) : at_(at) {
    std::error_code ignored;
    std::filesystem::create_directories(at, ignored);
    mounted_ = mount("tmpfs", at.c_str(), "tmpfs", 0, options) == 0;
    why_ = mounted_ ? "" : std::string("no small file system here: ") + strerror(errno);
  }
  ~SmallFileSystem() {
    if (mounted_) umount2(at_.c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem &) = delete;
  SmallFileSystem &operator=(const SmallFileSystem &) = delete;
  bool Ok() const { return mounted_; }
  const std::string &Why() const { return why_; }

 private:
  std::string at_, why_;
  bool mounted_ = false;
};
