// The stager end to end on both systems when the check before the first line foresees a
// failure: a game file that another program holds open, and one that is read-only. The run
// fails with the lines it would have logged had it gone that far (the earlier lines' warnings,
// then the failing line), starts nothing, and the game directory is as it was: the earlier
// lines did not act. (A full file system is in StagerConfinementPosixTest.cpp and
// win32/StagerFaultTest.cpp, a directory another user may not write in
// StagerCheckPosixTest.cpp.)
#include "tests/support/StagerRunFixture.h"
#include "platform/PlatFile.h"

namespace {

using namespace stager_run;

TEST_F(StagerRun, AForeseenFailureChangesNothing) {
  SetInstall();
  const std::string game = Win(game_);
  struct CASE {
    const char *what;
    bool held;  // game.dat is held open while the patch runs; else it is read-only
    uint32_t code;
  } const cases[] = {
      {"a game file held open", true, ERROR_SHARING_VIOLATION},
      {"a read-only game file", false, ERROR_ACCESS_DENIED},
  };
  const std::string dat = (fs::path(game_) / "game.dat").string();
  for (const CASE &c : cases) {
    SCOPED_TRACE(c.what);
    WriteAll(dat, "the running game's data\n");
    WriteAll((fs::path(game_) / "kept.txt").string(), "kept\n");
    if (!c.held) fs::permissions(dat, fs::perms::owner_read, fs::perm_options::replace);
    BuildPatch("Delete missing.txt\r\nDelete kept.txt\r\nExtract new.txt\r\n"
               "Extract game.dat\r\nExtract after.txt\r\n",
               {{"game.dat", "new data\n"}, {"new.txt", "new\n"}, {"after.txt", "after\n"}});
    const CONTENTS before = Contents(game_);
    // Opened as the game opens its data: others may read it too.
    PLATFILE holder = c.held ? PlatFileOpenRead(SystemForm(dat).c_str(), 0) : PLAT_INVALID_FILE;
    ASSERT_EQ(holder != PLAT_INVALID_FILE, c.held);
    Result run = Run();
    if (holder != PLAT_INVALID_FILE) PlatFileClose(holder);
    EXPECT_EQ(run.exit, 1) << run.err;
    EXPECT_EQ(AfterHeader(),
              Logged("WARNING: unable to delete file '" + game + "\\missing.txt'\n" +
                     CodeText(ERROR_FILE_NOT_FOUND) + "\n\n" +
                     "ERROR: unable to create file '" + game + "\\game.dat'\n" +
                     CodeText(c.code) + "\n\n") +
                  kFailedResult);
    EXPECT_EQ(Contents(game_), before) << "kept.txt stays, new.txt never came";
    EXPECT_EQ(MarksText(), "") << "nothing starts after a failure";
    EXPECT_NE(run.err.find(kDialogFallback), std::string::npos) << run.err;
    fs::permissions(dat, fs::perms::owner_all, fs::perm_options::add);
  }
}

}  // namespace
