// Files over Win32 handles. Sharing is the file system's own: a reader shares with other readers
// only, a writer with no one, so the sharing violations the system relies on come from the
// system itself. Every failure leaves the system's own last error. Paths are UTF-8 and reach the
// system through its wide calls (PlatWideInternal.h); one that is not UTF-8 is ERROR_INVALID_NAME.
#include <stdint.h>

#include "platform/PlatError.h"
#include "platform/PlatFile.h"
#include "platform/win32/PlatWideInternal.h"

#include "platform/win32/PlatWindows.h"

namespace {

HANDLE ToHandle(PLATFILE file) {
  return reinterpret_cast<HANDLE>(file);
}

PLATFILE FromHandle(HANDLE handle) {
  return reinterpret_cast<PLATFILE>(handle);
}

// The path in the system's wide form, into *wide; an empty one is ERROR_INVALID_PARAMETER.
bool CheckPath(const char *path, WIDEPATH *wide) {
  if (path && path[0]) return PlatWidePathFromUtf8(path, wide) != 0;
  SetLastError(ERROR_INVALID_PARAMETER);
  return false;
}

}  // namespace

PLATFILE PlatFileOpenRead(const char *path, uint32_t flags) {
  WIDEPATH wide;
  if (!CheckPath(path, &wide)) return PLAT_INVALID_FILE;
  DWORD attributes = FILE_ATTRIBUTE_NORMAL;
  if (flags & PLAT_FILE_SEQUENTIAL) attributes |= FILE_FLAG_SEQUENTIAL_SCAN;
  HANDLE handle = CreateFileW(wide.text, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              attributes, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return PLAT_INVALID_FILE;
  SetLastError(ERROR_SUCCESS);
  return FromHandle(handle);
}

PLATFILE PlatFileCreate(const char *path, uint32_t disposition) {
  WIDEPATH wide;
  if (!CheckPath(path, &wide)) return PLAT_INVALID_FILE;
  DWORD creation = 0;
  switch (disposition) {
    case PLAT_CREATE_ALWAYS: creation = CREATE_ALWAYS; break;
    case PLAT_CREATE_NEW: creation = CREATE_NEW; break;
    case PLAT_OPEN_EXISTING: creation = OPEN_EXISTING; break;
    case PLAT_OPEN_ALWAYS: creation = OPEN_ALWAYS; break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return PLAT_INVALID_FILE;
  }
  // Windows refuses to write a read-only file by itself, but Wine run by root opens it: the
  // system's rule for read-only files must not depend on the user, so the attribute is asked.
  const DWORD existing = GetFileAttributesW(wide.text);
  if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_READONLY)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return PLAT_INVALID_FILE;
  }
  // The sharing check comes before CREATE_ALWAYS truncates, so a refused open loses nothing.
  HANDLE handle = CreateFileW(wide.text, GENERIC_READ | GENERIC_WRITE, 0, nullptr, creation,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return PLAT_INVALID_FILE;
  // CreateFileW says ERROR_ALREADY_EXISTS for an existing file it may have created; on every
  // other success the last error is whatever came before, which callers must not mistake.
  const bool mayCreate = disposition == PLAT_CREATE_ALWAYS || disposition == PLAT_OPEN_ALWAYS;
  if (!mayCreate || GetLastError() != ERROR_ALREADY_EXISTS) SetLastError(ERROR_SUCCESS);
  return FromHandle(handle);
}

int PlatFileRead(PLATFILE file, void *buffer, uint32_t size, uint32_t *bytesRead) {
  if (bytesRead) *bytesRead = 0;
  if (!bytesRead || (!buffer && size)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // A disk file gives everything asked for unless the end comes first: one call is enough.
  DWORD got = 0;
  BOOL ok = ReadFile(ToHandle(file), buffer, size, &got, nullptr);
  *bytesRead = got;
  return ok ? 1 : 0;
}

int PlatFileReadAt(PLATFILE file, uint64_t offset, void *buffer, uint32_t size,
                   uint32_t *bytesRead) {
  if (bytesRead) *bytesRead = 0;
  if (!bytesRead || (!buffer && size)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (offset > (uint64_t)INT64_MAX) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return 0;
  }
  // On a handle opened for synchronous access, ReadFile waits for the read at the OVERLAPPED's
  // offset and tells the end of the file by ERROR_HANDLE_EOF, which here is a read of nothing.
  OVERLAPPED at = {};
  at.Offset = (DWORD)offset;
  at.OffsetHigh = (DWORD)(offset >> 32);
  DWORD got = 0;
  if (!ReadFile(ToHandle(file), buffer, size, &got, &at)) {
    if (GetLastError() != ERROR_HANDLE_EOF) {
      *bytesRead = got;
      return 0;
    }
    got = 0;
  }
  *bytesRead = got;
  return 1;
}

int PlatFileWrite(PLATFILE file, const void *data, uint32_t size, uint32_t *bytesWritten) {
  if (bytesWritten) *bytesWritten = 0;
  if (!bytesWritten || (!data && size)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  DWORD put = 0;
  BOOL ok = WriteFile(ToHandle(file), data, size, &put, nullptr);
  *bytesWritten = put;
  if (!ok) return 0;
  // A disk file takes all or fails; a short count that still says success is a full disk.
  if (put < size) {
    SetLastError(ERROR_DISK_FULL);
    return 0;
  }
  return 1;
}

int PlatFileSeek(PLATFILE file, int64_t offset, uint32_t origin, uint64_t *newPosition) {
  if (newPosition) *newPosition = 0;
  DWORD method = origin == PLAT_SEEK_BEGIN ? FILE_BEGIN : origin == PLAT_SEEK_CURRENT ? FILE_CURRENT
               : origin == PLAT_SEEK_END   ? FILE_END : 0xFFFFFFFF;
  if (method == 0xFFFFFFFF) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  LARGE_INTEGER distance, position;
  distance.QuadPart = offset;
  if (!SetFilePointerEx(ToHandle(file), distance, &position, method)) return 0;
  if (newPosition) *newPosition = (uint64_t)position.QuadPart;
  return 1;
}

int PlatFileSize(PLATFILE file, uint64_t *size) {
  if (size) *size = 0;
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  LARGE_INTEGER length;
  if (!GetFileSizeEx(ToHandle(file), &length)) return 0;
  *size = (uint64_t)length.QuadPart;
  return 1;
}

int PlatFileClose(PLATFILE file) {
  // INVALID_HANDLE_VALUE is also the process's own pseudo handle, which CloseHandle accepts.
  if (file == PLAT_INVALID_FILE || !CloseHandle(ToHandle(file))) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return 1;
}

int PlatFileDelete(const char *path) {
  WIDEPATH wide;
  if (!CheckPath(path, &wide)) return 0;
  return DeleteFileW(wide.text) ? 1 : 0;
}

uint32_t PlatFileAttributes(const char *path) {
  WIDEPATH wide;
  if (!CheckPath(path, &wide)) return PLAT_ATTR_INVALID;
  return GetFileAttributesW(wide.text);
}

int PlatDirectoryCreate(const char *path) {
  WIDEPATH wide;
  if (!CheckPath(path, &wide)) return 0;
  return CreateDirectoryW(wide.text, nullptr) ? 1 : 0;
}
