// Error codes as log text: the message source's text without its line break, the numeric
// fallback for codes without a text, and the last error's text.
#include "stager/ErrorText.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "kiln/err/KErr.h"
#include "kiln/util/KStr.h"
#include "platform/PlatError.h"

namespace {

TEST(ErrorTextTest, ATextLosesTheLineBreakItsSourceEndsItWith) {
  for (uint32_t code : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_BADDB}) {
    char source[256];
    ASSERT_EQ(KErrCodeText(code, source, sizeof source), 1) << code;
    std::string full = source;
    ASSERT_GE(full.size(), 3u) << code;
    ASSERT_EQ(full.substr(full.size() - 2), "\r\n") << code;
    EXPECT_EQ(std::string(ErrorCodeText(code)), full.substr(0, full.size() - 2)) << code;
  }
}

TEST(ErrorTextTest, ACodeWithoutATextShowsItsNumber) {
  struct Case {
    uint32_t code;
    const char *text;
  } cases[] = {
      {0x8510FFFF, "error 0x8510ffff"},  // Kiln's facility, no such message
      {0x2000ABCD, "error 0x2000abcd"},
      {54321, "error 0x0000d431"},
  };
  for (const Case &c : cases) {
    char source[256];
    ASSERT_EQ(KErrCodeText(c.code, source, sizeof source), 0) << c.text;
    EXPECT_STREQ(ErrorCodeText(c.code), c.text);
  }
}

TEST(ErrorTextTest, TheLastErrorIsTheCallingThreadsCode) {
  const std::string denied = ErrorCodeText(ERROR_ACCESS_DENIED);
  KErrSetCode(ERROR_ACCESS_DENIED);
  EXPECT_EQ(std::string(LastErrorText()), denied);
  KErrSetCode(0x8510FFFF);
  EXPECT_STREQ(LastErrorText(), "error 0x8510ffff");
}

TEST(ErrorTextTest, OnlyTheTrailingBreaksAreStripped) {
  struct Case {
    const char *text;
    const char *stripped;
  } cases[] = {
      {"text\r\n", "text"},   {"text\n\r\n\r", "text"}, {"a\r\nb", "a\r\nb"},
      {"text \r\n", "text "}, {"\r\n", ""},             {"", ""},
  };
  for (const Case &c : cases) {
    char text[32];
    memset(text, '#', sizeof text);
    KStrCopyBounded(text, c.text, sizeof text);
    StripTrailingNewlines(text);
    EXPECT_STREQ(text, c.stripped) << c.text;
    // Every break that went became a NUL in its place.
    for (size_t i = strlen(c.stripped); i < strlen(c.text); ++i) EXPECT_EQ(text[i], '\0') << i;
  }
  StripTrailingNewlines(nullptr);
}

}  // namespace
