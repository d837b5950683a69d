// A registry value read with RegQueryValueExW (WideRegistryValue.h). This file alone sees
// <windows.h> among the registry's users: its roots share their names with PlatRegistry.h's.
#include "tests/support/win32/WideRegistryValue.h"

#include "platform/win32/PlatWindows.h"

std::wstring WideRegistryValue(bool machine, const wchar_t *path, const wchar_t *name,
                               uint32_t *type) {
  *type = 0;
  HKEY key = nullptr;
  if (RegOpenKeyExW(machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, path, 0, KEY_READ, &key) !=
      ERROR_SUCCESS) {
    return L"<none>";
  }
  DWORD kind = 0, size = 0;
  std::wstring value = L"<none>";
  if (RegQueryValueExW(key, name, nullptr, &kind, nullptr, &size) == ERROR_SUCCESS) {
    std::wstring units(size / sizeof(wchar_t) + 1, L'\0');
    DWORD got = size;
    if (RegQueryValueExW(key, name, nullptr, &kind, reinterpret_cast<BYTE *>(&units[0]), &got) ==
        ERROR_SUCCESS) {
      units.resize(got / sizeof(wchar_t));
      value = units;
      *type = kind;
    }
  }
  RegCloseKey(key);
  return value;
}
