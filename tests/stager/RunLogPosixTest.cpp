// The run log on Linux: a symbolic link in the log's place is replaced by the log, never written
// through. (Wine makes no links, so the Windows build leaves this out.)
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "stager/RunLog.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

namespace {

namespace fs = std::filesystem;

TEST(RunLogPosixTest, ALinkInTheLogsPlaceIsReplacedNotFollowed) {
  TempDir dir;
  const std::string path = dir.Native("stager.log");
  const std::string elsewhere = dir.Native("elsewhere.txt");
  std::ofstream(elsewhere, std::ios::binary) << "another file\n";
  fs::create_symlink(elsewhere, path);
  LogReset();
  LogAppend("the new log\n");
  EXPECT_EQ(LogSave(dir.System("stager.log").c_str()), 1);
  LogReset();
  EXPECT_FALSE(fs::is_symlink(path));
  EXPECT_EQ(ReadAll(path), "the new log\r\n");
  EXPECT_EQ(ReadAll(elsewhere), "another file\n");
}

}  // namespace
