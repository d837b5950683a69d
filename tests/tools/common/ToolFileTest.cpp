// The tools' file layer: a file is put in place whole or not at all, an existing one is
// replaced only when asked, and no temporary is left behind on any way out.
#include <errno.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/PlatError.h"
#include "tests/support/TempDir.h"
#include "tools/common/ToolFile.h"

namespace {

std::string Contents(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> Entries(const TempDir &dir) {
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(dir.Path())) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

bool NameTaken(const TOOLFILEERROR &error) {
  return error.errnoValue == EEXIST || error.code == ERROR_ALREADY_EXISTS ||
         error.code == ERROR_FILE_EXISTS;
}

}  // namespace

TEST(ToolFileWrite, ReplacesOnlyWhenAskedAndLeavesNoTemporary) {
  TempDir dir;
  const std::string path = dir.Native("out.bin");
  TOOLFILEERROR error;
  ASSERT_TRUE(ToolFileWrite(path, "test", "first", 5, TOOL_FILE_PLAIN, false, &error));
  ASSERT_TRUE(ToolFileWrite(path, "test", "second, longer", 14, TOOL_FILE_PLAIN, true, &error));
  EXPECT_EQ(Contents(path), "second, longer");

  // A name that is taken stays as it is without replace.
  EXPECT_FALSE(ToolFileWrite(path, "test", "third", 5, TOOL_FILE_PLAIN, false, &error));
  EXPECT_EQ(error.step, TOOL_STEP_PLACE);
  EXPECT_TRUE(NameTaken(error)) << error.errnoValue << " " << error.code;
  EXPECT_EQ(error.file, path);
  EXPECT_EQ(Contents(path), "second, longer");

  // Nothing written at all is an empty file, not a missing one.
  const std::string empty = dir.Native("empty.bin");
  ASSERT_TRUE(ToolFileWrite(empty, "test", nullptr, 0, TOOL_FILE_PLAIN, true, &error));
  EXPECT_EQ(Contents(empty), "");
  EXPECT_EQ(Entries(dir).size(), 2u);
}

TEST(ToolFileWrite, FailuresNameTheirStepAndLeaveTheDirectoryAsItWas) {
  TempDir dir;
  TOOLFILEERROR error;
  const std::string missing = dir.Native("no") + "/such/out.bin";
  EXPECT_FALSE(ToolFileWrite(missing, "test", "data", 4, TOOL_FILE_PLAIN, true, &error));
  EXPECT_EQ(error.step, TOOL_STEP_CREATE);
  EXPECT_TRUE(error.errnoValue != 0 || error.code != 0);
  EXPECT_STREQ(ToolFileStepText(error.step), "cannot be made (its temporary file)");

  // A directory in the target's place is not replaced, and its contents stay.
  const std::string blocked = dir.Native("blocked");
  std::filesystem::create_directory(blocked);
  std::ofstream(blocked + "/inside") << "x";
  EXPECT_FALSE(ToolFileWrite(blocked, "test", "data", 4, TOOL_FILE_PLAIN, true, &error));
  EXPECT_EQ(error.step, TOOL_STEP_PLACE);
  EXPECT_STREQ(ToolFileStepText(error.step), "cannot be put in place");
  EXPECT_EQ(Contents(blocked + "/inside"), "x");
  EXPECT_EQ(Entries(dir), std::vector<std::string>{"blocked"});
}

TEST(ToolOutput, WritesAtOffsetsAndAnAbandonedFileLeavesTheTargetAlone) {
  TempDir dir;
  const std::string path = dir.Native("archive.bin");
  std::ofstream(path) << "old";
  TOOLFILEERROR error;
  TOOLOUTFILE file;
  ASSERT_TRUE(ToolOutputCreate(path, "test", TOOL_FILE_PLAIN, &file, &error));
  EXPECT_EQ(file.temporary.rfind(path + ".test-", 0), 0u) << file.temporary;
  ASSERT_TRUE(ToolOutputWriteAt(file, 4, "tail", 4, &error));
  ASSERT_TRUE(ToolOutputWriteAt(file, 0, "head", 4, &error));
  EXPECT_FALSE(ToolOutputFinish(&file, path, false, true, &error));
  EXPECT_EQ(Contents(path), "old");
  EXPECT_EQ(Entries(dir).size(), 1u);

  ASSERT_TRUE(ToolOutputCreate(path, "test", TOOL_FILE_PLAIN, &file, &error));
  ASSERT_TRUE(ToolOutputWriteAt(file, 4, "tail", 4, &error));
  ASSERT_TRUE(ToolOutputWriteAt(file, 0, "head", 4, &error));
  ASSERT_TRUE(ToolOutputFinish(&file, path, true, true, &error));
  EXPECT_EQ(Contents(path), "headtail");
  EXPECT_EQ(Entries(dir).size(), 1u);
}
