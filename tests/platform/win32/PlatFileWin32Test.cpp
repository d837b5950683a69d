// Files on the Windows backend: the share modes are the system's own, so a program that is none
// of ours meets them too, and a read at an offset leaves the file pointer behind what it read.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "TempDir.h"
#include "platform/PlatError.h"
#include "platform/PlatFile.h"

#include "platform/win32/PlatWindows.h"

TEST(PlatFileWin32, AnotherProgramsOpenMeetsTheSameShareModes) {
  TempDir dir;
  std::ofstream(dir.Native("held.txt")) << "held";
  const std::string path = dir.System("held.txt");
  // A handle that shares reading only, as a program that reads a file of the game opens it.
  HANDLE other = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  PLATFILE reader = PlatFileOpenRead(path.c_str(), PLAT_FILE_SEQUENTIAL);
  EXPECT_NE(reader, PLAT_INVALID_FILE);
  PlatFileClose(reader);
  EXPECT_EQ(PlatFileCreate(path.c_str(), PLAT_OPEN_EXISTING), PLAT_INVALID_FILE);
  EXPECT_EQ(PlatGetLastError(), (uint32_t)ERROR_SHARING_VIOLATION);
  CloseHandle(other);

  // One that writes, sharing reading: our readers, who share no writing, are kept out.
  other = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  EXPECT_EQ(PlatFileOpenRead(path.c_str(), 0), PLAT_INVALID_FILE);
  EXPECT_EQ(PlatGetLastError(), (uint32_t)ERROR_SHARING_VIOLATION);
  CloseHandle(other);
}

TEST(PlatFileWin32, AReadAtAnOffsetMovesTheFilePointerPastIt) {
  TempDir dir;
  std::ofstream(dir.Native("at.bin"), std::ios::binary) << "0123456789";
  PLATFILE file = PlatFileOpenRead(dir.System("at.bin").c_str(), 0);
  ASSERT_NE(file, PLAT_INVALID_FILE);
  char buffer[4];
  uint32_t got = 0;
  ASSERT_TRUE(PlatFileReadAt(file, 5, buffer, 3, &got));
  EXPECT_EQ(std::string(buffer, got), "567");
  uint64_t position = 0;
  ASSERT_TRUE(PlatFileSeek(file, 0, PLAT_SEEK_CURRENT, &position));
  EXPECT_EQ(position, 8u);
  // Past the end the system says ERROR_HANDLE_EOF; this layer makes it a read of nothing.
  got = 99;
  EXPECT_TRUE(PlatFileReadAt(file, 20, buffer, 3, &got));
  EXPECT_EQ(got, 0u);
  PlatFileClose(file);
}

TEST(PlatFileWin32, AttributesAreTheSystemsOwnBits) {
  TempDir dir;
  std::ofstream(dir.Native("hidden.txt")) << "x";
  const std::string path = dir.System("hidden.txt");
  ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
  EXPECT_EQ(PlatFileAttributes(path.c_str()), GetFileAttributesA(path.c_str()));
  EXPECT_TRUE(PlatFileAttributes(path.c_str()) & FILE_ATTRIBUTE_HIDDEN);
}
