// Environment references expanded over the process's environ.
#include <string.h>

#include "platform/PlatEnvironment.h"
#include "platform/PlatError.h"

extern char **environ;

namespace {

unsigned char Lower(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? (unsigned char)(c + 32) : c;
}

// Whether entry ("NAME=value") names the variable name[0..length), exactly or without regard to
// ASCII case.
bool NamesExactly(const char *entry, const char *name, size_t length) {
  return strncmp(entry, name, length) == 0 && entry[length] == '=';
}
bool NamesNoCase(const char *entry, const char *name, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (!entry[i] || Lower((unsigned char)entry[i]) != Lower((unsigned char)name[i])) {
      return false;
    }
  }
  return entry[length] == '=';
}

// The value of the variable name[0..length), or null when there is none.
const char *Lookup(const char *name, size_t length) {
  if (length == 0 || memchr(name, '=', length)) return nullptr;
  const char *blind = nullptr;
  for (char **entry = environ; entry && *entry; ++entry) {
    if (NamesExactly(*entry, name, length)) return *entry + length + 1;
    // Every case-blind match has a name of this length, so whole entries compare by name.
    if (NamesNoCase(*entry, name, length) && (!blind || strcmp(*entry, blind) < 0)) {
      blind = *entry;
    }
  }
  return blind ? blind + length + 1 : nullptr;
}

// The result of one pass: its length, and its bytes when destination is given.
struct EXPANSION {
  char *destination;
  uint64_t length;
};

void Emit(EXPANSION *out, const char *text, size_t length) {
  if (out->destination) memcpy(out->destination + out->length, text, length);
  out->length += length;
}

// One pass over source; without a destination it only measures.
uint64_t Expand(const char *source, char *destination) {
  EXPANSION out = {destination, 0};
  const char *at = source;
  while (*at) {
    if (*at == '%') {
      const char *close = strchr(at + 1, '%');
      if (close) {
        const char *value = Lookup(at + 1, (size_t)(close - at - 1));
        if (value) {
          Emit(&out, value, strlen(value));
        } else {
          Emit(&out, at, (size_t)(close + 1 - at));
        }
        at = close + 1;
        continue;
      }
    }
    const char *run = at + 1;
    while (*run && *run != '%') ++run;
    Emit(&out, at, (size_t)(run - at));
    at = run;
  }
  return out.length;
}

}  // namespace

uint32_t PlatExpandEnvironmentStrings(const char *source, char *destination, uint32_t size) {
  if (!source || (!destination && size)) {
    PlatSetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (size) destination[0] = '\0';
  // Measured first, so that a result that does not fit leaves nothing but the empty text; the
  // environment does not change in between, as no other thread may change it during the call.
  uint64_t length = Expand(source, nullptr);
  if (length + 1 > 0xFFFFFFFFu) {
    PlatSetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  uint32_t needed = (uint32_t)length + 1;
  if (needed <= size) {
    Expand(source, destination);
    destination[length] = '\0';
  }
  return needed;
}
