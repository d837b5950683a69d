// Paths in the system's own form: GetFullPathNameW and GetModuleFileNameW give them, in UTF-8
// here as everywhere in the program, the native form is the path itself, and whether a path is
// absolute or a root is read from its text alone. The sizes of the interface are those of the
// UTF-8 text.
#include <stdlib.h>
#include <string.h>

#include "platform/PlatError.h"
#include "platform/PlatFile.h"
#include "platform/win32/PlatWideInternal.h"

#include "platform/win32/PlatWindows.h"

namespace {

// Room for any full path GetFullPathNameW makes of a path the system holds, which it measures
// before it is copied to the caller, so that a buffer too small receives nothing; its UTF-8 form
// takes up to three bytes a unit.
constexpr DWORD kWorkUnits = PLAT_MAX_PATH * 16;
constexpr DWORD kWorkBytes = kWorkUnits * 3 + 1;

// The UTF-8 form of the wide full path, handed on as PlatPathFull hands it: its length when
// it fits in size bytes, else the size needed with nothing stored.
uint32_t HandFull(const wchar_t *wide, DWORD units, char *utf8, uint32_t room, char *buffer,
                  uint32_t size) {
  if (!PlatUtf8FromWide(wide, (int)units, utf8, room)) return 0;
  const uint32_t length = (uint32_t)strlen(utf8);
  if (!buffer || length + 1 > size) return length + 1;
  memcpy(buffer, utf8, length + 1);
  return length;
}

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
  WIDEPATH given;
  if (!PlatWideFromUtf8(path, given.text, PLAT_WIDE_PATH_UNITS)) return 0;
  static_assert(kWorkUnits > PLAT_WIDE_PATH_UNITS, "a given path fits the work room");
  wchar_t work[kWorkUnits];
  DWORD length = GetFullPathNameW(given.text, kWorkUnits, work, nullptr);
  if (length == 0) return 0;
  if (length < kWorkUnits) {
    char utf8[kWorkBytes];
    return HandFull(work, length, utf8, sizeof utf8, buffer, size);
  }
  // Longer than any path the system keeps: measured and made in room of its own.
  wchar_t *wide = static_cast<wchar_t *>(malloc((size_t)length * sizeof(wchar_t)));
  char *utf8 = static_cast<char *>(malloc((size_t)length * 3 + 1));
  uint32_t result = 0;
  if (!wide || !utf8) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  } else {
    DWORD made = GetFullPathNameW(given.text, length, wide, nullptr);
    if (made != 0 && made < length) {
      result = HandFull(wide, made, utf8, length * 3 + 1, buffer, size);
    } else if (made != 0) {
      SetLastError(ERROR_FILENAME_EXCED_RANGE);  // the path grew between the two calls
    }
  }
  free(wide);
  free(utf8);
  return result;
}

uint32_t PlatPathExecutable(char *buffer, uint32_t size) {
  if (!buffer || size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  buffer[0] = '\0';
  wchar_t work[kWorkUnits];
  DWORD length = GetModuleFileNameW(nullptr, work, kWorkUnits);
  if (length == 0) return 0;
  // A path that filled the buffer was cut: it is not the program's.
  if (length >= kWorkUnits) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // A program started by its long form is still named in the ordinary one, as by the A call.
  work[length] = L'\0';
  PlatWidePathStripLongForm(work);
  if (!PlatUtf8FromWide(work, -1, buffer, size)) {
    buffer[0] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  return (uint32_t)strlen(buffer);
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
  // As GetFullPathNameW takes them: ".." removes one component and never climbs above the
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
