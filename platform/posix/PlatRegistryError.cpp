// How the registry store's failures reach a caller: every failure of the file system or of
// SQLite becomes one of the system's error codes, and the last error is set where the API
// returns. SQLite's result codes are sorted by what they mean for a caller: a busy hive, a full
// disk, no right to write, a file that is missing or not what it claims to be.
#include <errno.h>
#include <sqlite3.h>

#include "platform/PlatError.h"
#include "platform/posix/PlatRegistryInternal.h"

bool PlatRegFail(uint32_t code) {
  PlatSetLastError(code);
  return false;
}

uint32_t PlatRegCodeFromErrno(int err) {
  if (err == EROFS) return ERROR_ACCESS_DENIED;
  return PlatErrorFromErrno(err);
}

uint32_t PlatRegCodeFromSqlite(sqlite3 *db, int rc) {
  int err = db ? sqlite3_system_errno(db) : 0;
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return ERROR_SUCCESS;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_PROTOCOL:
      return ERROR_BUSY;
    case SQLITE_NOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return ERROR_ACCESS_DENIED;
    case SQLITE_FULL:
      return ERROR_DISK_FULL;
    case SQLITE_IOERR:
      if (rc == SQLITE_IOERR_NOMEM) return ERROR_NOT_ENOUGH_MEMORY;
      if (err == ENOSPC || err == EDQUOT) return ERROR_DISK_FULL;
      if (err == EACCES || err == EPERM || err == EROFS) return ERROR_ACCESS_DENIED;
      return ERROR_REGISTRY_IO_FAILED;
    case SQLITE_CANTOPEN:
      if (err == ENOENT || err == ENOTDIR) return ERROR_FILE_NOT_FOUND;
      if (err == EACCES || err == EPERM || err == EROFS || err == EISDIR) {
        return ERROR_ACCESS_DENIED;
      }
      return ERROR_CANTOPEN;
    // Our statements are fixed and the layout is checked first, so a statement that fails to
    // compile or run, or a constraint that breaks, means the file is not what it claims to be.
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_FORMAT:
    case SQLITE_SCHEMA:
    case SQLITE_ERROR:
    case SQLITE_MISMATCH:
    case SQLITE_CONSTRAINT:
      return ERROR_BADDB;
    case SQLITE_TOOBIG:
      return ERROR_INVALID_PARAMETER;
    default:
      return ERROR_INTERNAL_ERROR;
  }
}
