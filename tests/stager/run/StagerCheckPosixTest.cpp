// The stager end to end on Linux, run by a user who may not write the game directory (another
// user's, as a game installed by the administrator is): the check before the first line finds
// that the first Extract cannot create its file, and the run fails with the Delete's warning
// and that line, having changed nothing. The suite runs as root, whom no mode stops, so the
// patch runs as the traditional "nobody".
#include <unistd.h>

#include "OtherUser.h"
#include "tests/support/StagerRunFixture.h"

namespace {

using namespace stager_run;

TEST_F(StagerRun, AGameDirectoryTheUserMayNotWriteChangesNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the patch as another user";
  if (RunShell("command -v setpriv", scratch_).exit != 0) GTEST_SKIP() << "no setpriv here";
  SetInstall();
  WriteAll(game_ + "/old.txt", "old\n");
  WriteAll(game_ + "/notes.txt", "old notes\n");
  BuildPatch("Delete old.txt\r\nExtract notes.txt\r\n", {{"notes.txt", "new notes\n"}});
  // The other user reaches the sandbox and owns what a run of its own writes: the registry, the
  // directory of its events, the patch's directory (the log) and where it starts; the game
  // directory stays root's.
  fs::permissions(Sandbox(), fs::perms::owner_all | fs::perms::group_read |
                                 fs::perms::group_exec | fs::perms::others_read |
                                 fs::perms::others_exec);
  const std::string owned = "chown -R " + std::to_string(kOtherUser) + ":" +
                            std::to_string(kOtherUser) + " " + Quote(registry_.Dir()) + " " +
                            Quote(RuntimeDir()) + " " + Quote(patchDir_) + " " + Quote(scratch_);
  ASSERT_EQ(RunShell(owned, scratch_).exit, 0);
  const CONTENTS before = Contents(game_);
  const std::string other = std::to_string(kOtherUser);
  Result run = Run("", "setpriv --reuid=" + other + " --regid=" + other + " --clear-groups");
  EXPECT_EQ(run.exit, 1) << run.err;
  EXPECT_EQ(AfterHeader(),
            Logged("WARNING: unable to delete file '" + Win(game_) + "\\old.txt'\n" +
                   CodeText(ERROR_ACCESS_DENIED) + "\n\n" + "ERROR: unable to create file '" +
                   Win(game_) + "\\notes.txt'\n" + CodeText(ERROR_ACCESS_DENIED) + "\n\n") +
                kFailedResult);
  EXPECT_EQ(Contents(game_), before);
  EXPECT_EQ(MarksText(), "");
}

}  // namespace
