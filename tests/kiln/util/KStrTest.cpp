// Bounded string functions: every result is cut to its destination and terminated.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "kiln/util/KStr.h"

namespace {

// A destination with guard bytes behind it: a write past the bound shows as a changed guard.
struct Guarded {
  char bytes[32];
  // The filler makes every write visible, a lone terminator included. No source string in these
  // tests contains '#'.
  Guarded() { memset(bytes, '#', sizeof bytes); }
  // Pass the size that was given to the function under test: bytes from that index to the end must
  // still be '#'. With 0 the whole buffer must be untouched. With 32 or more the loop never runs
  // and the result is true, so the check means something only for sizes below 32.
  bool GuardIntact(uint32_t from) const {
    for (uint32_t i = from; i < sizeof bytes; ++i) {
      if (bytes[i] != '#') return false;
    }
    return true;
  }
};

}  // namespace

TEST(KStr, CopyBounded) {
  // The size counts the terminator: "hello" needs 6, and at 5 only "hell" is stored. The expected
  // return is the number of characters stored, not the source's length.
  struct Case {
    const char *source;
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

// A cut backs off to the start of a UTF-8 character that it would split, and only then: ASCII
// and bytes that are not a whole, well-formed sequence are cut where they fall.
TEST(KStr, CutNeverSplitsUtf8) {
  // As size includes the terminator, "ab\xE2\x82\xAC" at 5 has room for four bytes. Those would
  // end inside the three-byte character, so both of its bytes go and "ab" remains. In "ab\xE2\x82"
  // at 4 the source itself ends early, so there is no whole character to protect and \xE2 stays.
  struct Case {
    const char *what;
    const char *source;
    uint32_t size;
    const char *expected;
  } cases[] = {
      {"ASCII", "abcdef", 4, "abc"},
      {"2-byte before the cut", "ab\xD1\x82z", 5, "ab\xD1\x82"},
      {"2-byte split", "abc\xD1\x82", 5, "abc"},
      {"3-byte split after 1", "ab\xE2\x82\xAC", 4, "ab"},
      {"3-byte split after 2", "ab\xE2\x82\xAC", 5, "ab"},
      {"4-byte split after 3", "a\xF0\x9F\x98\x80", 5, "a"},
      {"4-byte split after 1", "a\xF0\x9F\x98\x80", 3, "a"},
      {"whole 4-byte fits", "a\xF0\x9F\x98\x80", 6, "a\xF0\x9F\x98\x80"},
      {"lone 0xE9 (an 8-bit text)", "caf\xE9s", 5, "caf\xE9"},
      {"0xE9 before ASCII", "ab\xE9xy", 4, "ab\xE9"},
      {"sequence cut by its own end", "ab\xE2\x82", 4, "ab\xE2"},
      {"overlong lead", "ab\xC0\x80", 4, "ab\xC0"},
      {"surrogate", "ab\xED\xA0\x80", 4, "ab\xED"},
      {"stray continuations", "a\x80\x80\x80\x80", 4, "a\x80\x80"},
  };
  for (const Case &c : cases) {
    Guarded copy;
    KStrCopyBounded(copy.bytes, c.source, c.size);
    EXPECT_STREQ(copy.bytes, c.expected) << c.what;
    EXPECT_TRUE(copy.GuardIntact(c.size)) << c.what;
    Guarded appended;
    KStrCopyBounded(appended.bytes, "[", 2);
    // The "[" already takes one byte, so one more in the size gives the source the same room as in
    // the plain copy, and the same expected text applies behind the bracket.
    KStrAppendBounded(appended.bytes, c.source, c.size + 1);
    EXPECT_EQ(std::string(appended.bytes), std::string("[") + c.expected) << c.what;
    Guarded formatted;
    // The return value counts what is left after backing off: "abc\xD1\x82" at 5 gives 3, although
    // four bytes would fit.
    EXPECT_EQ(KStrFormat(formatted.bytes, c.size, "%s", c.source), strlen(c.expected)) << c.what;
    EXPECT_STREQ(formatted.bytes, c.expected) << c.what;
    EXPECT_TRUE(formatted.GuardIntact(c.size)) << c.what;
  }
}

TEST(KStr, CopyBoundedSizeZeroWritesNothing) {
  Guarded out;
  EXPECT_EQ(KStrCopyBounded(out.bytes, "abc", 0), 0u);
  // Not even a terminator may be written, as there is no byte to hold it.
  EXPECT_TRUE(out.GuardIntact(0));
}

TEST(KStr, CopyUnbounded) {
  char out[8];
  // Seven characters and the terminator fill the array exactly; without a bound, a longer literal
  // here would overrun it.
  EXPECT_EQ(KStrCopyBounded(out, "seven77", KSTR_UNBOUNDED), 7u);
  EXPECT_STREQ(out, "seven77");
}

TEST(KStr, AppendBounded) {
  // The size is that of the whole destination, not the room left in it: "ab" in 5 bytes leaves
  // room for two more characters, so "cdef" adds "cd". "abcd" already fills its 5 bytes and gains
  // nothing.
  struct Case {
    const char *start;
    const char *source;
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
    strcpy(out.bytes, c.start);
    KStrAppendBounded(out.bytes, c.source, c.size);
    EXPECT_STREQ(out.bytes, c.expected) << c.start << "+" << c.source;
    EXPECT_TRUE(out.GuardIntact(c.size));
  }
}

TEST(KStr, AppendTerminatesAnUnterminatedDestinationFirst) {
  Guarded out;
  memset(out.bytes, 'x', 8);  // no terminator within the first 8 bytes
  // The last byte inside the bound becomes the terminator, which leaves seven 'x' and no room for
  // the tail. The result is the length of the whole string, not the number of characters added.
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
  // Two characters present and four added give 6. The unbounded value names no real last byte, so
  // there is none to put a terminator in.
  EXPECT_EQ(KStrAppendBounded(out, "cdef", KSTR_UNBOUNDED), 6u);
  EXPECT_STREQ(out, "abcdef");
}

TEST(KStr, FindCharFirstAndLast) {
  const char *text = "a\\b\\c";
  EXPECT_EQ(KStrFindChar(text, '\\'), text + 1);
  EXPECT_EQ(KStrFindLastChar(text, '\\'), text + 3);
  EXPECT_EQ(KStrFindChar(text, 'z'), nullptr);
  EXPECT_EQ(KStrFindLastChar(text, 'z'), nullptr);
  // Unlike strchr and strrchr, which return the terminator's address for '\0', both searches treat
  // it as not found.
  EXPECT_EQ(KStrFindChar(text, '\0'), nullptr);
  EXPECT_EQ(KStrFindLastChar(text, '\0'), nullptr);
  EXPECT_EQ(KStrLength(text), 5u);
  EXPECT_EQ(KStrLength(""), 0u);
}

TEST(KStr, CompareNoCase) {
  // Comparison stops after count characters, so "abc" and "abd" are equal at 2 and differ at 3. It
  // also stops where a string ends: "ab" sorts before "abc" although the count is 5.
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
    // Reduces the result to -1, 0 or 1, since only its sign is checked, not its magnitude.
    EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.a << " vs " << c.b;
  }
}

TEST(KStr, FormatBounded) {
  Guarded out;
  // The full text "error-12345" has 11 characters and 7 fit. The count stored is returned, where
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
