// The stager end to end under Wine when its surroundings fail it: a full disk under an
// extraction, a file that the running game holds (which fails the run), and programs that the
// system cannot start.
// Every case checks the exit code, the log byte for byte, and that the game directory lost
// nothing: an extraction writes a temporary file and only then replaces its target. (The Linux
// tests also cut a write short with a file-size limit, refuse the registry's files with their
// modes and start programs without their run bits: Windows has none of the three.)
#include "tests/support/StagerRunFixture.h"
#include "platform/PlatFile.h"

namespace {

using namespace stager_run;

// The stager waits only a while for each program it starts, so one may still be writing its
// mark when the stager ends.
class StagerFault : public StagerRun {
 protected:
  std::string MarksOnce(const std::string &text) {
    for (int tries = 0; tries < 500 && MarksText() != text; ++tries) PlatSleep(20);
    return MarksText();
  }
};

// The check before the first line finds that the new file cannot fit: the run fails with the
// line its write would have given, and nothing has changed.
TEST_F(StagerFault, AFullDiskFailsTheRunBeforeAnythingChanges) {
  SetInstall();
  // A small file system of the build machine over the game directory, big enough for the
  // updater's program and the old file, too small for the new one.
  const std::string game = UnixPath(game_);
  Result mounted = RunLinux({"/bin/mount", "-t", "tmpfs", "-o", "size=1m,mode=0755", "tmpfs",
                             game});
  if (mounted.exit != 0) GTEST_SKIP() << "no small file system here: " << mounted.err;
  struct UNMOUNT {
    std::string at, scratch;
    ~UNMOUNT() { RunLinuxProgram({"/bin/umount", "-l", at}, scratch); }
  } unmount{game, scratch_};
  Program("QXUPDATE.EXE");
  WriteAll(game_ + "\\game.dat", Pattern(100 * 1024, 7));
  WriteAll(game_ + "\\kept.txt", "kept\n");
  const CONTENTS before = Contents(game_);
  // The lines before the failing one would have deleted kept.txt and warned of missing.txt:
  // the log has the warning, the file is still there.
  BuildPatch("Delete missing.txt\r\nDelete kept.txt\r\nExtract game.dat\r\n"
             "Extract after.txt\r\n",
             {{"game.dat", Pattern(2 * 1024 * 1024, 8)}, {"after.txt", "after\n"}});
  Result run = Run();
  EXPECT_EQ(run.exit, 1) << run.err;
  EXPECT_EQ(AfterHeader(), Logged("WARNING: unable to delete file '" + game_ + "\\missing.txt'\n" +
                                  CodeText(ERROR_FILE_NOT_FOUND) + "\n\n" +
                                  "ERROR: unable to create file '" + game_ + "\\game.dat'\n" +
                                  CodeText(ERROR_DISK_FULL) + "\n\n") +
                               kFailedResult);
  EXPECT_EQ(Contents(game_), before) << "the old file byte for byte, and no temporary file";
  EXPECT_EQ(MarksText(), "");
}

TEST_F(StagerFault, AFileTheGameHoldsOpenFailsTheRunAndIsLeftAsItIs) {
  SetInstall();
  WriteAll(game_ + "\\game.dat", "the running game's data\n");
  BuildPatch("Extract game.dat\r\nExtract after.txt\r\n",
             {{"game.dat", "new data\n"}, {"after.txt", "after\n"}});
  // Opened as the game opens its data: others may read it too.
  PLATFILE held = PlatFileOpenRead((game_ + "\\game.dat").c_str(), 0);
  ASSERT_NE(held, PLAT_INVALID_FILE);
  Result run = Run();
  PlatFileClose(held);
  EXPECT_EQ(run.exit, 1) << run.err;
  EXPECT_EQ(AfterHeader(), Logged("ERROR: unable to create file '" + game_ + "\\game.dat'\n" +
                                  CodeText(ERROR_SHARING_VIOLATION) + "\n\n") +
                               kFailedResult);
  EXPECT_EQ(ReadAll(game_ + "\\game.dat"), "the running game's data\n");
  EXPECT_EQ(Tree(game_), std::vector<std::string>({"QXUPDATE.EXE", "game.dat"}))
      << "the script stops there, and no temporary file stays";
  EXPECT_EQ(MarksText(), "");
}

TEST_F(StagerFault, AProgramThatCannotStartStopsTheLaunch) {
  SetInstall();
  Program("first.exe");
  Program("after.exe");
  struct CASE {
    const char *what;
    bool directory;  // bad.exe is a directory; else a text file
    uint32_t code;
  } const cases[] = {
      {"not a program", false, ERROR_BAD_EXE_FORMAT},
      {"a directory", true, ERROR_ACCESS_DENIED},
  };
  for (const CASE &c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(Marks());
    fs::remove_all(game_ + "\\bad.exe");
    if (c.directory) {
      fs::create_directories(game_ + "\\bad.exe");
    } else {
      WriteAll(game_ + "\\bad.exe", "echo bad\r\n");
    }
    BuildPatch("Execute first.exe\r\nExecute bad.exe\r\nExecute after.exe\r\n");
    const CONTENTS game = Contents(game_);
    Result run = Run();
    EXPECT_EQ(run.exit, 1) << run.err;
    EXPECT_EQ(AfterHeader(), Logged("ERROR: unable to execute command '" + game_ +
                                    "\\bad.exe'\n" + CodeText(c.code) + "\n\n") +
                                 kFailedResult);
    // The program before the bad one started; none after it, and not the updater.
    EXPECT_EQ(MarksOnce(Mark("first.exe")), Mark("first.exe"));
    EXPECT_EQ(Contents(game_), game);
  }
}

}  // namespace
