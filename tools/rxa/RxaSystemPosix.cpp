// rxa's own file and terminal calls on Linux: POSIX descriptors, close-on-exec from the start,
// errno turned into the system's error numbers so that rxa words failures as the library does.
#include "tools/rxa/RxaSystem.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/PlatError.h"

const char RXA_PATH_SEPARATORS[] = "/";

FILE *RxaOpenStream(const std::string &path, const char *mode) { return fopen(path.c_str(), mode); }

void RxaProgramArguments(int *, char ***) {}

namespace {

bool FailCode(uint32_t *code, int errnoValue) {
  *code = PlatErrorFromErrno(errnoValue);
  return false;
}

void InfoOf(const struct stat &status, RXAPATHINFO *info) {
  info->kind = S_ISREG(status.st_mode)   ? RXA_PATH_FILE
               : S_ISDIR(status.st_mode) ? RXA_PATH_DIRECTORY
                                         : RXA_PATH_OTHER;
  info->size = (uint64_t)status.st_size;
}

}  // namespace

bool RxaPathInfo(const std::string &path, RXAPATHINFO *info, uint32_t *code) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return FailCode(code, errno);
  InfoOf(status, info);
  return true;
}

bool RxaSameFile(const std::string &a, const std::string &b) {
  struct stat x, y;
  return stat(a.c_str(), &x) == 0 && stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev &&
         x.st_ino == y.st_ino;
}

bool RxaMakeDirectory(const std::string &path, uint32_t *code) {
  if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return FailCode(code, errno);
  return true;
}

bool RxaOpenRead(const std::string &path, int *fd, uint32_t *code) {
  *fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  return *fd >= 0 || FailCode(code, errno);
}

bool RxaOpenInfo(int fd, RXAPATHINFO *info, uint32_t *code) {
  struct stat status;
  if (fstat(fd, &status) != 0) return FailCode(code, errno);
  InfoOf(status, info);
  return true;
}

bool RxaReadSome(int fd, void *buffer, size_t size, size_t *got, uint32_t *code) {
  *got = 0;
  for (;;) {
    const ssize_t count = read(fd, buffer, size);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return FailCode(code, errno);
    *got = (size_t)count;
    return true;
  }
}

void RxaClose(int fd) { close(fd); }

bool RxaErrorIsTerminal() { return isatty(2) == 1; }

void RxaOutputBinary() {}
