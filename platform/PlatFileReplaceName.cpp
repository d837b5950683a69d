// The part of a replacement write that is only about its name, the same on both systems, so that
// both take the same arguments and find the same directory for a full path name.
#include <string.h>

#include "platform/PlatError.h"
#include "platform/PlatFileReplaceInternal.h"

namespace {

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

}  // namespace

int PlatFileReplaceCheckArguments(const char *base, const char *name) {
  if (!name || !name[0] || (base && !base[0])) {
    PlatSetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return 1;
}

int PlatFileReplaceSplitName(const char *name, char *directory, size_t size, const char **last) {
  const char *split = name + strlen(name);
  while (split > name && !IsSeparator(split[-1])) --split;
  *last = split;
  size_t length = (size_t)(split - name);
  if (length == 0) {
    if (size < 2) {
      PlatSetLastError(ERROR_FILENAME_EXCED_RANGE);
      return 0;
    }
    strcpy(directory, ".");
    return 1;
  }
  // "\name" keeps its separator: it is the root; "C:\dir\name" and "dir\name" lose theirs.
  while (length > 1 && IsSeparator(name[length - 1])) --length;
  if (length >= size) {
    PlatSetLastError(ERROR_FILENAME_EXCED_RANGE);
    return 0;
  }
  memcpy(directory, name, length);
  directory[length] = '\0';
  return 1;
}
