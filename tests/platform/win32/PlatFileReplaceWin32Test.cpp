// Replacement writes on the Windows backend: the file system refuses to move a file over one that
// another program holds open, names that Windows reads as a device or a stream are no files,
// and a target of the system's full length, or longer, is written.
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
#include "win32/ProgramRun.h"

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

// A temporary file that a killed run left opens for deletion and goes; one that a live
// replacement writes (its handle shares nothing) stays, and so do names that are not ours.
TEST(PlatFileReplaceWin32, LeftBehindTemporaryFilesGoAndALiveOneStays) {
  TempDir dir;
  std::filesystem::create_directories(dir.Native("sub"));
  const std::set<std::string> others = {"~kst12-", "~kstzz-1", "~kst1-2.tmp", "kst1-2"};
  for (const std::string &name : others) std::ofstream(dir.Native(name)) << "keep";
  for (const char *name : {"~kst4d2-0", "~kst1-ff"}) std::ofstream(dir.Native(name)) << "left";
  std::ofstream(dir.Native("sub") + "\\~kst4d2-1") << "left beneath";
  PLATREPLACEMENT *live = PlatFileReplaceBegin(dir.System().c_str(), "game.exe", 0);
  ASSERT_NE(live, nullptr);
  std::set<std::string> before = Listing(dir.Path());
  EXPECT_EQ(PlatFileReplaceRemoveStale(dir.System().c_str(), "game.exe"), 2u);
  std::set<std::string> expected = others;
  expected.insert("sub");
  for (const std::string &name : before) {
    if (name.rfind("~kst", 0) == 0 && !others.count(name) && name != "~kst4d2-0" &&
        name != "~kst1-ff") {
      expected.insert(name);  // the live replacement's own
    }
  }
  EXPECT_EQ(Listing(dir.Path()), expected);
  EXPECT_EQ(Listing(dir.Native("sub")), std::set<std::string>{"~kst4d2-1"})
      << "only the directory of the name is swept";
  EXPECT_TRUE(PlatFileReplaceCommit(live));
}

TEST(PlatFileReplaceWin32, DeviceNamesAndStreamsAreNoFiles) {
  TempDir dir;
  std::ofstream(dir.Native("data.txt")) << "data";
  for (const char *name : {"nul", "NUL.txt", "con", "aux.dat", "com1", "LPT9.log", "prn ",
                           "data.txt:hidden", "sub\\c:\\x", "COM\xC2\xB2", "lpt\xC2\xB9.log"}) {
    EXPECT_EQ(PlatFileReplaceBegin(dir.System().c_str(), name, 0), nullptr) << name;
    EXPECT_EQ(PlatGetLastError(), ERROR_ACCESS_DENIED) << name;
  }
  EXPECT_EQ(ReadAll(dir.Native("data.txt")), "data");
  EXPECT_EQ(Listing(dir.Path()), std::set<std::string>{"data.txt"});
  // Names that only begin like a device are files.
  for (const char *name : {"console.txt", "com10", "nullish", "com\xC2\xB9" "0"}) {
    PLATREPLACEMENT *replacement = PlatFileReplaceBegin(dir.System().c_str(), name, 0);
    ASSERT_NE(replacement, nullptr) << name;
    EXPECT_TRUE(PlatFileReplaceCommit(replacement)) << name;
  }
  EXPECT_EQ(Listing(dir.Path()),
            (std::set<std::string>{"com10", "com\xC2\xB9" "0", "console.txt", "data.txt", "nullish"}));
}

// A name shorter than any temporary one in a directory that leaves it just the room it needs:
// the system's 259 characters in all, and past them, where only the long form reaches.
TEST(PlatFileReplaceWin32, TargetsOfTheFullLengthAndLongerAreWritten) {
  TempDir dir;
  for (size_t total : {(size_t)259, (size_t)300}) {
    SCOPED_TRACE(total);
    const std::string name = "a.txt";
    std::string directory = dir.System(std::to_string(total));
    while (directory.size() < total - name.size() - 1) {
      directory += "\\" + std::string(std::min<size_t>(60, total - name.size() - 2 -
                                                              directory.size()), 'd');
    }
    ASSERT_EQ(directory.size() + 1 + name.size(), total);
    std::string unix = directory.substr(2);
    for (char &c : unix) {
      if (c == '\\') c = '/';
    }
    // Made from Linux: Windows makes no directory whose path leaves no room for a file name.
    Result made = RunLinuxProgram({"/bin/mkdir", "-p", unix}, dir.System());
    ASSERT_EQ(made.exit, 0) << made.err;
    for (const char *content : {"first", "second"}) {  // a new file, then one replaced
      EXPECT_TRUE(Replace(directory.c_str(), name, 0, content)) << PlatGetLastError();
      Result read = RunLinuxProgram({"/bin/cat", unix + "/" + name}, dir.System());
      EXPECT_EQ(read.out, content);
      Result listed = RunLinuxProgram({"/bin/ls", "-A", unix}, dir.System());
      EXPECT_EQ(listed.out, name + "\n") << "no temporary file stays";
    }
    // The same with no base: the full path alone.
    const std::string full = directory + "\\" + name;
    EXPECT_TRUE(Replace(nullptr, full, 0, "third")) << PlatGetLastError();
    EXPECT_EQ(RunLinuxProgram({"/bin/cat", unix + "/" + name}, dir.System()).out, "third");
  }
}
