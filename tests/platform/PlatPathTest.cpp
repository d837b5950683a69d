// Paths: full paths, the executable's path, the native form and what is absolute, as far as
// both backends agree; their own forms sit in PlatPathPosixTest.cpp and
// win32/PlatPathWin32Test.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/PlatError.h"
#include "platform/PlatFile.h"

namespace {

// A length of 0 is a failure, and one of at least the buffer's size is the size needed with no
// path stored, so the buffer is read only between those two.
std::string Full(const char *path) {
  char buffer[PLAT_MAX_PATH];
  uint32_t length = PlatPathFull(path, buffer, sizeof buffer);
  return length && length < sizeof buffer ? std::string(buffer, length) : "<failed>";
}

}  // namespace

TEST(PlatPath, FullPathOfARelativePathStartsAtTheCurrentDirectory) {
  std::string cwd = std::filesystem::current_path().string();
  // The full path comes back with backslashes, so a current directory spelled with slashes must be
  // converted before the two can be compared.
  for (char &c : cwd) {
    if (c == '/') c = '\\';
  }
  EXPECT_EQ(Full("sub\\file.txt"), cwd + "\\sub\\file.txt");
}

TEST(PlatPath, FullPathTooSmallGivesTheSizeNeeded) {
  const std::string full = Full("abcdef");
  ASSERT_NE(full, "<failed>");
  char small[4] = "xyz";
  // The size needed counts the terminator, the length on success does not: in \tmp the full path
  // \tmp\abcdef asks for 12 and then returns 11.
  EXPECT_EQ(PlatPathFull("abcdef", small, sizeof small), full.size() + 1);
  EXPECT_STREQ(small, "xyz");  // nothing stored
  EXPECT_EQ(PlatPathFull("abcdef", nullptr, 0), full.size() + 1);
  std::vector<char> exact(full.size() + 1);
  EXPECT_EQ(PlatPathFull("abcdef", exact.data(), (uint32_t)exact.size()), full.size());
  EXPECT_EQ(std::string(exact.data()), full);
  // An empty or null path returns 0, not a size, even though the buffer is also too small.
  EXPECT_EQ(PlatPathFull("", small, sizeof small), 0u);
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(PlatPathFull(nullptr, small, sizeof small), 0u);
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(PlatPath, NativeFormThatDoesNotFitFails) {
  // The path has 12 characters and needs 13 bytes with its terminator.
  char small[8];
  EXPECT_EQ(PlatPathToNative("\\a\\long\\path", small, sizeof small), 0);
  EXPECT_EQ(PlatGetLastError(), ERROR_FILENAME_EXCED_RANGE);
}

TEST(PlatPath, ExecutablePathUsesBackslashes) {
  char buffer[PLAT_MAX_PATH * 4];
  uint32_t length = PlatPathExecutable(buffer, sizeof buffer);
  ASSERT_GT(length, 0u);
  EXPECT_TRUE(PlatPathIsAbsolute(buffer)) << buffer;
  EXPECT_EQ(std::string(buffer).find('/'), std::string::npos);
  // Ties the test to the name of its binary: renaming that breaks this check.
  EXPECT_NE(std::string(buffer).find("test_platform"), std::string::npos);
  char tiny[4];
  // Unlike PlatPathFull, a short buffer gives 0 here and not the size needed.
  EXPECT_EQ(PlatPathExecutable(tiny, sizeof tiny), 0u);
  EXPECT_EQ(PlatGetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

// What both backends answer alike; each has its own table of the forms that differ.
TEST(PlatPath, RelativePathsAndNullAreNeitherAbsoluteNorRoot) {
  for (const char *path : {"", "games\\vorgath", ".", "..\\x", " \\opt", "C:games"}) {
    // A value set beforehand shows that answering no leaves the last error alone.
    PlatSetLastError(ERROR_MORE_DATA);
    EXPECT_EQ(PlatPathIsAbsolute(path), 0) << path;
    EXPECT_EQ(PlatPathIsRoot(path), 0) << path;
    EXPECT_EQ(PlatGetLastError(), ERROR_MORE_DATA) << "an answer is no failure: " << path;
  }
  // Null also returns 0, so only the last error tells it from a plain no; it is cleared before
  // each call so that an earlier code cannot satisfy the check.
  PlatSetLastError(0);
  EXPECT_EQ(PlatPathIsAbsolute(nullptr), 0);
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_PARAMETER);
  PlatSetLastError(0);
  EXPECT_EQ(PlatPathIsRoot(nullptr), 0);
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_PARAMETER);
}
