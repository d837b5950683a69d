// Key files on POSIX calls. The private key is written into a file that mkostemp makes private,
// so that its bytes are never readable by others, not even for the moment before a chmod; and a
// key pair is never written over an existing one unless asked, since a lost private key cannot
// be made again.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/PlatError.h"
#include "tools/kkey/Kkey.h"
#include "tools/kkey/KkeyInternal.h"

namespace {

bool FailErrno(KKEYERROR *error, int errnoValue, const std::string &text) {
  if (errnoValue == EEXIST) return KkeyFail(error, ERROR_FILE_EXISTS, "exists already");
  if (error) {
    error->errnoValue = errnoValue;
    error->code = 0;
    error->text = text;
  }
  return false;
}

// Puts the finished temporary at path: a link fails on an existing path where a rename would
// replace it. Some file systems have no links; there the check and the rename are two steps.
int PutInPlace(const std::string &temporary, const std::string &path, bool replace) {
  if (replace) return rename(temporary.c_str(), path.c_str()) == 0 ? 0 : errno;
  if (link(temporary.c_str(), path.c_str()) == 0) {
    unlink(temporary.c_str());
    return 0;
  }
  const int code = errno;
  if (code != EPERM && code != ENOTSUP && code != EOPNOTSUPP) return code;
  if (KkeyPathExists(path)) return EEXIST;
  return rename(temporary.c_str(), path.c_str()) == 0 ? 0 : errno;
}

}  // namespace

bool KkeyPathExists(const std::string &path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

void KkeyPathRemove(const std::string &path) { unlink(path.c_str()); }

bool KkeyFileRead(const std::string &path, std::string *contents, KKEYERROR *error) {
  contents->clear();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return FailErrno(error, errno, "cannot be opened");
  char chunk[4096];
  for (;;) {
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int code = errno;
      close(fd);
      contents->clear();
      return FailErrno(error, code, code == EISDIR ? "is a directory" : "cannot be read");
    }
    if (got == 0) break;
    if (contents->size() + (size_t)got > KKEY_MAX_FILE) {
      close(fd);
      contents->clear();
      return KkeyFail(error, ERROR_INVALID_DATA, "is too large to be a key file");
    }
    contents->append(chunk, (size_t)got);
  }
  close(fd);
  return true;
}

bool KkeyFileWrite(const std::string &path, const void *data, size_t size, KKEYFILEKIND kind,
                   bool replace, KKEYERROR *error) {
  if (path.empty() || (!data && size > 0)) {
    return KkeyFail(error, ERROR_INVALID_PARAMETER, "no file or no data");
  }
  if (!replace && KkeyPathExists(path)) return KkeyFail(error, ERROR_FILE_EXISTS, "exists already");
  std::string temporary = path + ".kkey-XXXXXX";
  const int fd = mkostemp(&temporary[0], O_CLOEXEC);
  if (fd < 0) return FailErrno(error, errno, "cannot be made (its temporary file)");
  auto abandon = [&](int code, const char *what) {
    close(fd);
    unlink(temporary.c_str());
    return FailErrno(error, code, what);
  };
  if (kind != KKEY_FILE_SECRET) {
    const mode_t mask = umask(0);
    umask(mask);
    const mode_t mode = kind == KKEY_FILE_PROGRAM ? 0777 : 0666;
    if (fchmod(fd, mode & ~mask) != 0) return abandon(errno, "cannot be given its mode");
  }
  const uint8_t *bytes = static_cast<const uint8_t *>(data);
  size_t done = 0;
  while (done < size) {
    const ssize_t wrote = write(fd, bytes + done, size - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return abandon(errno, "cannot be written");
    if (wrote == 0) return abandon(ENOSPC, "cannot be written");
    done += (size_t)wrote;
  }
  if (fsync(fd) != 0) return abandon(errno, "cannot be flushed to the disk");
  if (close(fd) != 0) {
    const int code = errno;
    unlink(temporary.c_str());
    return FailErrno(error, code, "cannot be written");
  }
  const int code = PutInPlace(temporary, path, replace);
  if (code != 0) {
    unlink(temporary.c_str());
    return FailErrno(error, code, "cannot be put in place");
  }
  return true;
}
