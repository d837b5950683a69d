// A value under the game's Archives key stored with any type and bytes, as a hand-edited or
// damaged registry holds it, for the tests of what the stager takes from there.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "platform/PlatRegistry.h"

inline void SetRawSource(const char *name, uint32_t type, const std::string &bytes) {
  PLATHKEY key;
  ASSERT_EQ(PlatRegCreateKey(HKEY_LOCAL_MACHINE, "Software\\Quenlin Entertainment\\Archives", &key),
            1);
  EXPECT_EQ(PlatRegSetValue(key, name, type, bytes.data(), (uint32_t)bytes.size()), 1) << name;
  PlatRegCloseKey(key);
}

// text with its terminator, as a string value stores it.
inline std::string Z(const std::string &text) {
  return text + std::string(1, '\0');
}
