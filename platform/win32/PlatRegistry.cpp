// The registry on Windows: the system's own, through advapi32. A PLATHKEY is the HKEY itself and
// the two roots are the system's predefined keys, so every call is the matching registry call
// with its code passed on as the last error. What the system does not do the way the interface
// promises is done here and nowhere else: a deletion takes the key's subtree with it (the system
// deletes only keys without subkeys), an enumerated name is read into room of our own first so
// that a small buffer learns the size it needs (the system leaves the size alone), and the
// arguments the interface refuses are refused before the system sees them. Names and texts are
// UTF-8 here and UTF-16 in the system: every call is the wide one, and the sizes the caller sees
// are those of the UTF-8 data.
#include "platform/PlatRegistry.h"

#include <stdlib.h>
#include <string.h>

#include "platform/PlatError.h"
#include "platform/win32/PlatWideInternal.h"

// <windows.h> defines the two roots again, as HKEYs of the same values.
#undef HKEY_CURRENT_USER
#undef HKEY_LOCAL_MACHINE
#include "platform/win32/PlatWindows.h"

namespace {

// Room for an enumerated name, in units: the system keeps to the limits, with a margin for the
// versions that do not. Its UTF-8 form takes up to three bytes a unit.
constexpr DWORD kKeyNameUnits = 2 * PLAT_REG_MAX_KEY_NAME + 1;
constexpr DWORD kValueNameUnits = 2 * PLAT_REG_MAX_VALUE_NAME + 1;

// A value that changes size between measuring and reading is measured again this often.
constexpr int kReadAttempts = 8;

HKEY Native(PLATHKEY key) { return reinterpret_cast<HKEY>(key); }

int Fail(DWORD code) {
  PlatSetLastError(code);
  return 0;
}

// The result of a registry call: its code is the last error of a failure.
int Result(LONG code) { return code == ERROR_SUCCESS ? 1 : Fail((DWORD)code); }

bool IsText(DWORD kind) { return kind == REG_SZ || kind == REG_EXPAND_SZ || kind == REG_MULTI_SZ; }

// A name or path of the caller in wide form, in room of its own; null stays null.
struct WIDENAME {
  wchar_t *text = nullptr;
  ~WIDENAME() { free(text); }
};

// False with the last error: ERROR_INVALID_NAME for bytes that are not UTF-8.
bool Widen(const char *name, WIDENAME *wide) {
  if (!name) return true;
  // A UTF-8 text takes no more units than it has bytes.
  const size_t units = strlen(name) + 1;
  wide->text = static_cast<wchar_t *>(malloc(units * sizeof(wchar_t)));
  if (!wide->text) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  return PlatWideFromUtf8(name, wide->text, (uint32_t)units);
}

// Whether every component of path (which may be null) is within the key name limit, which the
// system does not hold to on every version. The limit counts the system's units: a character
// of four UTF-8 bytes is two of them.
bool ComponentsFit(const char *path) {
  if (!path) return true;
  uint32_t run = 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(path); *p; ++p) {
    if ((*p & 0xC0) == 0x80) continue;
    run = *p == '\\' ? 0 : run + (*p >= 0xF0 ? 2 : 1);
    if (run > PLAT_REG_MAX_KEY_NAME) return false;
  }
  return true;
}

// The size of the value's data as the caller sees it: a text's in UTF-8, converted from the
// units that the system stores (an odd last byte, which no text of ours leaves, is dropped).
uint32_t CallerSize(DWORD kind, const BYTE *bytes, DWORD length) {
  if (!IsText(kind)) return length;
  const int units = (int)(length / sizeof(wchar_t));
  if (units == 0) return 0;
  return (uint32_t)WideCharToMultiByte(CP_UTF8, 0, reinterpret_cast<const wchar_t *>(bytes),
                                       units, nullptr, 0, nullptr, nullptr);
}

// Copies the value into data of room bytes as the caller sees it, which fits (CallerSize). A text
// that does not end in a NUL gets one after it where there is room, as the system's ANSI calls
// did; it is not counted.
void CopyToCaller(DWORD kind, const BYTE *bytes, DWORD length, void *data, uint32_t room) {
  char *out = static_cast<char *>(data);
  if (!IsText(kind)) {
    if (length) memcpy(out, bytes, length);
    return;
  }
  const int units = (int)(length / sizeof(wchar_t));
  if (units == 0) return;
  const int stored = WideCharToMultiByte(CP_UTF8, 0, reinterpret_cast<const wchar_t *>(bytes),
                                         units, out, (int)room, nullptr, nullptr);
  if (stored > 0 && (uint32_t)stored < room && out[stored - 1] != '\0') out[stored] = '\0';
}

// Reads the whole value name of key into room of its own (*bytes, freed by the caller).
LONG ReadWhole(HKEY key, const wchar_t *name, DWORD *kind, BYTE **bytes, DWORD *length) {
  *bytes = nullptr;
  *length = 0;
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    DWORD needed = 0;
    LONG code = RegQueryValueExW(key, name, nullptr, kind, nullptr, &needed);
    if (code != ERROR_SUCCESS) return code;
    BYTE *room = static_cast<BYTE *>(malloc(needed + sizeof(wchar_t)));
    if (!room) return ERROR_NOT_ENOUGH_MEMORY;
    DWORD got = needed;
    code = RegQueryValueExW(key, name, nullptr, kind, room, &got);
    if (code == ERROR_SUCCESS) {
      *bytes = room;
      *length = got;
      return ERROR_SUCCESS;
    }
    free(room);
    if (code != ERROR_MORE_DATA) return code;  // else it grew in between
  }
  return ERROR_MORE_DATA;
}

// Deletes the key at path below parent after every key below it, deepest first. Subkeys are
// always taken at index 0, since each deletion moves the next one there; a subkey that another
// process deleted meanwhile is as good as deleted here.
LONG DeleteTree(HKEY parent, const wchar_t *path) {
  HKEY key = nullptr;
  LONG code = RegOpenKeyExW(parent, path, 0, KEY_READ, &key);
  if (code != ERROR_SUCCESS) return code;
  wchar_t name[kKeyNameUnits];
  for (;;) {
    DWORD length = kKeyNameUnits;
    code = RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (code != ERROR_SUCCESS) break;
    code = DeleteTree(key, name);
    if (code != ERROR_SUCCESS && code != ERROR_FILE_NOT_FOUND) break;
  }
  RegCloseKey(key);
  if (code != ERROR_NO_MORE_ITEMS) return code;
  return RegDeleteKeyW(parent, path);
}

}  // namespace

int PlatRegOpenKey(PLATHKEY parent, const char *path, uint32_t access, PLATHKEY *result) {
  if (result) *result = nullptr;
  const bool known = access == KEY_READ || access == KEY_WRITE || access == (KEY_READ | KEY_WRITE);
  if (!result || !known || !ComponentsFit(path)) return Fail(ERROR_INVALID_PARAMETER);
  WIDENAME wide;
  if (!Widen(path, &wide)) return 0;
  // Every handle of the interface may read, so a writing one asks for reading too.
  HKEY key = nullptr;
  if (!Result(RegOpenKeyExW(Native(parent), wide.text, 0, access | KEY_READ, &key))) return 0;
  *result = reinterpret_cast<PLATHKEY>(key);
  return 1;
}

int PlatRegCreateKey(PLATHKEY parent, const char *path, PLATHKEY *result) {
  if (result) *result = nullptr;
  if (!result || !ComponentsFit(path)) return Fail(ERROR_INVALID_PARAMETER);
  WIDENAME wide;
  if (!Widen(path, &wide)) return 0;
  HKEY key = nullptr;
  // The system takes no null path here; an empty one opens parent anew, as the interface says.
  if (!Result(RegCreateKeyExW(Native(parent), wide.text ? wide.text : L"", 0, nullptr,
                              REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, nullptr, &key,
                              nullptr))) {
    return 0;
  }
  *result = reinterpret_cast<PLATHKEY>(key);
  return 1;
}

int PlatRegCloseKey(PLATHKEY key) { return Result(RegCloseKey(Native(key))); }

int PlatRegQueryValue(PLATHKEY key, const char *name, uint32_t *type, void *data, uint32_t *size) {
  if (type) *type = REG_NONE;
  if (data && !size) return Fail(ERROR_INVALID_PARAMETER);
  WIDENAME wide;
  if (!Widen(name, &wide)) return 0;
  DWORD kind = REG_NONE;
  if (!size) {
    // Only the type is asked.
    const LONG code = RegQueryValueExW(Native(key), wide.text, nullptr, &kind, nullptr, nullptr);
    if (code == ERROR_SUCCESS && type) *type = kind;
    return Result(code);
  }
  // Read whole, since a text's size for the caller is that of its UTF-8 form.
  BYTE *bytes = nullptr;
  DWORD length = 0;
  LONG code = ReadWhole(Native(key), wide.text, &kind, &bytes, &length);
  if (code == ERROR_SUCCESS) {
    const uint32_t needed = CallerSize(kind, bytes, length);
    if (data && needed > *size) {
      code = ERROR_MORE_DATA;
    } else if (data) {
      CopyToCaller(kind, bytes, length, data, *size);
    }
    if (type) *type = kind;
    *size = needed;
  }
  free(bytes);
  return Result(code);
}

int PlatRegSetValue(PLATHKEY key, const char *name, uint32_t type, const void *data,
                    uint32_t size) {
  if (!data && size > 0) return Fail(ERROR_INVALID_PARAMETER);
  WIDENAME wide;
  if (!Widen(name, &wide)) return 0;
  if (!IsText(type) || size == 0) {
    return Result(RegSetValueExW(Native(key), wide.text, 0, type,
                                 static_cast<const BYTE *>(data), size));
  }
  // A text is stored in the system's units, converted from UTF-8; bytes that are not UTF-8 are
  // refused rather than stored as '?'.
  const char *text = static_cast<const char *>(data);
  if (size > 0x7FFFFFFF) return Fail(ERROR_INVALID_PARAMETER);
  const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, (int)size, nullptr, 0);
  if (units <= 0) return Fail(ERROR_INVALID_NAME);
  wchar_t *converted = static_cast<wchar_t *>(malloc(((size_t)units + 1) * sizeof(wchar_t)));
  if (!converted) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, (int)size, converted, units);
  // The system adds a terminator that the size leaves out when the unit after the data is a
  // NUL; that unit stands for the byte after the caller's data, which the ANSI call looked at.
  converted[units] = text[size] == '\0' ? L'\0' : L'.';
  const LONG code = RegSetValueExW(Native(key), wide.text, 0, type,
                                   reinterpret_cast<const BYTE *>(converted),
                                   (DWORD)units * sizeof(wchar_t));
  free(converted);
  return Result(code);
}

int PlatRegDeleteValue(PLATHKEY key, const char *name) {
  WIDENAME wide;
  if (!Widen(name, &wide)) return 0;
  return Result(RegDeleteValueW(Native(key), wide.text));
}

int PlatRegDeleteKey(PLATHKEY parent, const char *path) {
  // An empty path would name parent itself, which the interface never deletes.
  if (!path || !path[0] || !ComponentsFit(path)) return Fail(ERROR_INVALID_PARAMETER);
  WIDENAME wide;
  if (!Widen(path, &wide)) return 0;
  return Result(DeleteTree(Native(parent), wide.text));
}

int PlatRegFlushKey(PLATHKEY key) { return Result(RegFlushKey(Native(key))); }

int PlatRegEnumKey(PLATHKEY key, uint32_t index, char *name, uint32_t *nameSize) {
  if (!name || !nameSize) return Fail(ERROR_INVALID_PARAMETER);
  wchar_t found[kKeyNameUnits];
  DWORD units = kKeyNameUnits;
  if (!Result(RegEnumKeyExW(Native(key), index, found, &units, nullptr, nullptr, nullptr,
                            nullptr))) {
    return 0;
  }
  char utf8[kKeyNameUnits * 3 + 1];
  if (!PlatUtf8FromWide(found, (int)units, utf8, sizeof utf8)) return 0;
  const uint32_t length = (uint32_t)strlen(utf8);
  if (length >= *nameSize) {
    *nameSize = length + 1;
    return Fail(ERROR_MORE_DATA);
  }
  memcpy(name, utf8, length + 1);
  *nameSize = length;
  return 1;
}

int PlatRegEnumValue(PLATHKEY key, uint32_t index, char *name, uint32_t *nameSize, uint32_t *type,
                     void *data, uint32_t *dataSize) {
  if (type) *type = REG_NONE;
  if (!name || !nameSize || (data && !dataSize)) return Fail(ERROR_INVALID_PARAMETER);
  wchar_t *found = static_cast<wchar_t *>(malloc(kValueNameUnits * sizeof(wchar_t)));
  char *utf8 = static_cast<char *>(malloc(kValueNameUnits * 3 + 1));
  BYTE *bytes = nullptr;
  if (!found || !utf8) {
    free(found);
    free(utf8);
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  // First the name, type and size alone, so that a name too long for the caller touches no data.
  DWORD units = kValueNameUnits, kind = REG_NONE, needed = 0;
  LONG code = RegEnumValueW(Native(key), index, found, &units, nullptr, &kind, nullptr, &needed);
  // Then the data, with the name again, when the caller wants it or a text's UTF-8 size: both
  // come from the same value even if the key changed in between.
  DWORD length = needed;
  const bool read = code == ERROR_SUCCESS && (data || (dataSize && IsText(kind)));
  for (int attempt = 0; read && attempt < kReadAttempts; ++attempt) {
    bytes = static_cast<BYTE *>(malloc(needed + sizeof(wchar_t)));
    if (!bytes) {
      code = ERROR_NOT_ENOUGH_MEMORY;
      break;
    }
    units = kValueNameUnits;
    length = needed;
    code = RegEnumValueW(Native(key), index, found, &units, nullptr, &kind, bytes, &length);
    if (code != ERROR_MORE_DATA) break;
    free(bytes);
    bytes = nullptr;
    needed = length;  // it grew in between
  }
  uint32_t nameLength = 0, dataNeeded = bytes ? CallerSize(kind, bytes, length) : needed;
  if (code == ERROR_SUCCESS) {
    if (!PlatUtf8FromWide(found, (int)units, utf8, kValueNameUnits * 3 + 1)) {
      code = (LONG)GetLastError();
    } else {
      nameLength = (uint32_t)strlen(utf8);
      if (nameLength >= *nameSize || (data && dataNeeded > *dataSize)) code = ERROR_MORE_DATA;
    }
  }
  if (code == ERROR_SUCCESS) {
    memcpy(name, utf8, nameLength + 1);
    *nameSize = nameLength;
    if (data) CopyToCaller(kind, bytes, length, data, *dataSize);
  } else if (code == ERROR_MORE_DATA) {
    *nameSize = nameLength + 1;
  }
  if (code == ERROR_SUCCESS || code == ERROR_MORE_DATA) {
    if (type) *type = kind;
    if (dataSize) *dataSize = dataNeeded;
  }
  free(bytes);
  free(found);
  free(utf8);
  return Result(code);
}

int PlatRegHivePath(PLATHKEY root, char *buffer, uint32_t size) {
  (void)root;
  if (buffer && size > 0) buffer[0] = '\0';
  return Fail(ERROR_CALL_NOT_IMPLEMENTED);
}
