// rxa's own file and terminal calls on Linux: POSIX descriptors, close-on-exec from the start,
// errno turned into the system's error numbers so that rxa words failures as the library does.
#include "tools/rxa/RxaSystem.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/PlatError.h"

// Only the slash ends a directory's name here; a backslash is an ordinary character in a Linux
// file name.
const char RXA_PATH_SEPARATORS[] = "/";

FILE *RxaOpenStream(const std::string &path, const char *mode) { return fopen(path.c_str(), mode); }

void RxaProgramArguments(int *, char ***) {}

namespace {

// Its constant false lets callers report and return in one expression, as in "ok || FailCode(code,
// errno)", where errno is read only after the call has failed.
bool FailCode(uint32_t *code, int errnoValue) {
  *code = PlatErrorFromErrno(errnoValue);
  return false;
}

// Shared by RxaPathInfo and RxaOpenInfo, so a path and an open descriptor are classified alike.
// Devices, pipes and sockets come out as RXA_PATH_OTHER.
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
  // An inode number is unique only within its device, so both must match. If either path cannot be
  // measured the answer is false.
  return stat(a.c_str(), &x) == 0 && stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev &&
         x.st_ino == y.st_ino;
}

bool RxaMakeDirectory(const std::string &path, uint32_t *code) {
  // The process's umask narrows the mode 0777. Only the last component is made; a missing parent
  // fails with ENOENT.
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
    // A signal that arrived before any byte was read is no failure, so the read is simply
    // repeated.
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return FailCode(code, errno);
    *got = (size_t)count;
    return true;
  }
}

bool RxaPathIsLink(const std::string &path) {
  struct stat status;
  // Where stat would follow the link and describe its target, lstat describes the link itself.
  return lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

bool RxaOpenReadWrite(const std::string &path, int *fd, uint32_t *code) {
  *fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  return *fd >= 0 || FailCode(code, errno);
}

bool RxaWriteAt(int fd, uint64_t offset, const void *data, size_t size, uint32_t *code) {
  const uint8_t *bytes = static_cast<const uint8_t *>(data);
  for (size_t done = 0; done < size;) {
    // pwrite takes its own offset and leaves the descriptor's position alone. It may write less
    // than asked, so the loop goes on from what is done: after 300 of 1000 bytes, the next call
    // writes 700 at offset + 300.
    const ssize_t count = pwrite(fd, bytes + done, size - done, (off_t)(offset + done));
    if (count < 0 && errno == EINTR) continue;
    // A count of zero sets no errno and would repeat for ever, so it ends as EIO.
    if (count <= 0) return FailCode(code, count < 0 ? errno : EIO);
    done += (size_t)count;
  }
  return true;
}

bool RxaReadAt(int fd, uint64_t offset, void *buffer, size_t size, uint32_t *code) {
  uint8_t *bytes = static_cast<uint8_t *>(buffer);
  for (size_t done = 0; done < size;) {
    const ssize_t count = pread(fd, bytes + done, size - done, (off_t)(offset + done));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return FailCode(code, errno);
    // The end of the file came before size bytes. This sets no errno, so the code is given
    // directly; the buffer may already hold the part that was read.
    if (count == 0) {
      *code = ERROR_HANDLE_EOF;
      return false;
    }
    done += (size_t)count;
  }
  return true;
}

bool RxaFlush(int fd, uint32_t *code) {
  // Success of RxaWriteAt only means that the kernel took the bytes; a later disk error can
  // surface here.
  return fsync(fd) == 0 || FailCode(code, errno);
}

void RxaClose(int fd) { close(fd); }

bool RxaErrorIsTerminal() { return isatty(2) == 1; }

// POSIX streams make no difference between text and binary, so there is nothing to switch.
void RxaOutputBinary() {}
