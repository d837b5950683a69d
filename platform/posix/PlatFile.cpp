// Files over POSIX descriptors. Sharing is an advisory flock: readers hold it shared, a writer
// holds it exclusively, and an open that cannot get its lock at once is a sharing violation.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/PlatError.h"
#include "platform/PlatFile.h"
#include "platform/posix/PlatDirectoryCacheInternal.h"
#include "platform/posix/PlatPathInternal.h"

namespace {

// Native paths may be longer than system paths once case resolution has spelled them out.
constexpr uint32_t kNativeSize = PLAT_MAX_PATH * 4;

bool ToNative(const char *path, char *native) {
  if (!path || !path[0]) {
    PlatSetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return PlatPathToNative(path, native, kNativeSize) != 0;
}

uint32_t SetOpenError(int err, const char *native) {
  if (err == ENOENT) return PlatSetNotFound(native);
  return PlatSetLastErrorFromErrno(err);
}

// A file without any write bit is read-only, whoever asks: root would pass access(W_OK), and the
// system's rules for read-only files must not depend on the user.
bool IsReadOnly(const struct stat &info) {
  return (info.st_mode & 0222) == 0;
}

// This process changed the entries of the directory that holds native: its kept listing
// (PlatDirectoryCacheInternal.h) goes.
void ForgetParentOf(const char *native) {
  char parent[kNativeSize];
  size_t length = strlen(native);
  if (length >= sizeof parent) return;
  memcpy(parent, native, length + 1);
  while (length > 1 && parent[length - 1] == '/') parent[--length] = '\0';
  char *slash = strrchr(parent, '/');
  if (!slash) {
    parent[0] = '\0';
  } else if (slash == parent) {
    slash[1] = '\0';
  } else {
    *slash = '\0';
  }
  PlatDirectoryForget(parent);
}

PLATFILE LockOrClose(int fd, int operation) {
  while (flock(fd, operation | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    int err = errno;
    close(fd);
    if (err == EWOULDBLOCK) PlatSetLastError(ERROR_SHARING_VIOLATION);
    else PlatSetLastErrorFromErrno(err);
    return PLAT_INVALID_FILE;
  }
  return fd;
}

}  // namespace

PLATFILE PlatFileOpenRead(const char *path, uint32_t flags) {
  char native[kNativeSize];
  if (!ToNative(path, native)) return PLAT_INVALID_FILE;
  int fd = open(native, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    SetOpenError(errno, native);
    return PLAT_INVALID_FILE;
  }
  struct stat info;
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    close(fd);
    PlatSetLastError(ERROR_ACCESS_DENIED);
    return PLAT_INVALID_FILE;
  }
  if (LockOrClose(fd, LOCK_SH) == PLAT_INVALID_FILE) return PLAT_INVALID_FILE;
  if (flags & PLAT_FILE_SEQUENTIAL) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  PlatSetLastError(ERROR_SUCCESS);
  return fd;
}

PLATFILE PlatFileCreate(const char *path, uint32_t disposition) {
  char native[kNativeSize];
  if (!ToNative(path, native)) return PLAT_INVALID_FILE;
  int openFlags = O_RDWR | O_CLOEXEC;
  switch (disposition) {
    case PLAT_CREATE_ALWAYS:
    case PLAT_OPEN_ALWAYS: openFlags |= O_CREAT; break;
    case PLAT_CREATE_NEW: openFlags |= O_CREAT | O_EXCL; break;
    case PLAT_OPEN_EXISTING: break;
    default: PlatSetLastError(ERROR_INVALID_PARAMETER); return PLAT_INVALID_FILE;
  }
  struct stat before;
  bool existed = stat(native, &before) == 0;
  if (existed && IsReadOnly(before)) {
    PlatSetLastError(ERROR_ACCESS_DENIED);
    return PLAT_INVALID_FILE;
  }
  // A file that was not there is made with O_EXCL, so that it is known to be new and is never
  // truncated (a truncation makes the file system start writing the file back at its close).
  // One that appeared since the look is opened as the existing file it now is.
  int fd = -1;
  if (!existed && (openFlags & O_CREAT)) {
    fd = open(native, openFlags | O_EXCL, 0666);
    if (fd < 0 && errno == EEXIST && disposition != PLAT_CREATE_NEW) existed = true;
  }
  if (fd < 0 && (existed || !(openFlags & O_CREAT))) fd = open(native, openFlags, 0666);
  if (fd < 0) {
    SetOpenError(errno, native);
    return PLAT_INVALID_FILE;
  }
  if (!existed) ForgetParentOf(native);
  if (LockOrClose(fd, LOCK_EX) == PLAT_INVALID_FILE) return PLAT_INVALID_FILE;
  // Only now that no one else has the file open may its old content go.
  if (disposition == PLAT_CREATE_ALWAYS && existed && ftruncate(fd, 0) != 0) {
    int err = errno;
    close(fd);
    PlatSetLastErrorFromErrno(err);
    return PLAT_INVALID_FILE;
  }
  // As on the system this layer stands in for, opening a file that already existed with a
  // disposition that may create one says so in the last error while succeeding.
  bool mayCreate = disposition == PLAT_CREATE_ALWAYS || disposition == PLAT_OPEN_ALWAYS;
  PlatSetLastError(mayCreate && existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return fd;
}

int PlatFileRead(PLATFILE file, void *buffer, uint32_t size, uint32_t *bytesRead) {
  if (bytesRead) *bytesRead = 0;
  if (!bytesRead || (!buffer && size)) {
    PlatSetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  uint32_t done = 0;
  // A disk file gives what was asked unless the end comes first, so short reads are continued.
  while (done < size) {
    ssize_t got = read(file, static_cast<char *>(buffer) + done, size - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      *bytesRead = done;
      PlatSetLastErrorFromErrno(errno);
      return 0;
    }
    if (got == 0) break;
    done += (uint32_t)got;
  }
  *bytesRead = done;
  return 1;
}

int PlatFileReadAt(PLATFILE file, uint64_t offset, void *buffer, uint32_t size,
                   uint32_t *bytesRead) {
  if (bytesRead) *bytesRead = 0;
  if (!bytesRead || (!buffer && size)) {
    PlatSetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (offset > (uint64_t)INT64_MAX) {
    PlatSetLastError(ERROR_NEGATIVE_SEEK);
    return 0;
  }
  uint32_t done = 0;
  // Short reads are continued as PlatFileRead continues them, each at its own offset.
  while (done < size) {
    ssize_t got = pread((int)file, static_cast<char *>(buffer) + done, size - done,
                        (off_t)(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      *bytesRead = done;
      PlatSetLastError(errno == EINVAL ? ERROR_NEGATIVE_SEEK : PlatErrorFromErrno(errno));
      return 0;
    }
    if (got == 0) break;
    done += (uint32_t)got;
  }
  *bytesRead = done;
  return 1;
}

int PlatFileWrite(PLATFILE file, const void *data, uint32_t size, uint32_t *bytesWritten) {
  if (bytesWritten) *bytesWritten = 0;
  if (!bytesWritten || (!data && size)) {
    PlatSetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  uint32_t done = 0;
  while (done < size) {
    ssize_t put = write(file, static_cast<const char *>(data) + done, size - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      *bytesWritten = done;
      PlatSetLastErrorFromErrno(errno);
      return 0;
    }
    done += (uint32_t)put;
  }
  *bytesWritten = done;
  return 1;
}

int PlatFileSeek(PLATFILE file, int64_t offset, uint32_t origin, uint64_t *newPosition) {
  if (newPosition) *newPosition = 0;
  int whence = origin == PLAT_SEEK_BEGIN ? SEEK_SET : origin == PLAT_SEEK_CURRENT ? SEEK_CUR
             : origin == PLAT_SEEK_END   ? SEEK_END : -1;
  if (whence < 0) {
    PlatSetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  off_t position = lseek(file, (off_t)offset, whence);
  if (position < 0) {
    PlatSetLastError(errno == EINVAL ? ERROR_NEGATIVE_SEEK : PlatErrorFromErrno(errno));
    return 0;
  }
  if (newPosition) *newPosition = (uint64_t)position;
  return 1;
}

int PlatFileSize(PLATFILE file, uint64_t *size) {
  if (size) *size = 0;
  if (!size) {
    PlatSetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  struct stat info;
  if (fstat(file, &info) != 0) {
    PlatSetLastErrorFromErrno(errno);
    return 0;
  }
  *size = (uint64_t)info.st_size;
  return 1;
}

int PlatFileClose(PLATFILE file) {
  if (file < 0 || close(file) != 0) {
    PlatSetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return 1;
}

int PlatFileDelete(const char *path) {
  char native[kNativeSize];
  if (!ToNative(path, native)) return 0;
  struct stat info;
  if (lstat(native, &info) != 0) {
    SetOpenError(errno, native);
    return 0;
  }
  if (S_ISDIR(info.st_mode) || IsReadOnly(info)) {
    PlatSetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  if (unlink(native) != 0) {
    SetOpenError(errno, native);
    return 0;
  }
  ForgetParentOf(native);
  return 1;
}

uint32_t PlatFileAttributes(const char *path) {
  char native[kNativeSize];
  if (!ToNative(path, native)) return PLAT_ATTR_INVALID;
  struct stat info;
  if (stat(native, &info) != 0) {
    SetOpenError(errno, native);
    return PLAT_ATTR_INVALID;
  }
  uint32_t attributes = 0;
  if (S_ISDIR(info.st_mode)) attributes |= PLAT_ATTR_DIRECTORY;
  if (IsReadOnly(info)) attributes |= PLAT_ATTR_READONLY;
  return attributes ? attributes : PLAT_ATTR_NORMAL;
}

int PlatDirectoryCreate(const char *path) {
  char native[kNativeSize];
  if (!ToNative(path, native)) return 0;
  if (mkdir(native, 0777) != 0) {
    int err = errno;
    if (err == EEXIST) PlatSetLastError(ERROR_ALREADY_EXISTS);
    else SetOpenError(err, native);
    return 0;
  }
  ForgetParentOf(native);
  return 1;
}
