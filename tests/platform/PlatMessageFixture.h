// What the message tests of both backends share: the flags by short names, a lookup into a
// fresh buffer, and the flags and languages every build refuses.
#pragma once
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "platform/PlatError.h"
#include "platform/PlatMessage.h"
#include "platform/PlatResource.h"

const uint32_t kIgnore = PLAT_FORMAT_MESSAGE_IGNORE_INSERTS;
const uint32_t kModule = PLAT_FORMAT_MESSAGE_FROM_HMODULE;
const uint32_t kSystem = PLAT_FORMAT_MESSAGE_FROM_SYSTEM;

// A message id and its text.
struct MESSAGE {
  uint32_t id;
  std::string text;
};

// The text of id from the program's own module into a buffer of size bytes, which must hold
// exactly what the result says it stored; the result goes to *stored when it is asked for.
inline std::string Format(uint32_t flags, uint32_t id, uint32_t language = PLAT_LANG_DEFAULT,
                          uint32_t size = 256, uint32_t *stored = nullptr) {
  std::vector<char> buffer(size + 1, 'x');
  buffer[size] = 0;
  uint32_t length = PlatMessageFormat(flags, nullptr, id, language, buffer.data(), size);
  if (stored != nullptr) *stored = length;
  EXPECT_EQ(length, strlen(buffer.data()));
  return buffer.data();
}

// Every flag and language the lookup does not serve fails with 87 and an empty buffer, even
// for id, a message the table has.
inline void ExpectFlagsRejected(uint32_t id) {
  const struct {
    const char *what;
    uint32_t flags;
    uint32_t language;
  } cases[] = {
      {"no source", 0, 0},
      {"inserts flag alone", kIgnore, 0},
      {"allocate-buffer flag", kModule | kIgnore | 0x100, 0},
      {"from-string flag", kModule | kIgnore | 0x400, 0},
      {"argument-array flag", kModule | kIgnore | 0x2000, 0},
      {"a line width", kModule | kIgnore | 0x4F, 0},
      {"a language id above 16 bits", kModule | kIgnore, 0x10409},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    PlatSetLastError(0);
    EXPECT_EQ(Format(c.flags, id, c.language), "");
    EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_PARAMETER);
  }
}
