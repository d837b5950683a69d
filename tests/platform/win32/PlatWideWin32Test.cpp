// Names at the Windows backend's edge: UTF-8 inside, UTF-16 for the system, bytes that are not
// UTF-8 refused, the long form only where a full path needs it, and no cut inside a character.
#include <gtest/gtest.h>

#include <string>

#include "platform/PlatError.h"
#include "platform/win32/PlatWideInternal.h"

TEST(PlatWideWin32, Utf8AndWideConvertBothWays) {
  // The third is Cyrillic; the last is a character outside the first plane (a surrogate pair).
  const char *texts[] = {"", "C:\\Games\\Vorgath", "C:\\\xD1\x82\xD0\xB5\xD1\x81\xD1\x82",
                         "\xF0\x9F\x8E\xAE.txt"};
  for (const char *text : texts) {
    wchar_t wide[64];
    ASSERT_TRUE(PlatWideFromUtf8(text, wide, 64)) << text;
    char back[64];
    ASSERT_TRUE(PlatUtf8FromWide(wide, -1, back, sizeof back)) << text;
    EXPECT_EQ(std::string(back), text);
  }
  wchar_t wide[8];
  ASSERT_TRUE(PlatWideFromUtf8("\xD1\x82", wide, 8));
  EXPECT_EQ(wide[0], (wchar_t)0x0442);
  EXPECT_EQ(wide[1], L'\0');
}

TEST(PlatWideWin32, BytesThatAreNotUtf8AreAnInvalidName) {
  // A lone continuation byte, a cut sequence, an over-long form, a code page 1252 letter.
  for (const char *text : {"a\x80z", "a\xD1", "\xC0\xAF", "caf\xE9"}) {
    wchar_t wide[16];
    EXPECT_FALSE(PlatWideFromUtf8(text, wide, 16)) << text;
    EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_NAME) << text;
    WIDEPATH path;
    EXPECT_FALSE(PlatWidePathFromUtf8(text, &path)) << text;
    EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_NAME) << text;
  }
  wchar_t small[4];
  EXPECT_FALSE(PlatWideFromUtf8("abcd", small, 4));
  EXPECT_EQ(PlatGetLastError(), ERROR_FILENAME_EXCED_RANGE);
}

TEST(PlatWideWin32, OnlyALongFullPathGetsTheLongForm) {
  const std::string longName(300, 'x');
  struct CASE {
    std::string path;
    std::wstring expected;
  };
  const std::wstring wideLong(300, L'x');
  const CASE cases[] = {
      {"C:/Games/a.txt", L"C:\\Games\\a.txt"},
      {"C:\\" + longName, L"\\\\?\\C:\\" + wideLong},
      {"\\\\server\\share\\" + longName, L"\\\\?\\UNC\\server\\share\\" + wideLong},
      // Relative, or with components the long form would take literally: as they are.
      {"Data\\" + longName, L"Data\\" + wideLong},
      {"C:\\a\\..\\" + longName, L"C:\\a\\..\\" + wideLong},
      {"\\\\?\\C:\\" + longName, L"\\\\?\\C:\\" + wideLong},
  };
  for (const CASE &entry : cases) {
    WIDEPATH path;
    ASSERT_TRUE(PlatWidePathFromUtf8(entry.path.c_str(), &path)) << entry.path;
    EXPECT_TRUE(std::wstring(path.text) == entry.expected) << entry.path;
    PlatWidePathStripLongForm(path.text);
    std::wstring plain = entry.expected;
    if (plain.rfind(L"\\\\?\\UNC\\", 0) == 0) plain = L"\\" + plain.substr(7);
    else if (plain.rfind(L"\\\\?\\", 0) == 0) plain = plain.substr(4);
    EXPECT_TRUE(std::wstring(path.text) == plain) << entry.path;
  }
}

TEST(PlatWideWin32, ATextCutForShowingEndsOnAWholeCharacter) {
  // Three two-byte letters in a buffer of six bytes: two letters and the terminator fit.
  const wchar_t text[] = {0x0442, 0x0435, 0x0441, 0};
  char out[6];
  EXPECT_EQ(PlatUtf8FromWideCut(text, -1, out, sizeof out), 4u);
  EXPECT_EQ(std::string(out), "\xD1\x82\xD0\xB5");
  // A surrogate pair is four bytes: it goes whole or not at all.
  const wchar_t pair[] = {L'a', 0xD83C, 0xDFAE, 0};
  char four[5];
  EXPECT_EQ(PlatUtf8FromWideCut(pair, -1, four, sizeof four), 1u);
  EXPECT_EQ(std::string(four), "a");
  char room[6];
  EXPECT_FALSE(PlatUtf8FromWide(pair, -1, room, 5));
  EXPECT_EQ(PlatGetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(room[0], '\0');
}
