// A registry value read with the system's wide call, as another program on the machine reads
// it: the UTF-16 units stored, so that a test sees what the backend's conversion put there.
#pragma once
#include <stdint.h>

#include <string>

// The value name of the key at path below HKEY_LOCAL_MACHINE (machine) or HKEY_CURRENT_USER
// (both as this process sees them, overrides included); *type gets its type. "<none>" (in
// units) when the key or value cannot be read.
std::wstring WideRegistryValue(bool machine, const wchar_t *path, const wchar_t *name,
                               uint32_t *type);
