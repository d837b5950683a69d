// What the registry tests of both backends share: a key handle closed at the end of its scope,
// and whole values and name lists read through the interface.
#pragma once
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "platform/PlatError.h"
#include "platform/PlatRegistry.h"

// Opens (creating) a key and closes it at the end of the scope.
struct Key {
  Key() = default;
  Key(const Key &) = delete;
  Key &operator=(const Key &) = delete;
  PLATHKEY handle = nullptr;
  ~Key() {
    if (handle) PlatRegCloseKey(handle);
  }
};

inline bool Create(PLATHKEY root, const char *path, Key *key) {
  return PlatRegCreateKey(root, path, &key->handle) == 1;
}

inline bool Open(PLATHKEY root, const char *path, Key *key, uint32_t access = KEY_READ) {
  return PlatRegOpenKey(root, path, access, &key->handle) == 1;
}

inline void SetText(PLATHKEY key, const char *name, const char *text) {
  ASSERT_EQ(PlatRegSetValue(key, name, REG_SZ, text, (uint32_t)strlen(text) + 1), 1)
      << PlatGetLastError();
}

// The value's type and bytes, or the error code with the type -1.
struct Read {
  uint32_t type;
  std::string bytes;
  uint32_t error;
};

inline Read ReadValue(PLATHKEY key, const char *name) {
  uint32_t type = 99, size = 0;
  if (!PlatRegQueryValue(key, name, &type, nullptr, &size)) {
    return {0xFFFFFFFF, "", PlatGetLastError()};
  }
  std::string bytes(size, '\0');
  uint32_t got = size;
  if (!PlatRegQueryValue(key, name, &type, bytes.data(), &got)) {
    return {0xFFFFFFFF, "", PlatGetLastError()};
  }
  bytes.resize(got);
  return {type, bytes, 0};
}

inline std::vector<std::string> SubkeyNames(PLATHKEY key) {
  std::vector<std::string> names;
  for (uint32_t i = 0;; ++i) {
    char name[PLAT_REG_MAX_KEY_NAME + 1];
    uint32_t size = sizeof name;
    if (!PlatRegEnumKey(key, i, name, &size)) {
      EXPECT_EQ(PlatGetLastError(), ERROR_NO_MORE_ITEMS);
      break;
    }
    EXPECT_EQ(size, strlen(name));
    names.push_back(name);
  }
  return names;
}

inline std::vector<std::string> ValueNames(PLATHKEY key) {
  std::vector<std::string> names;
  for (uint32_t i = 0;; ++i) {
    char name[256];
    uint32_t size = sizeof name;
    if (!PlatRegEnumValue(key, i, name, &size, nullptr, nullptr, nullptr)) {
      EXPECT_EQ(PlatGetLastError(), ERROR_NO_MORE_ITEMS);
      break;
    }
    names.push_back(name);
  }
  return names;
}
