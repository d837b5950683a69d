// Replacement writes on the Windows backend: the file system refuses to move a file over one that
// another program holds open, and names that Windows reads as a device or a stream are no files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "TempDir.h"
#include "platform/PlatError.h"
#include "platform/PlatFile.h"
#include "platform/PlatFileReplace.h"
#include "tests/platform/PlatFileReplaceFixture.h"

TEST(PlatFileReplaceWin32, AHeldTargetFailsTheCommitEvenWithoutTheFlag) {
  TempDir dir;
  std::ofstream(dir.Native("game.exe"), std::ios::binary) << "running";
  PLATFILE reader = PlatFileOpenRead(dir.System("game.exe").c_str(), 0);
  ASSERT_NE(reader, PLAT_INVALID_FILE);
  PLATREPLACEMENT *replacement = PlatFileReplaceBegin(dir.System().c_str(), "game.exe", 0);
  ASSERT_NE(replacement, nullptr);
  uint32_t written = 0;
  ASSERT_TRUE(PlatFileWrite(PlatFileReplaceFile(replacement), "patched", 7, &written));
  EXPECT_FALSE(PlatFileReplaceCommit(replacement));
  const uint32_t code = PlatGetLastError();
  EXPECT_TRUE(code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION) << code;
  PlatFileClose(reader);
  EXPECT_EQ(ReadAll(dir.Native("game.exe")), "running");
  EXPECT_EQ(Listing(dir.Path()), std::set<std::string>{"game.exe"});
}

TEST(PlatFileReplaceWin32, DeviceNamesAndStreamsAreNoFiles) {
  TempDir dir;
  std::ofstream(dir.Native("data.txt")) << "data";
  for (const char *name : {"nul", "NUL.txt", "con", "aux.dat", "com1", "LPT9.log", "prn ",
                           "data.txt:hidden", "sub\\c:\\x"}) {
    EXPECT_EQ(PlatFileReplaceBegin(dir.System().c_str(), name, 0), nullptr) << name;
    EXPECT_EQ(PlatGetLastError(), ERROR_ACCESS_DENIED) << name;
  }
  EXPECT_EQ(ReadAll(dir.Native("data.txt")), "data");
  EXPECT_EQ(Listing(dir.Path()), std::set<std::string>{"data.txt"});
  // Names that only begin like a device are files.
  for (const char *name : {"console.txt", "com10", "nullish"}) {
    PLATREPLACEMENT *replacement = PlatFileReplaceBegin(dir.System().c_str(), name, 0);
    ASSERT_NE(replacement, nullptr) << name;
    EXPECT_TRUE(PlatFileReplaceCommit(replacement)) << name;
  }
  EXPECT_EQ(Listing(dir.Path()),
            (std::set<std::string>{"com10", "console.txt", "data.txt", "nullish"}));
}
