// Whole-file reads and atomic writes on POSIX calls, with errno turned into the system's error
// numbers so that rxa reports failures in the same words as the library.
#include "tools/rxa/RxaFile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/PlatError.h"
#include "tools/kkey/Kkey.h"

namespace {

bool Fail(RXAERROR *error, uint32_t code, const std::string &text) {
  if (error) {
    error->code = code;
    error->text = text;
  }
  return false;
}

bool FailErrno(RXAERROR *error, int errnoValue, const std::string &text) {
  return Fail(error, PlatErrorFromErrno(errnoValue), text);
}

}  // namespace

bool RxaFileRead(const std::string &path, RXABYTES *data, RXAERROR *error) {
  data->clear();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return FailErrno(error, errno, "cannot be opened");
  struct stat info;
  if (fstat(fd, &info) != 0) {
    const int code = errno;
    close(fd);
    return FailErrno(error, code, "cannot be measured");
  }
  if (S_ISDIR(info.st_mode)) {
    close(fd);
    return FailErrno(error, EISDIR, "is a directory");
  }
  if (S_ISREG(info.st_mode) && (uint64_t)info.st_size > 0xFFFFFFFFull) {
    close(fd);
    return Fail(error, ERROR_NOT_SUPPORTED, "is 4 GiB or more, more than an archive holds");
  }
  // A pipe or device tells no size, so the loop reads until the end whatever the size said.
  if (S_ISREG(info.st_mode)) data->reserve((size_t)info.st_size);
  uint8_t chunk[65536];
  for (;;) {
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int code = errno;
      close(fd);
      data->clear();
      return FailErrno(error, code, "cannot be read");
    }
    if (got == 0) break;
    if (data->size() + (size_t)got > 0xFFFFFFFFull) {
      close(fd);
      data->clear();
      return Fail(error, ERROR_NOT_SUPPORTED, "is 4 GiB or more, more than an archive holds");
    }
    data->insert(data->end(), chunk, chunk + got);
  }
  close(fd);
  return true;
}

bool RxaFileWriteAtomic(const std::string &path, const void *data, size_t size, RXAERROR *error,
                        bool program) {
  // The key tool's writer does the work: a temporary beside path, flushed, then renamed over it,
  // so that a failed write leaves no part of the file.
  KKEYERROR failure;
  if (KkeyFileWrite(path, data, size, program ? KKEY_FILE_PROGRAM : KKEY_FILE_PLAIN, true,
                    &failure)) return true;
  if (failure.errnoValue) return FailErrno(error, failure.errnoValue, failure.text);
  return Fail(error, failure.code, failure.text);
}

bool RxaMakeDirectories(const std::string &path, RXAERROR *error) {
  if (path.empty()) return true;
  struct stat info;
  if (stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return true;
    return FailErrno(error, ENOTDIR, "\"" + path + "\" is in the way of a directory");
  }
  const size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0 &&
      !RxaMakeDirectories(path.substr(0, slash), error)) {
    return false;
  }
  // Another process may make the same directory at the same time.
  if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
    return FailErrno(error, errno, "the directory \"" + path + "\" cannot be made");
  }
  return true;
}
