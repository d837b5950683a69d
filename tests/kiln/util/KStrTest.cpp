// Bounded string functions: every result is cut to its destination and terminated.
#include <gtest/gtest.h>

#include <string.h>

#include "kiln/util/KStr.h"

namespace {

// A destination with guard bytes behind it: a write past the bound shows as a changed guard.
struct Guarded {
  char bytes[32];
  // The fill is non-zero and absent from the test strings, so an untouched byte differs from a
  // copied character and from a terminator. A fresh buffer is therefore not yet a C string.
  Guarded() { memset(bytes, '#', sizeof bytes); }
  // `from` is the size given to the tested function, so byte `from` is the first one it must leave
  // alone; 0 checks the whole array.
  bool GuardIntact(uint32_t from) const {
    for (uint32_t i = from; i < sizeof bytes; ++i) {
      if (bytes[i] != '#') return false;
    }
    return true;
  }
};

}  // namespace

TEST(KStr, CopyBounded) {
  struct Case {
    const char *source;
    // The size counts the terminator: "hello" fits whole in 6, while 5 leaves room for "hell". The
    // expected count leaves the terminator out.
    uint32_t size;
    const char *expected;
    uint32_t copied;
  } cases[] = {
      {"hello", 16, "hello", 5},
      {"hello", 6, "hello", 5},
      {"hello", 5, "hell", 4},
      {"hello", 1, "", 0},
      {"", 8, "", 0},
  };
  for (const Case &c : cases) {
    Guarded out;
    EXPECT_EQ(KStrCopyBounded(out.bytes, c.source, c.size), c.copied) << c.source << " " << c.size;
    EXPECT_STREQ(out.bytes, c.expected);
    EXPECT_TRUE(out.GuardIntact(c.size));
  }
}

TEST(KStr, CopyBoundedSizeZeroWritesNothing) {
  Guarded out;
  EXPECT_EQ(KStrCopyBounded(out.bytes, "abc", 0), 0u);
  EXPECT_TRUE(out.GuardIntact(0));
}

TEST(KStr, CopyUnbounded) {
  // Seven characters and the terminator fill the array exactly; with no bound given, the array
  // itself has to be large enough.
  char out[8];
  EXPECT_EQ(KStrCopyBounded(out, "seven77", KSTR_UNBOUNDED), 7u);
  EXPECT_STREQ(out, "seven77");
}

TEST(KStr, AppendBounded) {
  struct Case {
    const char *start;
    const char *source;
    // This is the size of the whole destination, not the room left: "ab" plus "cdef" in 5 bytes
    // gives four characters, "abcd".
    uint32_t size;
    const char *expected;
  } cases[] = {
      {"ab", "cd", 16, "abcd"},
      {"ab", "cdef", 5, "abcd"},
      {"abcd", "ef", 5, "abcd"},
      {"", "xyz", 3, "xy"},
      {"abc", "", 8, "abc"},
  };
  for (const Case &c : cases) {
    Guarded out;
    // Appending needs a terminated start. Each start fits within its size, so this copy leaves the
    // guard bytes unchanged.
    strcpy(out.bytes, c.start);
    KStrAppendBounded(out.bytes, c.source, c.size);
    EXPECT_STREQ(out.bytes, c.expected) << c.start << "+" << c.source;
    EXPECT_TRUE(out.GuardIntact(c.size));
  }
}

TEST(KStr, AppendTerminatesAnUnterminatedDestinationFirst) {
  Guarded out;
  memset(out.bytes, 'x', 8);  // no terminator within the first 8 bytes
  // The terminator replaces the last of the eight bytes, which leaves seven characters and no room
  // for "tail".
  EXPECT_EQ(KStrAppendBounded(out.bytes, "tail", 8), 7u);
  EXPECT_STREQ(out.bytes, "xxxxxxx");
  EXPECT_TRUE(out.GuardIntact(8));
}

TEST(KStr, AppendSizeZeroDoesNothing) {
  Guarded out;
  KStrAppendBounded(out.bytes, "abc", 0);
  EXPECT_TRUE(out.GuardIntact(0));
}

TEST(KStr, AppendUnboundedLeavesTheBufferEndAlone) {
  char out[16] = "ab";
  // The result is the total length, 2 + 4, not the number of characters added.
  EXPECT_EQ(KStrAppendBounded(out, "cdef", KSTR_UNBOUNDED), 6u);
  EXPECT_STREQ(out, "abcdef");
}

TEST(KStr, FindCharFirstAndLast) {
  const char *text = "a\\b\\c";
  EXPECT_EQ(KStrFindChar(text, '\\'), text + 1);
  EXPECT_EQ(KStrFindLastChar(text, '\\'), text + 3);
  EXPECT_EQ(KStrFindChar(text, 'z'), nullptr);
  EXPECT_EQ(KStrFindLastChar(text, 'z'), nullptr);
  // Unlike strchr, which would return the terminator's address, a search for '\0' finds nothing.
  EXPECT_EQ(KStrFindChar(text, '\0'), nullptr);
  EXPECT_EQ(KStrFindLastChar(text, '\0'), nullptr);
  EXPECT_EQ(KStrLength(text), 5u);
  EXPECT_EQ(KStrLength(""), 0u);
}

TEST(KStr, CompareNoCase) {
  struct Case {
    const char *a, *b;
    uint32_t count;
    int sign;
  } cases[] = {
      {"Stager.LST", "stager.lst", 100, 0},
      {"abc", "abd", 2, 0},
      {"abc", "abd", 3, -1},
      {"abd", "ABC", 3, 1},
      {"ab", "abc", 5, -1},
      {"anything", "else", 0, 0},
      {"[", "a", 1, -1},  // '[' lies between 'Z' and 'a': folding to lower case decides
  };
  for (const Case &c : cases) {
    int result = KStrCompareNoCase(c.a, c.b, c.count);
    // Only the sign is compared, so the function may return any magnitude.
    EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.a << " vs " << c.b;
  }
}

TEST(KStr, FormatBounded) {
  Guarded out;
  // The full text "error-12345" has 11 characters. The result is the stored length, 7, where
  // snprintf would return 11.
  EXPECT_EQ(KStrFormat(out.bytes, 8, "%s-%u", "error", 12345u), 7u);
  EXPECT_STREQ(out.bytes, "error-1");
  EXPECT_TRUE(out.GuardIntact(8));

  Guarded none;
  EXPECT_EQ(KStrFormat(none.bytes, 0, "%d", 1), 0u);
  EXPECT_TRUE(none.GuardIntact(0));

  char wide[32];
  EXPECT_EQ(KStrFormat(wide, KSTR_UNBOUNDED, "0x%08x", 0x8510006Cu), 10u);
  EXPECT_STREQ(wide, "0x8510006c");
}
