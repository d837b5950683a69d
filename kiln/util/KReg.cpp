// The registry layer over the registry store: one key opened, one value read or written, the key
// closed again, in every call.
#include "kiln/util/KReg.h"

#include <string.h>

#include "kiln/err/KErr.h"
#include "kiln/util/KRegInternal.h"
#include "kiln/util/KStr.h"
#include "platform/PlatEnvironment.h"
#include "platform/PlatError.h"
#include "platform/PlatFile.h"
#include "platform/PlatRegistry.h"

namespace {

const char kMakerRoot[] = "Software\\Quenlin Entertainment\\";
const char kServiceRoot[] = "Software\\Orrenet\\";

// KRegGetNumber reads text values into a buffer of this size; a longer value is ERROR_MORE_DATA.
constexpr uint32_t kNumberTextSize = 256;

// Room for the decimal text of any 32-bit number and its terminator.
constexpr uint32_t kDecimalSize = 11;

int Invalid(void) {
  KErrSetCode(ERROR_INVALID_PARAMETER);
  return 0;
}

bool Missing(const char *text) {
  return !text || !text[0];
}

const char *RootFor(uint32_t flags) {
  if (flags & KREG_ABSOLUTE) return "";
  return (flags & KREG_SERVICE_ROOT) ? kServiceRoot : kMakerRoot;
}

PLATHKEY HiveFor(uint32_t flags) {
  return (flags & KREG_CURRENT_USER) ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

// Closes key without letting the close change the code a failure left.
void CloseKeepingError(PLATHKEY key) {
  uint32_t code = KErrGetCode();
  PlatRegCloseKey(key);
  KErrSetCode(code);
}

// A REG_DWORD value's number from the bytes the store gave. A value stored with fewer than four
// bytes counts its missing high bytes as zero rather than reading what the buffer held before.
uint32_t DwordFromBytes(const unsigned char *bytes, uint32_t size) {
  uint32_t number = 0;
  for (uint32_t i = 0; i < 4 && i < size; ++i) number |= (uint32_t)bytes[i] << (8 * i);
  return number;
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Fails a string read with code and the empty text in buffer.
int StringFailure(char *buffer, uint32_t code) {
  buffer[0] = '\0';
  KErrSetCode(code);
  return 0;
}

// Whether the returned bytes of a text in buffer end inside it: at their first NUL, or at a NUL
// put right behind them. A text that fills the buffer has no room left for one, and taking all
// but its last character would hand on another text than the one stored.
bool TerminatedInside(char *buffer, uint32_t size, uint32_t returned) {
  if (memchr(buffer, '\0', returned)) return true;
  if (returned >= size) return false;
  buffer[returned] = '\0';
  return true;
}

// Expands the text that buffer (size bytes) holds, terminated inside it, into buffer itself: 0,
// or the code of the failure. The expansion cannot be written over the text it reads, so the
// text moves out first: to the stack when it fits a path's buffer, which every value read here
// does (they are directories); a longer one, which only a larger buffer holds, to the end of
// buffer, behind the room its expansion takes, and a buffer too small for both is
// ERROR_MORE_DATA.
uint32_t ExpandInBuffer(char *buffer, uint32_t size) {
  uint32_t length = KStrLength(buffer);
  char stored[PLAT_MAX_PATH];
  const char *source = stored;
  uint32_t room = size;
  if (length < sizeof stored) {
    memcpy(stored, buffer, length + 1);
  } else {
    uint32_t needed = PlatExpandEnvironmentStrings(buffer, nullptr, 0);
    if (needed == 0) return KErrGetCode();
    room = size - (length + 1);
    if (needed > room) return ERROR_MORE_DATA;
    memmove(buffer + room, buffer, length + 1);
    source = buffer + room;
  }
  uint32_t needed = PlatExpandEnvironmentStrings(source, buffer, room);
  if (needed == 0) return KErrGetCode();
  return needed > room ? ERROR_MORE_DATA : ERROR_SUCCESS;
}

}  // namespace

uint32_t KRegFullKeyPath(const char *keyPath, uint32_t flags, char *path) {
  KStrCopyBounded(path, RootFor(flags), KREG_PATH_SIZE);
  return KStrAppendBounded(path, keyPath, KREG_PATH_SIZE);
}

uint32_t KRegTextToNumber(const char *text, uint32_t length) {
  uint32_t i = 0;
  // Every look at text[i] is guarded by i < length first, and a NUL ends the text like the end of
  // the bytes does.
  auto at = [&](uint32_t index) -> char { return index < length ? text[index] : '\0'; };
  while (IsSpace(at(i))) ++i;
  bool negative = false;
  if (at(i) == '+' || at(i) == '-') {
    negative = at(i) == '-';
    ++i;
  }
  uint32_t base = 10;
  if (at(i) == '0') {
    // "0x" counts as a prefix only when a hex digit follows; otherwise the number is the 0 alone.
    if ((at(i + 1) == 'x' || at(i + 1) == 'X') && DigitValue(at(i + 2)) < 16) {
      base = 16;
      i += 2;
    } else {
      base = 8;
    }
  }
  uint32_t number = 0;
  bool overflow = false;
  for (;; ++i) {
    int digit = DigitValue(at(i));
    if (digit >= (int)base) break;
    if (number > (0xFFFFFFFFu - (uint32_t)digit) / base) overflow = true;
    number = number * base + (uint32_t)digit;
  }
  if (overflow) return 0xFFFFFFFFu;
  return negative ? 0u - number : number;
}

int KRegRootPrefix(uint32_t flags, char *buffer, uint32_t size) {
  if (!buffer || size == 0) return Invalid();
  KStrCopyBounded(buffer, RootFor(flags), size);
  return 1;
}

int KRegQuery(const char *keyPath, const char *valueName, uint32_t flags, uint32_t *type,
              void *buffer, uint32_t size, uint32_t *returnedSize) {
  if (returnedSize) *returnedSize = 0;
  if (type) *type = 0;
  if (!keyPath || !valueName || !type || !returnedSize) return Invalid();
  char path[KREG_PATH_SIZE];
  KRegFullKeyPath(keyPath, flags, path);
  PLATHKEY key;
  if (!PlatRegOpenKey(HiveFor(flags), path, KEY_READ, &key)) return 0;
  *returnedSize = size;
  int ok = PlatRegQueryValue(key, valueName, type, buffer, returnedSize);
  CloseKeepingError(key);
  return ok;
}

int KRegStore(const char *keyPath, const char *valueName, uint32_t flags, uint32_t type,
              const void *data, uint32_t size) {
  if (!keyPath || !valueName) return Invalid();
  char path[KREG_PATH_SIZE];
  KRegFullKeyPath(keyPath, flags, path);
  PLATHKEY key;
  if (!PlatRegCreateKey(HiveFor(flags), path, &key)) return 0;
  int ok = PlatRegSetValue(key, valueName, type, data, size);
  if (ok && (flags & KREG_FLUSH)) ok = PlatRegFlushKey(key);
  CloseKeepingError(key);
  return ok;
}

int KRegGetText(const char *keyPath, const char *valueName, uint32_t flags, char *buffer,
                uint32_t size) {
  if (buffer && size) buffer[0] = '\0';
  if (Missing(keyPath) || Missing(valueName) || !buffer || size == 0) return Invalid();
  uint32_t type, returned;
  if (!KRegQuery(keyPath, valueName, flags, &type, buffer, size, &returned)) {
    buffer[0] = '\0';
    return 0;
  }
  if (type == REG_SZ) {
    buffer[returned < size - 1 ? returned : size - 1] = '\0';
  } else if (type == REG_DWORD) {
    char digits[kDecimalSize];
    uint32_t length =
        KStrFormat(digits, sizeof digits, "%u", DwordFromBytes((unsigned char *)buffer, returned));
    // Cut digits would name another number, so a buffer too small for them is a failure.
    if (length + 1 > size) {
      buffer[0] = '\0';
      KErrSetCode(ERROR_MORE_DATA);
      return 0;
    }
    KStrCopyBounded(buffer, digits, size);
  }
  return 1;
}

int KRegGetString(const char *keyPath, const char *valueName, uint32_t flags, char *buffer,
                  uint32_t size) {
  if (buffer && size) buffer[0] = '\0';
  if (Missing(keyPath) || Missing(valueName) || !buffer || size == 0) return Invalid();
  uint32_t type, returned;
  if (!KRegQuery(keyPath, valueName, flags, &type, buffer, size, &returned)) {
    // The store tells the type with ERROR_MORE_DATA too, so a large value of another type is
    // refused for its type rather than for its size.
    uint32_t code = KErrGetCode();
    if (code == ERROR_MORE_DATA && type != REG_SZ && type != REG_EXPAND_SZ) {
      code = ERROR_INVALID_DATA;
    }
    return StringFailure(buffer, code);
  }
  if (type != REG_SZ && type != REG_EXPAND_SZ) return StringFailure(buffer, ERROR_INVALID_DATA);
  if (!TerminatedInside(buffer, size, returned)) return StringFailure(buffer, ERROR_INVALID_DATA);
  if (type == REG_SZ) return 1;

  uint32_t code = ExpandInBuffer(buffer, size);
  if (code) return StringFailure(buffer, code);
  return 1;
}

int KRegGetNumber(const char *keyPath, const char *valueName, uint32_t flags, uint32_t *number) {
  if (Missing(keyPath) || Missing(valueName) || !number) return Invalid();
  unsigned char buffer[kNumberTextSize];
  uint32_t type, returned;
  if (!KRegQuery(keyPath, valueName, flags, &type, buffer, sizeof buffer, &returned)) return 0;
  if (type == REG_DWORD) {
    *number = DwordFromBytes(buffer, returned);
  } else if (type == REG_SZ) {
    *number = KRegTextToNumber((const char *)buffer, returned);
  }
  return 1;
}

int KRegSetBlob(const char *keyPath, const char *valueName, uint32_t flags, const void *data,
                uint32_t size) {
  if (Missing(keyPath) || Missing(valueName)) return Invalid();
  if (!data) {
    data = "";
    size = 1;
  }
  uint32_t type = (flags & KREG_MULTI_STRING) ? REG_MULTI_SZ : REG_BINARY;
  return KRegStore(keyPath, valueName, flags, type, data, size);
}

int KRegSetText(const char *keyPath, const char *valueName, uint32_t flags, const char *text) {
  if (Missing(keyPath) || Missing(valueName) || !text) return Invalid();
  size_t length = strlen(text);
  if (length >= 0xFFFFFFFFu) return Invalid();
  return KRegStore(keyPath, valueName, flags, REG_SZ, text, (uint32_t)length + 1);
}

int KRegSetNumber(const char *keyPath, const char *valueName, uint32_t flags, uint32_t number) {
  if (Missing(keyPath) || Missing(valueName)) return Invalid();
  unsigned char bytes[4] = {(unsigned char)number, (unsigned char)(number >> 8),
                            (unsigned char)(number >> 16), (unsigned char)(number >> 24)};
  return KRegStore(keyPath, valueName, flags, REG_DWORD, bytes, sizeof bytes);
}
