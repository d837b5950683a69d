// Key files read on Linux, with POSIX calls; the tools' file layer writes them
// (tools/common/ToolFile.h).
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

}  // namespace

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
