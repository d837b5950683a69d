// The tools' file layer on Linux (ToolFile.h): mkostemp makes the temporary, private from its
// creation on, so that a secret's bytes are never readable by others, not even for the moment
// before a chmod; every other file is then given its mode.
#include "tools/common/ToolFile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool Fail(TOOLFILEERROR *error, TOOLFILESTEP step, int errnoValue, const std::string &file) {
  if (error) {
    error->step = step;
    error->errnoValue = errnoValue;
    error->code = 0;
    error->file = file;
  }
  return false;
}

// Puts the finished temporary at path; 0 or the errno. A link fails on an existing path where
// a rename would replace it. Some file systems have no links; there the check and the rename
// are two steps.
int PutInPlace(const std::string &temporary, const std::string &path, bool replace) {
  if (replace) return rename(temporary.c_str(), path.c_str()) == 0 ? 0 : errno;
  if (link(temporary.c_str(), path.c_str()) == 0) {
    unlink(temporary.c_str());
    return 0;
  }
  const int code = errno;
  if (code != EPERM && code != ENOTSUP && code != EOPNOTSUPP) return code;
  if (ToolPathExists(path)) return EEXIST;
  return rename(temporary.c_str(), path.c_str()) == 0 ? 0 : errno;
}

}  // namespace

bool ToolOutputCreate(const std::string &path, const char *tag, TOOLFILEKIND kind,
                      TOOLOUTFILE *file, TOOLFILEERROR *error) {
  file->temporary = path + "." + tag + "-XXXXXX";
  file->fd = mkostemp(&file->temporary[0], O_CLOEXEC);
  if (file->fd < 0) return Fail(error, TOOL_STEP_CREATE, errno, file->temporary);
  if (kind == TOOL_FILE_SECRET) return true;
  const mode_t mask = umask(0);
  umask(mask);
  if (fchmod(file->fd, (kind == TOOL_FILE_PROGRAM ? 0777 : 0666) & ~mask) != 0) {
    Fail(error, TOOL_STEP_MODE, errno, file->temporary);
    close(file->fd);
    unlink(file->temporary.c_str());
    file->fd = -1;
    return false;
  }
  return true;
}

bool ToolOutputWriteAt(const TOOLOUTFILE &file, uint64_t offset, const void *data, size_t size,
                       TOOLFILEERROR *error) {
  const uint8_t *bytes = static_cast<const uint8_t *>(data);
  for (size_t done = 0; done < size;) {
    const ssize_t wrote = pwrite(file.fd, bytes + done, size - done, (off_t)(offset + done));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return Fail(error, TOOL_STEP_WRITE, wrote < 0 ? errno : ENOSPC, file.temporary);
    done += (size_t)wrote;
  }
  return true;
}

bool ToolOutputFinish(TOOLOUTFILE *file, const std::string &path, bool ok, bool replace,
                      TOOLFILEERROR *error) {
  ok = ok && (fsync(file->fd) == 0 || Fail(error, TOOL_STEP_FLUSH, errno, file->temporary));
  const int closed = close(file->fd);
  file->fd = -1;
  ok = ok && (closed == 0 || Fail(error, TOOL_STEP_WRITE, errno, file->temporary));
  if (ok) {
    const int code = PutInPlace(file->temporary, path, replace);
    ok = code == 0 || Fail(error, TOOL_STEP_PLACE, code, path);
  }
  if (!ok) unlink(file->temporary.c_str());
  return ok;
}

bool ToolPathExists(const std::string &path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

void ToolPathRemove(const std::string &path) { unlink(path.c_str()); }
