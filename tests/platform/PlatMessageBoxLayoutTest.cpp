// The message box's text layout with a fixed-width measure (one pixel per character, UTF-8
// continuation bytes free): line ends, tab stops, wrapping at blanks, broken words, the line
// limit, and the invariants that hold for any text.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "platform/PlatError.h"
#include "platform/posix/fltk/PlatMessageBoxLayout.h"

namespace {

// Lays out texts with a measure simple enough that every expected width can be counted by hand.
// Lay runs the layout, copies its lines into strings and frees it, so the tests compare plain
// values; Width measures a single line with the same tab stops and the same measure. Tables of
// texts pin down the single rules, and generated texts then check what must hold for any input.
// The last test covers refused arguments and freeing a layout more than once.
int32_t OnePerCharacter(const char *text, uint32_t length, void *) {
  int32_t width = 0;
  for (uint32_t i = 0; i < length; ++i) {
    if (((unsigned char)text[i] & 0xC0) != 0x80) ++width;
  }
  return width;
}

// Stops lie at 8, 16, 24 and so on, in pixels, which this measure makes the same as characters.
constexpr int32_t kTab = 8;

struct Laid {
  std::vector<std::string> lines;
  // Stays -1 when the layout fails, a width no test expects.
  int32_t width = -1;
  // Neither 0 nor 1 until a layout has succeeded, so a failed one cannot pass for a complete text.
  int truncated = -1;
};

// maxLines counts the lines after wrapping, not the line ends in the text.
Laid Lay(const char *text, int32_t maxWidth, uint32_t maxLines = 100) {
  PLATMBLAYOUT layout;
  Laid laid;
  if (!PlatMessageBoxLayout(text, maxWidth, kTab, maxLines, OnePerCharacter, nullptr, &layout)) {
    // Records the failure without leaving the test, as gtest's ASSERT macros cannot be used in a
    // function that returns a value.
    ADD_FAILURE() << "layout failed with " << PlatGetLastError();
    return laid;
  }
  for (uint32_t i = 0; i < layout.lineCount; ++i) {
    // A line is a start and a length within layout.text, so it has to be copied by its length, and
    // before the layout is freed below.
    laid.lines.push_back(std::string(layout.text + layout.lines[i].start, layout.lines[i].length));
  }
  laid.width = layout.width;
  laid.truncated = layout.truncated;
  PlatMessageBoxLayoutFree(&layout);
  return laid;
}

// Measures from the left edge, where tab stops are counted from. It must share kTab and the
// measure with Lay, or its widths could not be held against the limit given there.
int32_t Width(const std::string &line) {
  return PlatMessageBoxLineWidth(line.data(), (uint32_t)line.size(), kTab, OnePerCharacter,
                                 nullptr);
}

}  // namespace

TEST(PlatMessageBoxLayout, LinesWrapsAndBreaks) {
  struct Case {
    const char *what;
    const char *text;
    int32_t maxWidth;
    std::vector<std::string> lines;
    // The widest line as laid out, not the limit: "the quick" makes it 9 where 10 were allowed.
    int32_t width;
  } cases[] = {
      {"CR dropped", "one\r\ntwo\r\n\r\nthree", 40, {"one", "two", "", "three"}, 5},
      {"a lone CR is dropped too", "a\rb", 40, {"ab"}, 2},
      {"empty text", "", 40, {""}, 0},
      {"a final LF ends an empty line", "x\n", 40, {"x", ""}, 1},
      {"wrap at the last blank that fits", "the quick brown fox", 10, {"the quick", "brown fox"}, 9},
      {"a blank just past the fit", "abcde fghij", 5, {"abcde", "fghij"}, 5},
      {"a run of blanks goes with the break", "ab    cd", 4, {"ab", "cd"}, 2},
      {"a word longer than the line", "abcdefghij", 4, {"abcd", "efgh", "ij"}, 4},
      {"a short word, then a long one", "ab cdefghij", 4, {"ab", "cdef", "ghij"}, 4},
      {"indentation is kept", "  ab cd", 5, {"  ab", "cd"}, 4},
      {"indentation before a long word", "  abcdefgh", 4, {"  ab", "cdef", "gh"}, 4},
      {"trailing blanks do not widen the box", "abc   \t", 40, {"abc"}, 3},
      {"a tab is a blank to wrap at", "ab\tcd\tef", 12, {"ab\tcd", "ef"}, 10},
      {"a tab wider than the line still moves on", "\tx", 4, {"", "x"}, 1},
      {"UTF-8 characters stay whole", "\xC3\xA4\xC3\xB6\xC3\xBC", 2,
       {"\xC3\xA4\xC3\xB6", "\xC3\xBC"}, 2},
      {"each logical line wraps on its own", "aaa bbb\nccc ddd", 5, {"aaa", "bbb", "ccc", "ddd"}, 3},
  };
  for (const Case &c : cases) {
    // In "the quick brown fox" at 10, "the quick" takes 9 and " brown" would reach 15, so the
    // break falls on the blank, which is dropped. In "ab\tcd\tef" at 12, the first tab moves from
    // 2 to 8 and "cd" ends at 10; the second tab would reach 16, so "ef" gets a line of its own.
    Laid laid = Lay(c.text, c.maxWidth);
    EXPECT_EQ(laid.lines, c.lines) << c.what;
    EXPECT_EQ(laid.width, c.width) << c.what;
    EXPECT_EQ(laid.truncated, 0) << c.what;
  }
}

TEST(PlatMessageBoxLayout, TabsMoveToTheNextStop) {
  struct Case {
    const char *line;
    int32_t width;
  } cases[] = {
      {"File:\tKFile", 8 + 5},
      {"Program:\tx", 16 + 1},  // a tab that starts on a stop goes to the next one
      {"\t", 8},
      {"a\t\tb", 16 + 1},
      {"Line:\t1514", 8 + 4},
      {"1234567\tx", 8 + 1},
  };
  // "File:" ends at 5, its tab moves to 8 and "KFile" ends at 13. "Program:" ends on the stop at
  // 8, so its tab goes on to 16 and the "x" ends at 17.
  for (const Case &c : cases) EXPECT_EQ(Width(c.line), c.width) << c.line;
  // The stop returned lies strictly after the position: 15 gives 16, but 16 gives 24.
  EXPECT_EQ(PlatMessageBoxTabStop(0, 8), 8);
  EXPECT_EQ(PlatMessageBoxTabStop(15, 8), 16);
  EXPECT_EQ(PlatMessageBoxTabStop(16, 8), 24);
}

TEST(PlatMessageBoxLayout, TheFatalReportsTextIsLaidOutUnwrapped) {
  const char text[] =
      "This application has encountered a critical error:\n\nNot enough memory...\r\n\n"
      "Program:\t/opt/x/stager\nFile:\tKFile\nLine:\t1514\n\n\n\n"
      "Press OK to terminate the application.";
  // 200 is wider than any of the lines, so only the line feeds divide the text. Of the four after
  // "1514" the first ends that line and the other three leave empty ones.
  Laid laid = Lay(text, 200);
  std::vector<std::string> expected = {
      "This application has encountered a critical error:", "", "Not enough memory...", "",
      "Program:\t/opt/x/stager", "File:\tKFile", "Line:\t1514", "", "", "",
      "Press OK to terminate the application."};
  EXPECT_EQ(laid.lines, expected);
  EXPECT_EQ(laid.width, 50);  // the first line; "Program:" ends on a stop, its value at 16
}

TEST(PlatMessageBoxLayout, LinesPastTheLimitAreLeftOut) {
  Laid cut = Lay("a\nb\nc", 10, 2);
  EXPECT_EQ(cut.lines, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(cut.truncated, 1);
  // Filling the limit exactly is not truncation; the flag needs text left over.
  Laid exact = Lay("a\nb", 10, 2);
  EXPECT_EQ(exact.lines, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(exact.truncated, 0);
  Laid wrapped = Lay("aaaa bbbb cccc", 4, 2);  // the limit counts wrapped lines
  EXPECT_EQ(wrapped.lines, (std::vector<std::string>{"aaaa", "bbbb"}));
  EXPECT_EQ(wrapped.truncated, 1);
  // A huge text is cut at the limit rather than laid out whole.
  std::string huge(1 << 20, 'x');
  // Whole, this text would take 10486 lines of 100; just three are kept.
  Laid big = Lay(huge.c_str(), 100, 3);
  EXPECT_EQ(big.lines, (std::vector<std::string>(3, std::string(100, 'x'))));
  EXPECT_EQ(big.truncated, 1);
}

TEST(PlatMessageBoxLayout, AnyTextKeepsItsWordsAndFitsItsWidth) {
  // Made-up texts of words, blanks, tabs and line ends: every line fits (or holds a single
  // character that alone is too wide), and the lines hold all the text's non-blank bytes in order.
  const char *const pieces[] = {"a", "a", "a", "b", "b", "c", " ", " ", "\t",
                                 "\n", "\r", "\xC3\xA9", "abcdefghijklmnopqrstu"};
  const uint32_t pieceCount = sizeof pieces / sizeof pieces[0];
  // The texts depend on the seed alone, so the number in a failure message is enough to get the
  // same text again.
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    uint32_t state = seed * 2654435761u;
    std::string text;
    // Counts pieces, not bytes. Seeds 90 and 180 give 0, so the empty text is covered too.
    uint32_t length = seed % 90;
    for (uint32_t i = 0; i < length; ++i) {
      state = state * 1103515245u + 12345u;
      // The upper bits choose the piece, since the low bits of such a generator repeat after a
      // short period.
      text += pieces[(state >> 16) % pieceCount];
    }
    // Runs from 3 to 19, so the piece of 21 letters never fits on one line and has to be broken.
    int32_t maxWidth = 3 + (int32_t)(seed % 17);
    Laid laid = Lay(text.c_str(), maxWidth);
    std::string kept, expected;
    for (const std::string &line : laid.lines) {
      int32_t width = Width(line);
      // With at least 3 pixels to fill, the only single character that can be too wide is a tab,
      // which reaches 8 from the left edge.
      EXPECT_TRUE(width <= maxWidth || OnePerCharacter(line.data(), (uint32_t)line.size(), nullptr) <= 1)
          << "seed " << seed << ": \"" << line << "\" is " << width << " wide";
      for (char c : line) {
        if (c != ' ' && c != '\t') kept += c;
      }
    }
    for (char c : text) {
      // Blanks are left out on both sides because a break may drop them. CR and LF are left out
      // only here, so one that remained in a line would show up as a difference.
      if (c != ' ' && c != '\t' && c != '\r' && c != '\n') expected += c;
    }
    EXPECT_EQ(kept, expected) << "seed " << seed;
  }
}

TEST(PlatMessageBoxLayout, BadArguments) {
  PLATMBLAYOUT layout;
  // Filled with junk so that the null pointers and the 0 below must come from the refused call.
  memset(&layout, 0xAB, sizeof layout);
  PlatSetLastError(0);
  EXPECT_EQ(PlatMessageBoxLayout("x", 10, 8, 10, nullptr, nullptr, &layout), 0);
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(layout.text, nullptr);
  EXPECT_EQ(layout.lines, nullptr);
  EXPECT_EQ(layout.lineCount, 0u);
  struct Case {
    int32_t maxWidth, tabWidth;
    uint32_t maxLines;
  } cases[] = {{0, 8, 10}, {-5, 8, 10}, {10, 0, 10}, {10, 8, 0}};
  // Each case spoils one argument and keeps the others usable, so every check is tested by itself.
  for (const Case &c : cases) {
    PlatSetLastError(0);
    EXPECT_EQ(PlatMessageBoxLayout("x", c.maxWidth, c.tabWidth, c.maxLines, OnePerCharacter,
                                   nullptr, &layout),
              0);
    EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_PARAMETER);
  }
  EXPECT_EQ(PlatMessageBoxLayout("x", 10, 8, 10, OnePerCharacter, nullptr, nullptr), 0);
  // A null text is an empty one.
  ASSERT_EQ(PlatMessageBoxLayout(nullptr, 10, 8, 10, OnePerCharacter, nullptr, &layout), 1);
  EXPECT_EQ(layout.lineCount, 1u);
  EXPECT_EQ(layout.lines[0].length, 0u);
  PlatMessageBoxLayoutFree(&layout);
  // Freeing clears the pointer, which is what makes the second call below harmless.
  EXPECT_EQ(layout.text, nullptr);
  PlatMessageBoxLayoutFree(&layout);  // a cleared layout is left alone
  PlatMessageBoxLayoutFree(nullptr);
}
