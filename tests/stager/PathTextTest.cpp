// Paths in the system's form: the file-name part, cutting it off, joining a name to a directory
// within the buffer's size, and the stager's own path and directory.
#include "stager/PathText.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <string>

#include "kiln/err/KErr.h"
#include "kiln/util/KStr.h"
#include "platform/PlatError.h"
#include "stager/ByteBuffer.h"
#include "stager/ErrorText.h"
#include "stager/ExecutablePath.h"
#include "stager/RunLog.h"

namespace {

// The length comes from the buffer's count, so the text needs no terminating NUL. The string is a
// copy and stays valid after a later LogReset.
std::string LogText() {
  const ByteBuffer *log = LogBuffer();
  return std::string(reinterpret_cast<const char *>(log->data), log->count);
}

// The run log and the executable path function outlive a single test, so the fixture starts each
// test with an empty log and puts both back afterwards. A replacement left in place would feed its
// made-up path to the test that asks for the real program.
class PathTextTest : public ::testing::Test {
 protected:
  void SetUp() override { LogReset(); }
  void TearDown() override {
    SetExecutablePathFunction(nullptr);
    LogReset();
  }
};

// In "C:\\dir:x\\y" the last colon is at 6, which leaves "x\\y" from 7 on; the backslash in that
// is at 8, so the name starts at 9.
TEST_F(PathTextTest, TheFileNamePartFollowsTheLastColonAndThenTheLastBackslash) {
  struct Case {
    const char *path;
    size_t offset;  // where the name starts
  } cases[] = {
      {"C:\\Games\\Vorgath\\stager.exe", 17},
      {"stager.exe", 0},
      {"C:stager.exe", 2},
      {"C:\\stager.exe", 3},
      {"\\\\server\\share\\x.txt", 15},
      {"dir\\", 4},          // a trailing backslash: the name is empty
      {"C:", 2},
      {"a:b:c", 4},
      {"C:\\dir:x\\y", 9},   // the colon first, then the backslash within what follows it
      {"", 0},
  };
  for (const Case &c : cases) {
    char path[64];
    KStrCopyBounded(path, c.path, sizeof path);
    // The pointers are compared, not the text: the result has to point into the caller's own
    // buffer, which is what lets a caller cut the path there.
    EXPECT_EQ(FileNamePart(path), path + c.offset) << c.path;
  }
  // Cleared first, so that a code left by an earlier call cannot satisfy the check below.
  KErrSetCode(0);
  EXPECT_EQ(FileNamePart(nullptr), nullptr);
  EXPECT_EQ(KErrGetCode(), ERROR_INVALID_PARAMETER);
}

// The separator in front of the name goes with it, whichever it is: "C:stager.exe" loses its colon
// and becomes "C", and "C:\\stager.exe" loses the root's backslash. A path that ends up empty
// still counts as success.
TEST_F(PathTextTest, CutFileNameLeavesTheDirectory) {
  struct Case {
    const char *path;
    const char *cut;
  } cases[] = {
      {"C:\\Games\\Vorgath\\stager.exe", "C:\\Games\\Vorgath"},
      {"stager.exe", ""},
      {"C:\\stager.exe", "C:"},
      {"C:stager.exe", "C"},
      {"\\stager.log", ""},
      {"dir\\", "dir"},
      {"", ""},
  };
  for (const Case &c : cases) {
    char path[64];
    KStrCopyBounded(path, c.path, sizeof path);
    EXPECT_EQ(CutFileName(path), 1);
    EXPECT_STREQ(path, c.cut) << c.path;
  }
  KErrSetCode(0);
  EXPECT_EQ(CutFileName(nullptr), 0);
  EXPECT_EQ(KErrGetCode(), ERROR_INVALID_PARAMETER);
}

// The size counts the whole buffer with its NUL. With 10 bytes, nine characters fit: the six of
// "C:\\dir", the backslash and "na". With 7 there is no room even for the backslash, and the path
// stays as it was.
TEST_F(PathTextTest, AppendPathComponentPutsExactlyOneBackslashBetween) {
  struct Case {
    const char *path;
    const char *name;
    uint32_t size;
    const char *joined;
  } cases[] = {
      {"C:\\dir\\\\", "\\\\name", 260, "C:\\dir\\name"},
      {"C:\\dir", "name", 260, "C:\\dir\\name"},
      {"D:\\", "vorgdat.rxa", 260, "D:\\vorgdat.rxa"},
      {"", "stager.log", 260, "\\stager.log"},  // no directory: the root of the current drive
      {"C:\\dir", "", 260, "C:\\dir\\"},
      {"C:\\dir", "sub\\file", 260, "C:\\dir\\sub\\file"},
      // Cut to the buffer: 12 bytes hold 11 characters.
      {"C:\\dir", "name", 12, "C:\\dir\\name"},
      {"C:\\dir", "name", 10, "C:\\dir\\na"},
      {"C:\\dir", "name", 8, "C:\\dir\\"},
      {"C:\\dir", "name", 7, "C:\\dir"},
      {"C:\\dir\\\\", "name", 4, "C:\\"},  // the path itself is cut to the buffer first
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.path << " + " << c.name << " in " << c.size);
    // The path's buffer, with guard bytes behind it that must stay untouched.
    char buffer[300];
    memset(buffer, '#', sizeof buffer);
    // A path longer than the size is copied without its NUL. In the last row the buffer holds the
    // four bytes "C:\\d" and then guard bytes, so the function has to end the path within the size
    // itself and not search for a NUL beyond it.
    memcpy(buffer, c.path, strlen(c.path) + 1 <= c.size ? strlen(c.path) + 1 : c.size);
    AppendPathComponent(buffer, c.name, c.size);
    EXPECT_STREQ(buffer, c.joined);
    for (size_t i = c.size; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], '#') << i;
  }
}

// The function returns nothing, so the error code is the one sign of a refusal. Each row has a
// single bad argument, and the rows share the path, which has to survive them all.
TEST_F(PathTextTest, AppendPathComponentRefusesMissingArguments) {
  char path[16] = "C:\\dir";
  struct Case {
    char *path;
    const char *name;
    uint32_t size;
  } cases[] = {{nullptr, "name", 16}, {path, nullptr, 16}, {path, "name", 0}};
  for (const Case &c : cases) {
    KErrSetCode(0);
    AppendPathComponent(c.path, c.name, c.size);
    EXPECT_EQ(KErrGetCode(), ERROR_INVALID_PARAMETER);
    EXPECT_STREQ(path, "C:\\dir");
  }
}

// The running program's path as the system gives it: the C runtime's copy of the module's file
// name on Windows, the kernel's link on Linux.
std::string RunningProgram() {
#ifdef _WIN32
  return _pgmptr;
#else
  return std::filesystem::read_symlink("/proc/self/exe").string();
#endif
}

TEST_F(PathTextTest, TheExecutableIsTheRunningProgramInTheSystemsForm) {
  std::string expected = RunningProgram();
  for (char &c : expected) {
    if (c == '/') c = '\\';
  }
  char name[300];
  ASSERT_EQ(GetExecutableName(name, sizeof name), 1);
  EXPECT_EQ(std::string(name), expected);
  char dir[300];
  ASSERT_EQ(GetExecutableDir(dir, sizeof dir), 1);
  EXPECT_EQ(std::string(dir), expected.substr(0, expected.rfind('\\')));
  EXPECT_TRUE(LogIsClean());
}

// The copy's result serves as the nonzero value that means success; 0 means failure.
uint32_t FixedExecutable(char *buffer, uint32_t size) {
  return KStrCopyBounded(buffer, "C:\\Games\\Vorgath\\stager.exe", size);
}

// Fails after it has already written to the buffer, so that the test can tell whether the caller
// clears such leftovers. The code is set last, where the copy cannot disturb it.
uint32_t NoExecutable(char *buffer, uint32_t size) {
  KStrCopyBounded(buffer, "partial", size);
  KErrSetCode(ERROR_INSUFFICIENT_BUFFER);
  return 0;
}

TEST_F(PathTextTest, TheExecutablesDirectoryHasNoTrailingBackslash) {
  SetExecutablePathFunction(FixedExecutable);
  char dir[260];
  ASSERT_EQ(GetExecutableDir(dir, sizeof dir), 1);
  EXPECT_STREQ(dir, "C:\\Games\\Vorgath");
}

// Both functions have to leave the same single entry: the directory lookup reports the name's
// failure once and adds no line of its own.
TEST_F(PathTextTest, AnExecutablePathThatCannotBeHadIsLogged) {
  SetExecutablePathFunction(NoExecutable);
  const std::string text = ErrorCodeText(ERROR_INSUFFICIENT_BUFFER);
  const std::string line = "ERROR: Unable to get executable name\r\n" + text + "\r\n\r\n";
  struct Case {
    const char *what;
    int (*get)(char *, uint32_t);
  } cases[] = {{"name", GetExecutableName}, {"directory", GetExecutableDir}};
  for (const Case &c : cases) {
    LogReset();
    char buffer[260];
    // Filled without a NUL, so that an empty result proves the function wrote one at the start,
    // over the "partial" left by the failed lookup.
    memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(c.get(buffer, sizeof buffer), 0) << c.what;
    EXPECT_STREQ(buffer, "") << c.what;
    EXPECT_EQ(LogText(), line) << c.what;
  }
  // No buffer to fill is a failure of the same kind.
  SetExecutablePathFunction(nullptr);
  // The log still holds the entry of the directory case, which would spoil the exact comparison
  // below.
  LogReset();
  EXPECT_EQ(GetExecutableName(nullptr, 260), 0);
  EXPECT_EQ(LogText(), "ERROR: Unable to get executable name\r\n" +
                           std::string(ErrorCodeText(ERROR_INVALID_PARAMETER)) + "\r\n\r\n");
}

}  // namespace
