// The tokenizer: words between separators, quoted stretches when the separators hold a quote,
// and words cut to their buffer without spilling into the next one.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "kiln/util/KStr.h"

namespace {

// The stager script's word separators: no quote among them.
constexpr char kPlain[] = " \t\r\n\x1a";
// A set with the quote, which turns quoting on.
constexpr char kQuoting[] = " \"";

// What one call gives: the word, whether it consumed a quote, and the text left at the cursor.
struct Step {
  const char *word;
  int quoted;
  const char *rest;
};

struct Case {
  const char *text;
  const char *separators;
  std::vector<Step> steps;
};

void RunSteps(const Case &c) {
  const char *cursor = c.text;
  for (size_t i = 0; i < c.steps.size(); ++i) {
    const Step &step = c.steps[i];
    char word[64];
    memset(word, '#', sizeof word);
    int quoted = -1;
    uint32_t stored = KStrNextWord(&cursor, word, sizeof word, c.separators, &quoted);
    SCOPED_TRACE(testing::Message() << "text [" << c.text << "] call " << i);
    EXPECT_STREQ(word, step.word);
    EXPECT_EQ(stored, strlen(step.word));
    EXPECT_EQ(quoted, step.quoted);
    EXPECT_STREQ(cursor, step.rest);
  }
}

}  // namespace

TEST(KStrNextWord, PlainSeparators) {
  const Case cases[] = {
      // Leading separators are skipped; only the one separator that ends a word is consumed.
      {" \t Delete  foo.txt\r\n", kPlain,
       {{"Delete", 0, " foo.txt\r\n"}, {"foo.txt", 0, "\n"}, {"", 0, ""}, {"", 0, ""}}},
      // Any run of Ctrl-Z, CR and LF separates as blanks do.
      {"a\x1a\x1a" "b\rc", kPlain, {{"a", 0, "\x1a" "b\rc"}, {"b", 0, "c"}, {"c", 0, ""}}},
      // Without the quote among the separators a quote is an ordinary character.
      {"\"my file\" x", kPlain, {{"\"my", 0, "file\" x"}, {"file\"", 0, "x"}, {"x", 0, ""}}},
      {";remark", kPlain, {{";remark", 0, ""}}},
      {"", kPlain, {{"", 0, ""}}},
      // Separators that are not in the set are word characters.
      {"a,b c", ",", {{"a", 0, "b c"}, {"b c", 0, ""}}},
      {"a b", "", {{"a b", 0, ""}}},
  };
  for (const Case &c : cases) RunSteps(c);
}

TEST(KStrNextWord, QuotedWords) {
  const Case cases[] = {
      // A quoted stretch keeps its blanks; the closing quote ends the word.
      {"\"a b\" c", kQuoting, {{"a b", 1, " c"}, {"c", 0, ""}}},
      // A quote right behind a word is left for the next call, which opens a quoted word with it.
      {"ab\"cd\"", kQuoting, {{"ab", 0, "\"cd\""}, {"cd", 1, ""}}},
      // The closing quote ends the word even with no separator behind it.
      {"\"ab\"cd", kQuoting, {{"ab", 1, "cd"}, {"cd", 0, ""}}},
      // Two quotes make an empty word that is told apart from the text's end by the flag.
      {"\"\" x", kQuoting, {{"", 1, " x"}, {"x", 0, ""}}},
      // An unclosed quote runs to the end of the text.
      {"  \"abc d", kQuoting, {{"abc d", 1, ""}}},
      {"a \"", kQuoting, {{"a", 0, "\""}, {"", 1, ""}}},
  };
  for (const Case &c : cases) RunSteps(c);
}

TEST(KStrNextWord, OverlongWordIsCutAndSkipped) {
  struct Bound {
    uint32_t size;
    const char *word;
  } bounds[] = {{4, "abc"}, {7, "abcdef"}, {8, "abcdef"}, {1, ""}};
  for (const Bound &b : bounds) {
    const char *cursor = "abcdef ghi";
    char word[16];
    memset(word, '#', sizeof word);
    EXPECT_EQ(KStrNextWord(&cursor, word, b.size, kPlain, nullptr), strlen(b.word)) << b.size;
    EXPECT_STREQ(word, b.word) << b.size;
    for (uint32_t i = b.size; i < sizeof word; ++i) EXPECT_EQ(word[i], '#') << b.size;
    // The dropped characters were consumed: the next call starts at the next word.
    EXPECT_STREQ(cursor, "ghi") << b.size;
  }

  // A quoted word is cut in the same way and still ends at its closing quote.
  const char *cursor = "\"abc def\" g";
  char word[4];
  int quoted = 0;
  EXPECT_EQ(KStrNextWord(&cursor, word, sizeof word, kQuoting, &quoted), 3u);
  EXPECT_STREQ(word, "abc");
  EXPECT_EQ(quoted, 1);
  EXPECT_STREQ(cursor, " g");
}

TEST(KStrNextWord, SizeZeroWritesNothing) {
  const char *cursor = "abc def";
  char word[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(KStrNextWord(&cursor, word, 0, kPlain, nullptr), 0u);
  EXPECT_EQ(word[0], '#');
  EXPECT_STREQ(cursor, "def");
}

TEST(KStrNextWord, MissingTextIsEmpty) {
  char word[8] = "xyz";
  int quoted = -1;
  EXPECT_EQ(KStrNextWord(nullptr, word, sizeof word, kPlain, &quoted), 0u);
  EXPECT_STREQ(word, "");
  EXPECT_EQ(quoted, 0);

  const char *cursor = nullptr;
  strcpy(word, "xyz");
  EXPECT_EQ(KStrNextWord(&cursor, word, sizeof word, kPlain, nullptr), 0u);
  EXPECT_STREQ(word, "");
  EXPECT_EQ(cursor, nullptr);

  // No separator set: the whole text is one word.
  cursor = "a b";
  EXPECT_EQ(KStrNextWord(&cursor, word, sizeof word, nullptr, nullptr), 3u);
  EXPECT_STREQ(word, "a b");
}
