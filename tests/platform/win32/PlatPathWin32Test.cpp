// Paths on the Windows backend: the system's own forms, drives and shares, taken as given.
#include <gtest/gtest.h>

#include <string>

#include "platform/PlatError.h"
#include "platform/PlatFile.h"

namespace {

// Gives PlatPathFull's result as a string. A length of zero, or one that leaves no room for the
// terminator, becomes "<failed>", which matches no expected path, so a failed call shows up as an
// ordinary mismatch.
std::string Full(const char *path) {
  char buffer[PLAT_MAX_PATH];
  uint32_t length = PlatPathFull(path, buffer, sizeof buffer);
  return length && length < sizeof buffer ? std::string(buffer, length) : "<failed>";
}

}  // namespace

// Climbing with ".." stops at the root, which for a share is \\server\share, and a trailing
// backslash survives.
TEST(PlatPathWin32, FullPathNormalisesDrivesAndShares) {
  struct Case {
    const char *path, *expected;
  } cases[] = {
      {"C:\\Games\\Vorgath\\stager.exe", "C:\\Games\\Vorgath\\stager.exe"},
      {"C:/Games/Vorgath/../Other/./x", "C:\\Games\\Other\\x"},
      {"C:\\Games\\Data\\", "C:\\Games\\Data\\"},
      {"C:\\..\\..\\Games", "C:\\Games"},
      {"C:\\", "C:\\"},
      {"C:\\Games\\..", "C:\\"},
      {"\\\\server\\share\\dir\\..\\x", "\\\\server\\share\\x"},
  };
  for (const Case &c : cases) EXPECT_EQ(Full(c.path), c.expected) << c.path;
  // A path without a drive takes the current one.
  const std::string current = Full("x");
  ASSERT_GT(current.size(), 2u);
  // The first two characters are the drive letter and colon, so the tests must run from a lettered
  // drive: in C:\work, "\Games" becomes C:\Games.
  EXPECT_EQ(Full("\\Games"), current.substr(0, 2) + "\\Games");
}

TEST(PlatPathWin32, TheNativeFormIsThePathAsGiven) {
  for (const char *path : {"C:\\Games\\Vorgath\\DATA.rxa", "c:/games/vorgath/data.rxa",
                           "\\\\server\\share\\x", "relative\\Name.TXT"}) {
    char native[PLAT_MAX_PATH];
    ASSERT_TRUE(PlatPathToNative(path, native, sizeof native)) << path;
    EXPECT_EQ(std::string(native), path);
  }
  // "abc" and its terminator fill the four bytes exactly; "abcd" needs five and must fail, not be
  // cut short.
  char exact[4];
  EXPECT_TRUE(PlatPathToNative("abc", exact, sizeof exact));
  EXPECT_FALSE(PlatPathToNative("abcd", exact, sizeof exact));
  EXPECT_EQ(PlatGetLastError(), ERROR_FILENAME_EXCED_RANGE);
}

TEST(PlatPathWin32, AbsoluteAndRootPaths) {
  struct Case {
    const char *path;
    int absolute, root;
  } cases[] = {
      {"C:\\Games\\Vorgath", 1, 0},
      {"c:/games", 1, 0},
      {"C:\\", 1, 1},
      {"C:/", 1, 1},
      {"C:\\.", 1, 1},
      {"C:\\Games\\..", 1, 1},
      {"C:\\Games\\.\\..\\..\\", 1, 1},
      {"C:\\..\\Games", 1, 0},
      {"\\\\server\\share\\Games", 1, 0},
      {"\\\\server\\share\\", 1, 1},
      {"\\\\server\\share", 1, 1},
      {"//server/share/..", 1, 1},
      // On the current drive, or in the drive's current directory: not one place.
      {"\\Games\\Vorgath", 0, 0},
      {"\\", 0, 0},
      {"C:", 0, 0},
      {"C:Games", 0, 0},
      {"\\\\", 0, 0},
      {"\\\\server", 0, 0},
      {"\\\\server\\", 0, 0},
      {"\\\\\\share", 0, 0},
      {"1:\\Games", 0, 0},
  };
  for (const Case &c : cases) {
    // A marker error is planted so that either query changing the last error, even when it answers
    // 0, is noticed below.
    PlatSetLastError(ERROR_MORE_DATA);
    EXPECT_EQ(PlatPathIsAbsolute(c.path), c.absolute) << c.path;
    EXPECT_EQ(PlatPathIsRoot(c.path), c.root) << c.path;
    EXPECT_EQ(PlatGetLastError(), ERROR_MORE_DATA) << "an answer is no failure: " << c.path;
  }
}
