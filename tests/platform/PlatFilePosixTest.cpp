// Files on the Linux backend: names found without regard to case, the attribute value it makes
// of a mode, and a read at an offset that leaves the file pointer alone.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "TempDir.h"
#include "platform/PlatError.h"
#include "platform/PlatFile.h"

TEST(PlatFilePosix, AttributesOfNamesInAnotherCaseAndOfModes) {
  TempDir dir;
  std::filesystem::create_directories(dir.Native("Sub"));
  std::ofstream(dir.Native("plain")) << "x";
  std::ofstream(dir.Native("locked")) << "x";
  // No write bit for anyone is read-only even for a user (root) whom the mode does not stop.
  chmod(dir.Native("locked").c_str(), 0444);
  std::ofstream(dir.Native("mine")) << "x";
  chmod(dir.Native("mine").c_str(), 0200);
  struct Case {
    const char *name;
    uint32_t attributes;
  } cases[] = {
      {"SUB", PLAT_ATTR_DIRECTORY}, {"PLAIN", PLAT_ATTR_NORMAL}, {"Locked", PLAT_ATTR_READONLY},
      {"mine", PLAT_ATTR_NORMAL},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(PlatFileAttributes(dir.System(c.name).c_str()), c.attributes) << c.name;
  }
}

TEST(PlatFilePosix, DeleteAndCreateDirectoryMatchWithoutCase) {
  TempDir dir;
  std::ofstream(dir.Native("Gone.txt")) << "x";
  EXPECT_TRUE(PlatFileDelete(dir.System("gone.TXT").c_str()));
  EXPECT_FALSE(std::filesystem::exists(dir.Native("Gone.txt")));
  EXPECT_TRUE(PlatDirectoryCreate(dir.System("New").c_str()));
  EXPECT_FALSE(PlatDirectoryCreate(dir.System("new").c_str()));
  EXPECT_EQ(PlatGetLastError(), ERROR_ALREADY_EXISTS);
}

TEST(PlatFilePosix, AReadAtAnOffsetLeavesTheFilePointer) {
  TempDir dir;
  std::ofstream(dir.Native("at.bin"), std::ios::binary) << "0123456789";
  PLATFILE file = PlatFileOpenRead(dir.System("at.bin").c_str(), 0);
  ASSERT_NE(file, PLAT_INVALID_FILE);
  ASSERT_TRUE(PlatFileSeek(file, 3, PLAT_SEEK_BEGIN, nullptr));
  char buffer[4];
  uint32_t got = 0;
  ASSERT_TRUE(PlatFileReadAt(file, 7, buffer, 3, &got));
  EXPECT_EQ(std::string(buffer, got), "789");
  uint64_t position = 0;
  ASSERT_TRUE(PlatFileSeek(file, 0, PLAT_SEEK_CURRENT, &position));
  EXPECT_EQ(position, 3u);
  EXPECT_FALSE(PlatFileReadAt(file, (uint64_t)INT64_MAX + 1, buffer, 3, &got));
  EXPECT_EQ(PlatGetLastError(), ERROR_NEGATIVE_SEEK);
  PlatFileClose(file);
}
