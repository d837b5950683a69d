// The one table that maps C-runtime errno values onto the system's error numbers, both ways.
// Linux reports every failure of its calls through errno; the Windows build meets errno only in
// the C runtime's own functions (file streams in the tools). The rows name errno values by
// their symbols, whose numbers differ between the two C runtimes.
#include <errno.h>

#include "platform/PlatError.h"

namespace {

struct ERRNOMAP {
  int errnoValue;
  uint32_t code;
};

// Order matters for PlatErrorToErrno: the first row naming a code gives the errno whose text
// describes it. ERROR_PATH_NOT_FOUND has no row: POSIX reports a missing directory as ENOENT, so
// the file layer sets it itself after looking at the parent.
const ERRNOMAP kErrnoTable[] = {
    {ENOENT, ERROR_FILE_NOT_FOUND},
    {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
    {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
    {EACCES, ERROR_ACCESS_DENIED},
    {EPERM, ERROR_ACCESS_DENIED},
    {EISDIR, ERROR_ACCESS_DENIED},
    {EBADF, ERROR_INVALID_HANDLE},
    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
    {EROFS, ERROR_WRITE_PROTECT},
    {ENODEV, ERROR_NOT_READY},
    {ENXIO, ERROR_NOT_READY},
    {EEXIST, ERROR_FILE_EXISTS},
    {EINVAL, ERROR_INVALID_PARAMETER},
    {EPIPE, ERROR_BROKEN_PIPE},
    {ENOSPC, ERROR_DISK_FULL},
#ifdef EDQUOT  // the Windows C runtime has no quotas to report
    {EDQUOT, ERROR_DISK_FULL},
#endif
    {EFBIG, ERROR_FILE_TOO_LARGE},
    {ESPIPE, ERROR_NEGATIVE_SEEK},
    {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
    {EBUSY, ERROR_BUSY},
    {ENOEXEC, ERROR_BAD_EXE_FORMAT},
    {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
    {ENOTDIR, ERROR_DIRECTORY},
    {EFAULT, ERROR_NOACCESS},
    {EIO, ERROR_IO_DEVICE},
    {ETIMEDOUT, ERROR_TIMEOUT},
    {ENOTSUP, ERROR_NOT_SUPPORTED},
    {ENOSYS, ERROR_NOT_SUPPORTED},
    {EWOULDBLOCK, ERROR_LOCK_VIOLATION},
};

}  // namespace

uint32_t PlatErrorFromErrno(int errnoValue) {
  for (const ERRNOMAP &row : kErrnoTable) {
    if (row.errnoValue == errnoValue) return row.code;
  }
  return ERROR_GEN_FAILURE;
}

int PlatErrorToErrno(uint32_t code) {
  for (const ERRNOMAP &row : kErrnoTable) {
    if (row.code == code) return row.errnoValue;
  }
  return 0;
}

uint32_t PlatSetLastErrorFromErrno(int errnoValue) {
  uint32_t code = PlatErrorFromErrno(errnoValue);
  PlatSetLastError(code);
  return code;
}
