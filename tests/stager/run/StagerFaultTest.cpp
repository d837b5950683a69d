// The stager end to end when its surroundings fail it: a file-size limit that cuts an extraction
// short, a game directory it may not write or whose file system has no inode left, a registry it
// may not write, and programs that cannot be started. Every case checks the
// exit code, the log byte for byte, and that the game directory lost nothing: a failing
// extraction keeps the file it was to replace.
#include <errno.h>
#include <string.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "OtherUser.h"
#include "tests/support/StagerRunFixture.h"
#include "tests/support/posix/SmallFileSystem.h"

namespace {

using namespace stager_run;

class StagerFault : public StagerRun {
 protected:
  // The marks once they hold text; a program the stager started may still be writing when the
  // stager ends, for it waits only a while for each.
  std::string MarksOnce(const std::string &text) {
    for (int tries = 0; tries < 500 && MarksText() != text; ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return MarksText();
  }
};

TEST_F(StagerFault, AFileSizeLimitFailsTheExtractionAndKeepsTheOldFile) {
  SetInstall();
  WriteAll(game_ + "/big.bin", "the big file of the old version\n");
  WriteAll(game_ + "/old.txt", "old\n");
  WriteAll(game_ + "/keep.txt", "keep\n");
  const CONTENTS before = Contents(game_);
  // 3 MiB of text: well past the limit below, whether the shell counts it in blocks of 512 or
  // of 1024 bytes, while the hive, its journal and the log stay far below it.
  std::string big;
  for (int line = 0; big.size() < (3u << 20); ++line) big += "line " + std::to_string(line) + "\n";
  BuildPatch("Extract first.txt\r\nExtract big.bin\r\nDelete old.txt\r\nExtract last.txt\r\n",
             {{"first.txt", "first\n"}, {"big.bin", big}, {"last.txt", "last\n"}});

  // No trap: the stager itself turns the limit's signal into a failed write.
  Result run = Run("", "ulimit -f 2048;");
  EXPECT_EQ(run.exit, 1) << run.err;
  EXPECT_EQ(AfterHeader(), Logged("ERROR: unable to write file '" + Win(game_) + "\\big.bin'\n" +
                                  CodeText(ERROR_DISK_FULL) + "\n\n") +
                               kFailedResult);
  // The first extraction stands, the failing one kept the old file whole (and left no
  // temporary file), nothing after it ran.
  CONTENTS expected = before;
  expected["first.txt"] = "first\n";
  EXPECT_EQ(Contents(game_), expected);
  EXPECT_EQ(MarksText(), "") << "nothing starts after a failed script";
}

// A game directory of another user, which the player may run the patch in but not write: the
// first file it cannot make fails the run. Root writes every directory, so the run is another
// user's, with the sandbox but the game directory given to it.
TEST_F(StagerFault, AGameDirectoryThePlayerMayNotWriteFailsTheRun) {
  if (geteuid() != 0) GTEST_SKIP() << "running the patch as another user needs root";
  SetInstall();
  WriteAll(game_ + "/game.dat", "old data\n");
  BuildPatch("Extract game.dat\r\nExtract after.txt\r\n",
             {{"game.dat", "new data\n"}, {"after.txt", "after\n"}});
  const CONTENTS before = Contents(game_);
  const std::string user = std::to_string(kOtherUser);
  const std::string sandbox = registry_.Base().Path();
  ASSERT_EQ(RunShell("chown -R " + user + ":" + user + " " + Quote(sandbox) + " && chown -R 0:0 " +
                         Quote(game_) + " && chmod 0755 " + Quote(game_),
                     scratch_)
                .exit,
            0);
  Result run = Run("setpriv --reuid=" + user + " --regid=" + user + " --clear-groups");
  EXPECT_EQ(run.exit, 1) << run.err;
  EXPECT_EQ(AfterHeader(), Logged("ERROR: unable to create file '" + Win(game_) +
                                  "\\game.dat'\n" + CodeText(ERROR_ACCESS_DENIED) + "\n\n") +
                               kFailedResult);
  EXPECT_EQ(Contents(game_), before);
  EXPECT_EQ(MarksText(), "");
}

// A file system with no inode left for the temporary file a new file is written into.
TEST_F(StagerFault, NoInodeLeftFailsTheRun) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  SetInstall();
  // Three inodes: the file system's root, the updater and the old file.
  SmallFileSystem small(game_, "size=256k,nr_inodes=3,mode=0755");
  if (!small.Ok()) GTEST_SKIP() << small.Why();
  Program("QXUPDATE.EXE", "echo updater >> \"$MARKS\"\n");
  WriteAll(game_ + "/game.dat", "old data\n");
  const CONTENTS before = Contents(game_);
  BuildPatch("Extract game.dat\r\nExtract after.txt\r\n",
             {{"game.dat", "new data\n"}, {"after.txt", "after\n"}});
  Result run = Run();
  EXPECT_EQ(run.exit, 1) << run.err;
  EXPECT_EQ(AfterHeader(), Logged("ERROR: unable to create file '" + Win(game_) +
                                  "\\game.dat'\n" + CodeText(ERROR_DISK_FULL) + "\n\n") +
                               kFailedResult);
  EXPECT_EQ(Contents(game_), before);
  EXPECT_EQ(MarksText(), "");
}

TEST_F(StagerFault, ARegistryThatMayNotBeWrittenFailsBeforeAnyFile) {
  SetInstall();
  WriteAll(game_ + "/notes.txt", "the old notes\n");
  BuildPatch("Extract notes.txt\r\nExtract new.txt\r\n",
             {{"notes.txt", "new notes\n"}, {"new.txt", "new\n"}});
  const CONTENTS game = Contents(game_);
  const CONTENTS registry = Contents(registry_.Dir());
  struct CASE {
    const char *what;
    std::string path;
    mode_t readOnly, writable;
  } const cases[] = {
      {"a read-only hive file", registry_.MachineHive(), 0444, 0644},
      {"a read-only registry directory", registry_.Dir(), 0555, 0755},
  };
  for (const CASE &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(chmod(c.path.c_str(), c.readOnly), 0);
    Result run = Run();
    chmod(c.path.c_str(), c.writable);
    EXPECT_EQ(run.exit, 1) << run.err;
    // The first write is "Patches"; its line is the run's only entry.
    EXPECT_EQ(AfterHeader(), Logged("Registry error saving key 'Patch\\Patches'\n" +
                                    RawCodeText(ERROR_ACCESS_DENIED) + "\n\n") +
                                 kFailedResult);
    EXPECT_EQ(Value("Patches"), "<no key>");
    EXPECT_EQ(Contents(registry_.Dir()), registry) << "the hive is as it was, with no journal";
    EXPECT_EQ(Contents(game_), game) << "no script runs after a failed setting";
    EXPECT_EQ(MarksText(), "");
  }
}

TEST_F(StagerFault, AProgramThatCannotStartStopsTheLaunch) {
  SetInstall();
  Program("first.sh", "echo first >> \"$MARKS\"\n");
  Program("after.sh", "echo after >> \"$MARKS\"\n");
  struct CASE {
    const char *what;
    const char *contents;  // of bad.sh in the game directory; null: the patch extracts it
    mode_t mode;
    uint32_t code;
  } const cases[] = {
      {"no run bit", "#!/bin/sh\necho bad >> \"$MARKS\"\n", 0644, ERROR_ACCESS_DENIED},
      // An extracted file gets the run bits only when it starts as a program does.
      {"extracted by the patch", nullptr, 0, ERROR_ACCESS_DENIED},
      {"not a program", "echo bad\n", 0755, ERROR_BAD_EXE_FORMAT},
  };
  for (const CASE &c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(Marks());
    fs::remove(game_ + "/bad.sh");
    if (c.contents) {
      WriteAll(game_ + "/bad.sh", c.contents);
      chmod((game_ + "/bad.sh").c_str(), c.mode);
    }
    BuildPatch(std::string(c.contents ? "" : "Extract bad.sh\r\n") +
                   "Execute first.sh\r\nExecute bad.sh\r\nExecute after.sh\r\n",
               {{"bad.sh", "echo bad >> \"$MARKS\"\n"}});
    CONTENTS expected = Contents(game_);
    if (!c.contents) expected["bad.sh"] = "echo bad >> \"$MARKS\"\n";

    Result run = Run();
    EXPECT_EQ(run.exit, 1) << run.err;
    EXPECT_EQ(AfterHeader(), Logged("ERROR: unable to execute command '" + Win(game_) +
                                    "\\bad.sh'\n" + CodeText(c.code) + "\n\n") +
                                 kFailedResult);
    // The program before the bad one started; none after it, and not the updater.
    EXPECT_EQ(MarksOnce("first\n"), "first\n");
    EXPECT_EQ(Contents(game_), expected);
  }
}

}  // namespace
