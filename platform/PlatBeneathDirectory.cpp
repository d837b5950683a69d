// The name of a directory command beneath a base and the steps of its creation
// (PlatBeneathDirectoryInternal.h), the same for both backends, so that one name makes the same
// directories on both.
#include "platform/PlatBeneathDirectoryInternal.h"

#include <string.h>

#include "platform/PlatError.h"

namespace {

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

// Whether the component of length bytes at text is "." or "..".
bool IsDots(const char *text, uint32_t length) {
  return (length == 1 && text[0] == '.') || (length == 2 && text[0] == '.' && text[1] == '.');
}

}  // namespace

int PlatBeneathDirectoryName(const char *name, char *out, uint32_t size) {
  if (out && size) out[0] = '\0';
  if (!name || !name[0] || !out || size == 0) {
    PlatSetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  while (IsSeparator(*name)) ++name;
  size_t length = strlen(name);
  while (length > 0 && IsSeparator(name[length - 1])) --length;
  if (length == 0) {
    // Separators only: the base itself, as the lookups take such a name.
    PlatSetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  if (length >= size) {
    PlatSetLastError(ERROR_FILENAME_EXCED_RANGE);
    return 0;
  }
  memcpy(out, name, length);
  out[length] = '\0';
  size_t last = length;
  while (last > 0 && !IsSeparator(out[last - 1])) --last;
  if (IsDots(out + last, (uint32_t)(length - last))) {
    out[0] = '\0';
    PlatSetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  return 1;
}

uint32_t PlatBeneathNextStep(const char *name, uint32_t from) {
  uint32_t at = from;
  for (;;) {
    while (IsSeparator(name[at])) ++at;
    if (name[at] == '\0') return 0;
    const uint32_t start = at;
    while (name[at] != '\0' && !IsSeparator(name[at])) ++at;
    if (!IsDots(name + start, at - start)) return at;
  }
}
