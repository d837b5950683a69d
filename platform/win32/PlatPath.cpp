// Paths in the system's own form: GetFullPathNameA and GetModuleFileNameA give them, the native
// form is the path itself, and whether a path is absolute or a root is read from its text alone.
#include <string.h>

#include "platform/PlatError.h"
#include "platform/PlatFile.h"

#include "platform/win32/PlatWindows.h"

namespace {

// Room for any full path GetFullPathNameA makes of a path the system holds, which it measures
// before it is copied to the caller, so that a buffer too small receives nothing.
constexpr DWORD kWorkSize = PLAT_MAX_PATH * 16;

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

bool IsLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Skips one component at *at; its length, 0 when none is left.
size_t NextComponent(const char **at, const char **start) {
  while (IsSeparator(**at)) ++*at;
  *start = *at;
  while (**at && !IsSeparator(**at)) ++*at;
  return (size_t)(*at - *start);
}

// Where the part of an absolute path below its root begins: after "C:\" for a drive, after
// "\\server\share" for a share. Null for a path that is not absolute.
const char *BelowRoot(const char *path) {
  if (IsLetter(path[0]) && path[1] == ':' && IsSeparator(path[2])) return path + 3;
  if (!IsSeparator(path[0]) || !IsSeparator(path[1])) return nullptr;
  // A share needs both its server's name and its own; "\\" alone or "\\server" names none.
  const char *at = path + 2, *start = nullptr;
  if (IsSeparator(*at)) return nullptr;
  if (NextComponent(&at, &start) == 0 || !IsSeparator(*at)) return nullptr;
  if (NextComponent(&at, &start) == 0) return nullptr;
  return at;
}

}  // namespace

uint32_t PlatPathFull(const char *path, char *buffer, uint32_t size) {
  if (!path || !path[0]) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  char work[kWorkSize];
  DWORD length = GetFullPathNameA(path, sizeof work, work, nullptr);
  if (length == 0) return 0;
  if (length >= sizeof work) {
    // Longer than any path the system keeps: measured, and made again where there is room.
    if (!buffer || length > size) return length;
    return GetFullPathNameA(path, size, buffer, nullptr);
  }
  if (!buffer || length + 1 > size) return length + 1;
  memcpy(buffer, work, length + 1);
  return length;
}

uint32_t PlatPathExecutable(char *buffer, uint32_t size) {
  if (!buffer || size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  buffer[0] = '\0';
  char work[kWorkSize];
  DWORD length = GetModuleFileNameA(nullptr, work, sizeof work);
  if (length == 0) return 0;
  // A path that filled the buffer was cut: it is not the program's.
  if (length >= sizeof work || length + 1 > size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  memcpy(buffer, work, length + 1);
  return length;
}

int PlatPathToNative(const char *path, char *native, uint32_t size) {
  if (!path || !native || size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t length = strlen(path);
  if (length + 1 > size) {
    native[0] = '\0';
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return 0;
  }
  memcpy(native, path, length + 1);
  return 1;
}

int PlatPathIsAbsolute(const char *path) {
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return BelowRoot(path) ? 1 : 0;
}

int PlatPathIsRoot(const char *path) {
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const char *at = BelowRoot(path);
  if (!at) return 0;
  // As GetFullPathNameA takes them: ".." removes one component and never climbs above the
  // drive's or the share's root, so only the number of components left matters.
  uint32_t depth = 0;
  const char *start = nullptr;
  for (size_t length; (length = NextComponent(&at, &start)) != 0;) {
    if (length == 1 && start[0] == '.') continue;
    if (length == 2 && start[0] == '.' && start[1] == '.') {
      if (depth > 0) --depth;
      continue;
    }
    ++depth;
  }
  return depth == 0 ? 1 : 0;
}
