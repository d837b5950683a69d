// The run log: line ends as stored, the cut of long formatted messages, the clean flag and the
// three result lines, the header with its clock, saving (replaced, refused, failed half-way),
// and the end of a run with and without a failure.
#include "stager/RunLog.h"

#include <gtest/gtest.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "ScopedEnv.h"
#include "kiln/err/KErr.h"
#include "kiln/util/KStr.h"
#include "platform/PlatDialog.h"
#include "platform/PlatError.h"
#include "platform/PlatFile.h"
#include "stager/ByteBuffer.h"
#include "stager/ExecutablePath.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

namespace {

namespace fs = std::filesystem;

std::string LogText() {
  const ByteBuffer *log = LogBuffer();
  return std::string(reinterpret_cast<const char *>(log->data), log->count);
}

// The clock the header reads, set by each test.
PLATTIME g_now;
void FixedClock(PLATTIME *time) {
  *time = g_now;
}

PLATTIME At(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute) {
  PLATTIME time;
  memset(&time, 0, sizeof time);
  time.year = year;
  time.month = month;
  time.day = day;
  time.hour = hour;
  time.minute = minute;
  return time;
}

// The program's path that GetExecutableName hands out, in the system's form.
std::string g_executable;
uint32_t FakeExecutable(char *buffer, uint32_t size) {
  if (g_executable.size() + 1 > size) {
    KErrSetCode(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  return KStrCopyBounded(buffer, g_executable.c_str(), size);
}

// Writes that go wrong part of the way: half the bytes reach the file, then the write fails or
// claims success.
int HalfThenFail(PLATFILE file, const void *data, uint32_t size, uint32_t *written) {
  PlatFileWrite(file, data, size / 2, written);
  KErrSetCode(ERROR_DISK_FULL);
  return 0;
}
int HalfAndSucceed(PLATFILE file, const void *data, uint32_t size, uint32_t *written) {
  return PlatFileWrite(file, data, size / 2, written);
}

class RunLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LogReset();
    g_now = At(2000, 3, 17, 15, 7);
    LogSetClock(FixedClock);
  }
  void TearDown() override {
    LogSetClock(nullptr);
    LogSetWriteFunction(nullptr);
    SetExecutablePathFunction(nullptr);
    LogReset();
  }

  // The header's first line carries the build date, which the test cannot know exactly.
  static std::string HeaderAfterFirstLine() {
    return "This program patches Vorgath retail version\r\n\r\n"
           "Log created at  3:07 pm on 03/17/2000\r\n\r\n";
  }

  // Points GetExecutableName at a stager in the test's directory; the path of its log file.
  std::string PlaceExecutable() {
    g_executable = dir_.System("stager.exe");
    SetExecutablePathFunction(FakeExecutable);
    return dir_.Native("stager.log");
  }

  TempDir dir_;
};

TEST_F(RunLogTest, LineEndsAreStoredAsCrLfAndLoneCrIsDropped) {
  struct Case {
    const char *text;
    const char *stored;
  } cases[] = {
      {"a\nb", "a\r\nb"},
      {"a\r\nb", "a\r\nb"},       // no CR CR LF
      {"a\rb", "ab"},
      {"\n\n", "\r\n\r\n"},
      {"x\r\r\n\r", "x\r\n"},
      {"plain", "plain"},
      {"", ""},
  };
  for (const Case &c : cases) {
    LogReset();
    EXPECT_EQ(LogAppend(c.text), 1);
    EXPECT_EQ(LogText(), c.stored) << c.text;
    // Even an empty message counts: something was reported.
    EXPECT_FALSE(LogIsClean()) << c.text;
  }
  // Appends add up.
  LogReset();
  LogAppend("one\n");
  LogAppend("two\r\n");
  EXPECT_EQ(LogText(), "one\r\ntwo\r\n");
}

TEST_F(RunLogTest, ANullTextAppendsNothingAndLeavesTheFlag) {
  KErrSetCode(0);
  EXPECT_EQ(LogAppend(nullptr), 0);
  EXPECT_EQ(KErrGetCode(), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(LogIsClean());
  EXPECT_EQ(LogText(), "");
}

TEST_F(RunLogTest, AFormattedMessageIsCutAt1023Characters) {
  const std::string x1022(1022, 'x'), x1023(1023, 'x'), x2000(2000, 'x');
  struct Case {
    std::string argument;
    const char *format;
    std::string stored;
  } cases[] = {
      {x2000, "%s", x1023},
      {x1022, "%s\n", x1022 + "\r\n"},  // the LF is the 1023rd character and is kept
      {x1023, "%s\n", x1023},           // the LF would be the 1024th
      {"disk", "ERROR: %s %d\n", "ERROR: disk 5\r\n"},
  };
  for (const Case &c : cases) {
    LogReset();
    EXPECT_EQ(LogPrintf(c.format, c.argument.c_str(), 5), 1);
    EXPECT_EQ(LogText(), c.stored) << c.format << " " << c.argument.size();
  }
}

TEST_F(RunLogTest, TheLogGrowsInSteps2048) {
  LogAppend(std::string(2047, 'a').c_str());
  EXPECT_EQ(LogBuffer()->capacity, 2048u);
  LogAppend("\n");  // two bytes stored: one past the first step
  EXPECT_EQ(LogBuffer()->count, 2049u);
  EXPECT_EQ(LogBuffer()->capacity, 4096u);
  LogReset();
  EXPECT_EQ(LogBuffer()->capacity, 0u);
  EXPECT_EQ(LogBuffer()->data, nullptr);
  EXPECT_TRUE(LogIsClean());
}

TEST_F(RunLogTest, TheHeaderHasItsThreeLinesAndKeepsTheLogClean) {
  WriteLogHeader();
  const std::string text = LogText();
  std::smatch match;
  const std::regex first(
      "Quenlin Stager v2\\.23 compiled on "
      "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 123][0-9] [0-9]{4}\r\n");
  ASSERT_TRUE(std::regex_search(text, match, first, std::regex_constants::match_continuous))
      << text;
  EXPECT_EQ(text.substr(match.length()), HeaderAfterFirstLine());
  EXPECT_TRUE(LogIsClean());

  // A log that held a message before stays one with a warning.
  LogReset();
  LogAppend("warning\n");
  WriteLogHeader();
  EXPECT_FALSE(LogIsClean());
}

TEST_F(RunLogTest, TheTimeLineUsesA12HourClock) {
  struct Case {
    PLATTIME time;
    const char *line;
  } cases[] = {
      {At(2000, 3, 17, 15, 7), "Log created at  3:07 pm on 03/17/2000"},
      {At(2000, 3, 17, 0, 0), "Log created at 12:00 am on 03/17/2000"},
      {At(2000, 3, 17, 11, 59), "Log created at 11:59 am on 03/17/2000"},
      {At(2000, 3, 17, 12, 30), "Log created at 12:30 pm on 03/17/2000"},
      {At(2000, 3, 17, 13, 1), "Log created at  1:01 pm on 03/17/2000"},
      {At(2000, 3, 17, 23, 45), "Log created at 11:45 pm on 03/17/2000"},
      {At(2026, 1, 5, 9, 10), "Log created at  9:10 am on 01/05/2026"},
      {At(1999, 12, 31, 1, 0), "Log created at  1:00 am on 12/31/1999"},
  };
  for (const Case &c : cases) {
    LogReset();
    g_now = c.time;
    WriteLogHeader();
    const std::string text = LogText();
    // The third line of the header, between the target's empty line and its own.
    const size_t start = text.find("\r\n\r\n") + 4;
    EXPECT_EQ(text.substr(start), std::string(c.line) + "\r\n\r\n");
  }
}

TEST_F(RunLogTest, TheResultLineFollowsTheFlagAndTheFailure) {
  const std::string path = PlaceExecutable();
  ScopedEnv noX("DISPLAY", nullptr);
  ScopedEnv noWayland("WAYLAND_DISPLAY", nullptr);
  if (PlatDisplayAvailable()) GTEST_SKIP() << "a display is there: a failed run would show its dialog";
  struct Case {
    const char *message;  // logged after the header, or none
    int failed;
    const char *result;
  } cases[] = {
      {nullptr, 0, "RESULT: Stager successful\r\n\r\n"},
      {"WARNING: Unable to delete file old.dat\n", 0,
       "RESULT: Stager succeeded with warnings noted above\r\n\r\n"},
      {"", 0, "RESULT: Stager succeeded with warnings noted above\r\n\r\n"},
      {nullptr, 1, "RESULT: Stager failed\r\n\r\n"},
      {"ERROR: Unable to open archive\n", 1, "RESULT: Stager failed\r\n\r\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << (c.message ? c.message : "(none)") << c.failed);
    LogReset();
    WriteLogHeader();
    std::string expected = LogText();
    if (c.message) {
      LogAppend(c.message);
      expected = LogText();
    }
    testing::internal::CaptureStderr();
    FinishRun(c.failed);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(ReadAll(path), expected + c.result);
    // Nothing stays allocated, and the next run starts clean.
    EXPECT_EQ(LogBuffer()->data, nullptr);
    EXPECT_EQ(LogBuffer()->count, 0u);
    EXPECT_TRUE(LogIsClean());
  }
}

TEST_F(RunLogTest, AFailedRunWithoutADisplayExplainsOnStandardErrorAndReturns) {
  const std::string path = PlaceExecutable();
  ScopedEnv noX("DISPLAY", nullptr);
  ScopedEnv noWayland("WAYLAND_DISPLAY", nullptr);
  if (PlatDisplayAvailable()) GTEST_SKIP() << "a display is there: a failed run would show its dialog";
  LogAppend("ERROR: Unable to open archive\n");
  testing::internal::CaptureStderr();
  FinishRun(1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("An error has occurred preparing the patch."), std::string::npos) << err;
  EXPECT_NE(err.find("stager.log\n"), std::string::npos) << err;
  EXPECT_EQ(ReadAll(path), "ERROR: Unable to open archive\r\nRESULT: Stager failed\r\n\r\n");
  EXPECT_TRUE(LogIsClean());
}

TEST_F(RunLogTest, FinishRunPutsTheLogBesideTheProgram) {
  // The program's directory given with a trailing backslash still takes one.
  g_executable = dir_.System("") + "\\\\stager.exe";
  SetExecutablePathFunction(FakeExecutable);
  WriteLogHeader();
  FinishRun(0);
  const std::string text = ReadAll(dir_.Native("stager.log"));
  EXPECT_EQ(text.substr(text.find("\r\n") + 2),
            HeaderAfterFirstLine() + "RESULT: Stager successful\r\n\r\n");
  // Under that one name, and nowhere else in the directory.
  std::vector<std::string> names;
  for (const auto &entry : fs::directory_iterator(dir_.Path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"stager.log"});
}

TEST_F(RunLogTest, SavingReplacesAWritableFile) {
  const std::string path = dir_.Native("stager.log");
  WriteAll(path, std::string(5000, 'o'));
  LogAppend("short\n");
  EXPECT_EQ(LogSave(dir_.System("stager.log").c_str()), 1);
  EXPECT_EQ(ReadAll(path), "short\r\n");

  // An empty log gives an empty file.
  LogReset();
  EXPECT_EQ(LogSave(dir_.System("stager.log").c_str()), 1);
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(ReadAll(path), "");
}

TEST_F(RunLogTest, ASaveThatFailsLeavesTheOldFileOrNone) {
  const std::string path = dir_.Native("stager.log");
  const std::string old = "old log\r\n";
  struct Case {
    const char *what;
    bool existing;     // an old stager.log is there
    bool readOnly;     // ... without write permission
    LOGWRITEFN write;  // the write under the save
    uint32_t code;
    bool oldKept;      // else: no file at all
  } cases[] = {
      {"read-only", true, true, nullptr, ERROR_ACCESS_DENIED, true},
      // Neither half a log nor the earlier run's, which would pass for this run's.
      {"failed write", true, false, HalfThenFail, ERROR_DISK_FULL, false},
      {"short write", false, false, HalfAndSucceed, ERROR_DISK_FULL, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(path);
    if (c.existing) WriteAll(path, old);
    if (c.readOnly) fs::permissions(path, fs::perms::owner_read | fs::perms::group_read);
    LogSetWriteFunction(c.write);
    LogReset();
    LogAppend("a new log that is long enough to be cut in half\n");
    KErrSetCode(0);
    EXPECT_EQ(LogSave(dir_.System("stager.log").c_str()), 0);
    EXPECT_EQ(KErrGetCode(), c.code);
    LogSetWriteFunction(nullptr);
    if (c.oldKept) {
      EXPECT_EQ(ReadAll(path), old);
    } else {
      EXPECT_FALSE(fs::exists(path));
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.Path()), fs::directory_iterator()),
              c.oldKept ? 1 : 0)
        << "no temporary file stays behind";
    std::error_code ignored;  // the next case starts afresh
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
  }
}

// Whether a file that another program holds open can be replaced. On Linux the rename replaces
// it whatever its readers do (and whatever lock they hold); on Windows a reader that does not
// share deletion keeps the file in its place, so the save fails and the old log stays whole.
#ifdef _WIN32
constexpr bool kHeldFileIsReplaced = false;
#else
constexpr bool kHeldFileIsReplaced = true;
#endif

TEST_F(RunLogTest, AnOldLogThatAReaderHoldsIsReplacedWhereTheSystemAllows) {
  const std::string path = dir_.Native("stager.log");
  const std::string old = "an old log of another run\r\n";
  LogAppend("the new log\n");
  WriteAll(path, old);
  PLATFILE holder = PlatFileOpenRead(path.c_str(), 0);
  ASSERT_NE(holder, PLAT_INVALID_FILE);
  KErrSetCode(0);
  const int saved = LogSave(dir_.System("stager.log").c_str());
  const uint32_t code = KErrGetCode();
  PlatFileClose(holder);
  if (kHeldFileIsReplaced) {
    EXPECT_EQ(saved, 1) << code;
    EXPECT_EQ(ReadAll(path), "the new log\r\n");
  } else {
    EXPECT_EQ(saved, 0);
    EXPECT_EQ(code, ERROR_ACCESS_DENIED);
    EXPECT_EQ(ReadAll(path), old);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.Path()), fs::directory_iterator()), 1)
      << "no temporary file stays behind";
}

TEST_F(RunLogTest, SavingWithoutAPathOrDirectoryFails) {
  LogAppend("text\n");
  KErrSetCode(0);
  EXPECT_EQ(LogSave(nullptr), 0);
  EXPECT_EQ(KErrGetCode(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(LogSave(dir_.System("missing\\stager.log").c_str()), 0);
  EXPECT_FALSE(fs::exists(dir_.Native("missing")));
}

TEST_F(RunLogTest, TheCopyIsTheWholeTextTerminated) {
  LogAppend("line one\nline two\n");
  char *copy = LogCopyText();
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "line one\r\nline two\r\n");
  LogFreeCopy(copy);

  LogReset();
  copy = LogCopyText();
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "");
  LogFreeCopy(copy);
  LogFreeCopy(nullptr);
}

}  // namespace
