// The registry on Windows: the system's own, through advapi32. A PLATHKEY is the HKEY itself and
// the two roots are the system's predefined keys, so every call is the matching registry call
// with its code passed on as the last error. What the system does not do the way the interface
// promises is done here and nowhere else: a deletion takes the key's subtree with it (the system
// deletes only keys without subkeys), an enumerated name is read into room of our own first so
// that a small buffer learns the size it needs (the system leaves the size alone), and the
// arguments the interface refuses are refused before the system sees them.
#include "platform/PlatRegistry.h"

#include <stdlib.h>
#include <string.h>

#include "platform/PlatError.h"

// <windows.h> defines the two roots again, as HKEYs of the same values.
#undef HKEY_CURRENT_USER
#undef HKEY_LOCAL_MACHINE
#include "platform/win32/PlatWindows.h"

namespace {

// A name of PLAT_REG_MAX_KEY_NAME (or PLAT_REG_MAX_VALUE_NAME) characters takes up to two bytes
// a character in a double-byte code page.
constexpr DWORD kKeyNameRoom = 2 * PLAT_REG_MAX_KEY_NAME + 1;
constexpr DWORD kValueNameRoom = 2 * PLAT_REG_MAX_VALUE_NAME + 1;

HKEY Native(PLATHKEY key) { return reinterpret_cast<HKEY>(key); }

int Fail(DWORD code) {
  PlatSetLastError(code);
  return 0;
}

// The result of a registry call: its code is the last error of a failure.
int Result(LONG code) { return code == ERROR_SUCCESS ? 1 : Fail((DWORD)code); }

// Whether every component of path (which may be null) is within the key name limit, which the
// system does not hold to on every version.
bool ComponentsFit(const char *path) {
  if (!path) return true;
  uint32_t run = 0;
  for (const char *p = path; *p; ++p) {
    run = *p == '\\' ? 0 : run + 1;
    if (run > PLAT_REG_MAX_KEY_NAME) return false;
  }
  return true;
}

// Deletes the key at path below parent after every key below it, deepest first. Subkeys are
// always taken at index 0, since each deletion moves the next one there; a subkey that another
// process deleted meanwhile is as good as deleted here.
LONG DeleteTree(HKEY parent, const char *path) {
  HKEY key = nullptr;
  LONG code = RegOpenKeyExA(parent, path, 0, KEY_READ, &key);
  if (code != ERROR_SUCCESS) return code;
  char name[kKeyNameRoom];
  for (;;) {
    DWORD length = sizeof name;
    code = RegEnumKeyExA(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (code != ERROR_SUCCESS) break;
    code = DeleteTree(key, name);
    if (code != ERROR_SUCCESS && code != ERROR_FILE_NOT_FOUND) break;
  }
  RegCloseKey(key);
  if (code != ERROR_NO_MORE_ITEMS) return code;
  return RegDeleteKeyA(parent, path);
}

}  // namespace

int PlatRegOpenKey(PLATHKEY parent, const char *path, uint32_t access, PLATHKEY *result) {
  if (result) *result = nullptr;
  const bool known = access == KEY_READ || access == KEY_WRITE || access == (KEY_READ | KEY_WRITE);
  if (!result || !known || !ComponentsFit(path)) return Fail(ERROR_INVALID_PARAMETER);
  // Every handle of the interface may read, so a writing one asks for reading too.
  HKEY key = nullptr;
  if (!Result(RegOpenKeyExA(Native(parent), path, 0, access | KEY_READ, &key))) return 0;
  *result = reinterpret_cast<PLATHKEY>(key);
  return 1;
}

int PlatRegCreateKey(PLATHKEY parent, const char *path, PLATHKEY *result) {
  if (result) *result = nullptr;
  if (!result || !ComponentsFit(path)) return Fail(ERROR_INVALID_PARAMETER);
  HKEY key = nullptr;
  // The system takes no null path here; an empty one opens parent anew, as the interface says.
  if (!Result(RegCreateKeyExA(Native(parent), path ? path : "", 0, nullptr,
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
  DWORD kind = REG_NONE, length = size ? *size : 0;
  const LONG code = RegQueryValueExA(Native(key), name, nullptr, &kind,
                                     static_cast<BYTE *>(data), size ? &length : nullptr);
  if (code == ERROR_SUCCESS || code == ERROR_MORE_DATA) {
    if (type) *type = kind;
    if (size) *size = length;
  }
  return Result(code);
}

int PlatRegSetValue(PLATHKEY key, const char *name, uint32_t type, const void *data,
                    uint32_t size) {
  if (!data && size > 0) return Fail(ERROR_INVALID_PARAMETER);
  return Result(RegSetValueExA(Native(key), name, 0, type, static_cast<const BYTE *>(data), size));
}

int PlatRegDeleteValue(PLATHKEY key, const char *name) {
  return Result(RegDeleteValueA(Native(key), name));
}

int PlatRegDeleteKey(PLATHKEY parent, const char *path) {
  // An empty path would name parent itself, which the interface never deletes.
  if (!path || !path[0] || !ComponentsFit(path)) return Fail(ERROR_INVALID_PARAMETER);
  return Result(DeleteTree(Native(parent), path));
}

int PlatRegFlushKey(PLATHKEY key) { return Result(RegFlushKey(Native(key))); }

int PlatRegEnumKey(PLATHKEY key, uint32_t index, char *name, uint32_t *nameSize) {
  if (!name || !nameSize) return Fail(ERROR_INVALID_PARAMETER);
  char found[kKeyNameRoom];
  DWORD length = sizeof found;
  if (!Result(RegEnumKeyExA(Native(key), index, found, &length, nullptr, nullptr, nullptr,
                            nullptr))) {
    return 0;
  }
  if (length >= *nameSize) {
    *nameSize = length + 1;
    return Fail(ERROR_MORE_DATA);
  }
  memcpy(name, found, length + 1);
  *nameSize = length;
  return 1;
}

int PlatRegEnumValue(PLATHKEY key, uint32_t index, char *name, uint32_t *nameSize, uint32_t *type,
                     void *data, uint32_t *dataSize) {
  if (type) *type = REG_NONE;
  if (!name || !nameSize || (data && !dataSize)) return Fail(ERROR_INVALID_PARAMETER);
  char *found = static_cast<char *>(malloc(kValueNameRoom));
  if (!found) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  // First the name, type and size alone, so that a name too long for the caller touches no data.
  DWORD length = kValueNameRoom, kind = REG_NONE, needed = 0;
  LONG code = RegEnumValueA(Native(key), index, found, &length, nullptr, &kind, nullptr, &needed);
  DWORD nameLength = length;
  if (code == ERROR_SUCCESS && nameLength >= *nameSize) code = ERROR_MORE_DATA;
  if (code == ERROR_SUCCESS && data) {
    // Then the data, with the name again: both come from the same value even if the key changed
    // in between. The system leaves the name's length alone when the data does not fit.
    length = kValueNameRoom;
    needed = *dataSize;
    code = RegEnumValueA(Native(key), index, found, &length, nullptr, &kind,
                         static_cast<BYTE *>(data), &needed);
    if (code == ERROR_SUCCESS) nameLength = length;
    if (code == ERROR_SUCCESS && nameLength >= *nameSize) code = ERROR_MORE_DATA;
  }
  if (code == ERROR_SUCCESS) {
    memcpy(name, found, nameLength + 1);
    *nameSize = nameLength;
  } else if (code == ERROR_MORE_DATA) {
    *nameSize = nameLength + 1;
  }
  if (code == ERROR_SUCCESS || code == ERROR_MORE_DATA) {
    if (type) *type = kind;
    if (dataSize) *dataSize = needed;
  }
  free(found);
  return Result(code);
}

int PlatRegHivePath(PLATHKEY root, char *buffer, uint32_t size) {
  (void)root;
  if (buffer && size > 0) buffer[0] = '\0';
  return Fail(ERROR_CALL_NOT_IMPLEMENTED);
}
