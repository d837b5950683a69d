// The tools' file layer on Linux: the mode each kind of file gets.
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"
#include "tools/common/ToolFile.h"

TEST(ToolFileWritePosix, EachKindGetsItsMode) {
  TempDir dir;
  const mode_t mask = umask(022);
  struct CASE {
    TOOLFILEKIND kind;
    mode_t mode;
  } cases[] = {
      {TOOL_FILE_PLAIN, 0644},
      {TOOL_FILE_PROGRAM, 0755},
      {TOOL_FILE_SECRET, 0600},  // never more, whatever the umask allows
  };
  for (const CASE &c : cases) {
    const std::string path = dir.Native("file" + std::to_string(c.kind));
    TOOLFILEERROR error;
    ASSERT_TRUE(ToolFileWrite(path, "test", "x", 1, c.kind, false, &error));
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, c.mode) << c.kind;
  }
  umask(mask);
}
