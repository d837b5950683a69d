// Paths: the Windows form inside the system, the native form at the system calls.
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/PlatError.h"
#include "platform/PlatFile.h"
#include "platform/posix/PlatDirectoryCacheInternal.h"
#include "platform/posix/PlatPathInternal.h"

namespace {

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

// Appends text[0..length) to out (holding *used bytes) within size; false when it does not fit.
bool Append(char *out, uint32_t size, uint32_t *used, const char *text, uint32_t length) {
  if (*used + length + 1 > size) return false;
  memcpy(out + *used, text, length);
  *used += length;
  out[*used] = '\0';
  return true;
}

// Finds the entry of directory dir (a native path) whose name equals name without regard to
// ASCII case (PlatDirectoryFindNoCase's choice).
bool FindNoCase(const char *dir, const char *name, char *found, uint32_t size) {
  return PlatDirectoryFindNoCaseAt(dir, name, found, size) == 1;
}

// The next component of the path at *cursor: skips separators, sets *start and *length (0 at
// the end) and moves *cursor past the component. *trailing tells whether more text follows it.
bool NextComponent(const char **cursor, const char **start, uint32_t *length, bool *trailing) {
  const char *at = *cursor;
  while (IsSeparator(*at)) ++at;
  *start = at;
  while (*at && !IsSeparator(*at)) ++at;
  *length = (uint32_t)(at - *start);
  *trailing = *at != '\0';
  *cursor = at;
  return *length != 0;
}

// The native form of path with every component as spelled: the form PlatPathToNative gives when
// every component exists as spelled. *lastStart receives where the last component begins in it
// (its length when there is none). False when it does not fit.
bool PlainNative(const char *path, char *native, uint32_t size, uint32_t *lastStart) {
  uint32_t used = 0;
  native[0] = '\0';
  *lastStart = 0;
  if (IsSeparator(path[0]) && !Append(native, size, &used, "/", 1)) return false;
  const char *cursor = path, *start = nullptr;
  uint32_t length = 0;
  bool trailing = false;
  while (NextComponent(&cursor, &start, &length, &trailing)) {
    if (length >= PLAT_MAX_PATH) return false;
    *lastStart = used;
    if (!Append(native, size, &used, start, length)) return false;
    if (trailing && !Append(native, size, &used, "/", 1)) return false;
  }
  return true;
}

bool IsDotName(const char *name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// The common cases, in one or two looks instead of one per component: the whole path exists as
// spelled, or its directory does and only its last component needs the case-blind search (a
// file about to be made, or one spelled in another case). False when neither holds and each
// component must be looked at.
bool QuickNative(const char *path, char *native, uint32_t size) {
  uint32_t lastStart = 0;
  if (!PlainNative(path, native, size, &lastStart)) return false;
  struct stat info;
  if (native[0] == '\0' || lstat(native, &info) == 0) return true;
  if (errno != ENOENT) return false;
  const size_t length = strlen(native);
  // A trailing separator, a "." or ".." last, or no directory part: the careful way.
  if (native[length - 1] == '/' || lastStart == 0 || IsDotName(native + lastStart)) return false;
  char last[PLAT_MAX_PATH];
  memcpy(last, native + lastStart, length - lastStart + 1);
  native[lastStart] = '\0';
  const bool parentExists = lstat(native, &info) == 0 && S_ISDIR(info.st_mode);
  if (!parentExists) return false;
  char found[256];
  uint32_t used = lastStart;
  const char *name = FindNoCase(native, last, found, sizeof found) ? found : last;
  return Append(native, size, &used, name, (uint32_t)strlen(name));
}

}  // namespace

int PlatPathToNative(const char *path, char *native, uint32_t size) {
  if (!path || !native || size == 0) {
    PlatSetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (QuickNative(path, native, size)) return 1;
  native[0] = '\0';
  uint32_t used = 0;
  bool absolute = IsSeparator(path[0]);
  if (absolute && !Append(native, size, &used, "/", 1)) goto tooLong;

  {
    // Once one component is missing, nothing below it exists either: stop looking.
    bool looking = true;
    const char *cursor = path, *start = nullptr;
    uint32_t length = 0;
    bool trailing = false;
    while (NextComponent(&cursor, &start, &length, &trailing)) {
      if (length >= PLAT_MAX_PATH) goto tooLong;
      char component[PLAT_MAX_PATH];
      memcpy(component, start, length);
      component[length] = '\0';

      uint32_t parentUsed = used;
      if (!Append(native, size, &used, component, length)) goto tooLong;
      if (looking && strcmp(component, ".") != 0 && strcmp(component, "..") != 0) {
        struct stat info;
        if (lstat(native, &info) != 0) {
          char found[256];
          native[parentUsed] = '\0';
          if (FindNoCase(native, component, found, sizeof found)) {
            used = parentUsed;
            if (!Append(native, size, &used, found, (uint32_t)strlen(found))) goto tooLong;
          } else {
            used = parentUsed;
            Append(native, size, &used, component, length);
            looking = false;
          }
        }
      }
      if (trailing && !Append(native, size, &used, "/", 1)) goto tooLong;
    }
  }
  return 1;

tooLong:
  native[0] = '\0';
  PlatSetLastError(ERROR_FILENAME_EXCED_RANGE);
  return 0;
}

uint32_t PlatSetNotFound(const char *nativePath) {
  char parent[PLAT_MAX_PATH * 2];
  size_t length = strlen(nativePath);
  if (length >= sizeof parent) length = sizeof parent - 1;
  memcpy(parent, nativePath, length);
  parent[length] = '\0';
  while (length > 0 && parent[length - 1] == '/') parent[--length] = '\0';
  char *slash = strrchr(parent, '/');
  uint32_t code = ERROR_FILE_NOT_FOUND;
  if (slash) {
    if (slash == parent) slash[1] = '\0';
    else *slash = '\0';
    struct stat info;
    if (stat(parent, &info) != 0 || !S_ISDIR(info.st_mode)) code = ERROR_PATH_NOT_FOUND;
  }
  PlatSetLastError(code);
  return code;
}

uint32_t PlatPathFull(const char *path, char *buffer, uint32_t size) {
  if (!path || !path[0]) {
    PlatSetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Work in a buffer large enough for any current directory and any path, then measure.
  char work[PLAT_MAX_PATH * 16];
  work[0] = '\0';
  if (!IsSeparator(path[0]) && !getcwd(work, sizeof work)) {
    PlatSetLastErrorFromErrno(errno);
    return 0;
  }
  // Components of the current directory and of path, joined and resolved: each kept component
  // adds "\name"; ".." removes the last one and never climbs above the root.
  char result[sizeof work];
  uint32_t resultUsed = 0;
  result[0] = '\0';
  for (int pass = 0; pass < 2; ++pass) {
    const char *cursor = pass == 0 ? work : path;
    while (*cursor) {
      while (IsSeparator(*cursor)) ++cursor;
      const char *start = cursor;
      while (*cursor && !IsSeparator(*cursor)) ++cursor;
      uint32_t length = (uint32_t)(cursor - start);
      if (length == 0 || (length == 1 && start[0] == '.')) continue;
      if (length == 2 && start[0] == '.' && start[1] == '.') {
        while (resultUsed > 0 && result[resultUsed - 1] != '\\') --resultUsed;
        if (resultUsed > 0) --resultUsed;
        result[resultUsed] = '\0';
        continue;
      }
      if (!Append(result, sizeof result, &resultUsed, "\\", 1) ||
          !Append(result, sizeof result, &resultUsed, start, length)) {
        PlatSetLastError(ERROR_FILENAME_EXCED_RANGE);
        return 0;
      }
    }
  }
  size_t pathLength = strlen(path);
  bool trailing = pathLength > 0 && IsSeparator(path[pathLength - 1]);
  if (resultUsed == 0 || trailing) {
    if (!Append(result, sizeof result, &resultUsed, "\\", 1)) {
      PlatSetLastError(ERROR_FILENAME_EXCED_RANGE);
      return 0;
    }
  }
  if (!buffer || resultUsed + 1 > size) return resultUsed + 1;
  memcpy(buffer, result, resultUsed + 1);
  return resultUsed;
}

uint32_t PlatPathExecutable(char *buffer, uint32_t size) {
  if (!buffer || size == 0) {
    PlatSetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  buffer[0] = '\0';
  char native[PLAT_MAX_PATH * 16];
  ssize_t length = readlink("/proc/self/exe", native, sizeof native - 1);
  if (length < 0) {
    PlatSetLastErrorFromErrno(errno);
    return 0;
  }
  if ((size_t)length + 1 > size) {
    PlatSetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  for (ssize_t i = 0; i < length; ++i) buffer[i] = native[i] == '/' ? '\\' : native[i];
  buffer[length] = '\0';
  return (uint32_t)length;
}

int PlatPathIsAbsolute(const char *path) {
  if (!path) {
    PlatSetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return IsSeparator(path[0]) ? 1 : 0;
}

int PlatPathIsRoot(const char *path) {
  if (!path) {
    PlatSetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!IsSeparator(path[0])) return 0;
  // Only the number of components left matters: ".." removes one and never climbs above the
  // root, so "\a\..\.." is the root as much as "\" is, and "\..\a" is not.
  uint32_t depth = 0;
  const char *cursor = path;
  while (*cursor) {
    while (IsSeparator(*cursor)) ++cursor;
    const char *start = cursor;
    while (*cursor && !IsSeparator(*cursor)) ++cursor;
    size_t length = (size_t)(cursor - start);
    if (length == 0 || (length == 1 && start[0] == '.')) continue;
    if (length == 2 && start[0] == '.' && start[1] == '.') {
      if (depth > 0) --depth;
      continue;
    }
    ++depth;
  }
  return depth == 0 ? 1 : 0;
}
