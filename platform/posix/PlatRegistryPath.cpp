// The registry store's paths: the key paths callers give (components between backslashes or
// slashes, each checked against the name limit before any database work) and the native paths
// of the registry directory and the hive files, which come from the environment on every call,
// so that a process that changes KILN_REGISTRY is heard at once. The directory is made here for
// a first write, and here it is decided whether a file may be written.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/PlatError.h"
#include "platform/posix/PlatRegistryInternal.h"

namespace {

const char *const kHiveFiles[2] = {"machine.db", "user.db"};

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

// Appends text to out (holding *used bytes) within PLAT_REG_NATIVE_SIZE bytes; false when it
// does not fit.
bool AppendNative(char *out, uint32_t *used, const char *text) {
  size_t length = strlen(text);
  if (*used + length + 1 > PLAT_REG_NATIVE_SIZE) return false;
  memcpy(out + *used, text, length + 1);
  *used += (uint32_t)length;
  return true;
}

// The registry directory, from the environment each time, so that a process (a test) that changes
// KILN_REGISTRY is heard at once. XDG_DATA_HOME counts only when absolute, as its rules say.
bool RegistryDirectory(char *out) {
  uint32_t used = 0;
  out[0] = '\0';
  const char *dir = getenv("KILN_REGISTRY");
  if (dir && dir[0]) {
    if (!AppendNative(out, &used, dir)) return PlatRegFail(ERROR_FILENAME_EXCED_RANGE);
    return true;
  }
  const char *data = getenv("XDG_DATA_HOME");
  const char *suffix = "/kiln/registry";
  if (!data || data[0] != '/') {
    data = getenv("HOME");
    suffix = "/.local/share/kiln/registry";
    if (!data || !data[0]) return PlatRegFail(ERROR_PATH_NOT_FOUND);
  }
  if (!AppendNative(out, &used, data) || !AppendNative(out, &used, suffix)) {
    return PlatRegFail(ERROR_FILENAME_EXCED_RANGE);
  }
  return true;
}

}  // namespace

bool PlatRegNextComponent(const char **cursor, const char **start, uint32_t *length) {
  const char *p = *cursor;
  while (*p && IsSeparator(*p)) ++p;
  if (!*p) {
    *cursor = p;
    return false;
  }
  const char *end = p;
  while (*end && !IsSeparator(*end)) ++end;
  *start = p;
  *length = (uint32_t)(end - p);
  *cursor = end;
  return true;
}

bool PlatRegPathValid(const char *path, bool *empty) {
  *empty = true;
  if (!path) return true;
  const char *cursor = path, *start;
  uint32_t length;
  while (PlatRegNextComponent(&cursor, &start, &length)) {
    if (length > PLAT_REG_MAX_KEY_NAME) return false;
    *empty = false;
  }
  return true;
}

bool PlatRegValueNameValid(const char *name, uint32_t *length) {
  *length = 0;
  if (!name) return true;
  size_t n = strnlen(name, PLAT_REG_MAX_VALUE_NAME + 1);
  if (n > PLAT_REG_MAX_VALUE_NAME) return false;
  *length = (uint32_t)n;
  return true;
}

bool PlatRegHivePathOf(int hive, char *out) {
  if (!RegistryDirectory(out)) return false;
  uint32_t used = (uint32_t)strlen(out);
  if (!AppendNative(out, &used, "/") || !AppendNative(out, &used, kHiveFiles[hive])) {
    return PlatRegFail(ERROR_FILENAME_EXCED_RANGE);
  }
  return true;
}

void PlatRegDirectoryOf(const char *file, char *out) {
  size_t length = strlen(file);
  while (length > 0 && file[length - 1] != '/') --length;
  while (length > 1 && file[length - 1] == '/') --length;
  if (length == 0) {
    memcpy(out, ".", 2);
    return;
  }
  memcpy(out, file, length);
  out[length] = '\0';
}

bool PlatRegMayWrite(const char *path, const struct stat &info) {
  return (info.st_mode & 0222) != 0 && access(path, W_OK) == 0;
}

bool PlatRegMakeDirectories(const char *dir) {
  char path[PLAT_REG_NATIVE_SIZE];
  size_t length = strlen(dir);
  if (length + 1 > sizeof path) return PlatRegFail(ERROR_FILENAME_EXCED_RANGE);
  memcpy(path, dir, length + 1);
  for (size_t i = 1; i <= length; ++i) {
    if (path[i] != '/' && path[i] != '\0') continue;
    if (path[i - 1] == '/') continue;
    char saved = path[i];
    path[i] = '\0';
    if (mkdir(path, 0777) != 0 && errno != EEXIST) return PlatRegFail(PlatRegCodeFromErrno(errno));
    path[i] = saved;
  }
  struct stat info;
  if (stat(dir, &info) != 0) return PlatRegFail(PlatRegCodeFromErrno(errno));
  if (!S_ISDIR(info.st_mode)) return PlatRegFail(ERROR_PATH_NOT_FOUND);
  return true;
}
