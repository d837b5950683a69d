// The stager end to end on both systems in a game directory that someone else could write: the
// log cannot be aimed at another file through a link in its place, and a program that cannot be
// queued, its name not fitting beside the directory, fails the run. Each case is a real patch
// run; the outside files are checked afterwards. Wine makes no links itself; ln makes them in
// the prefix's drive.
#include "tests/stager/run/StagerConfinementFixture.h"
#include "platform/PlatFile.h"

namespace {

using namespace stager_run;

TEST_F(StagerConfinement, ALinkInPlaceOfTheLogIsReplacedNeverFollowed) {
  SetInstall();
  BuildPatch("\r\n");
#ifdef _WIN32
  Link(UnixPath(outside_) + "/file.txt", LogPath());
#else
  fs::create_symlink(outside_ + "/file.txt", LogPath());
#endif
  Result run = Run();
  EXPECT_EQ(run.exit, 0) << run.err;
#ifdef _WIN32
  EXPECT_FALSE(IsLink(LogPath()));
#else
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(LogPath())));
#endif
  EXPECT_EQ(AfterHeader(), kSuccessResult);
#ifdef _WIN32
  EXPECT_EQ(ChangedNames(outsideBefore_, Contents(outside_)), std::vector<std::string>());
#else
  EXPECT_EQ(Contents(outside_), outsideBefore_);
#endif
  EXPECT_EQ(Tree(patchDir_), std::vector<std::string>({"patch.exe", "stager.log"}))
      << "no temporary file stays beside the program";
}

TEST_F(StagerConfinement, AProgramWhoseJoinDoesNotFitFailsTheRun) {
  // An installation directory of 252 characters: the updater's name no longer fits beside it.
  const std::string separator = fs::path("/").make_preferred().string();
  std::string install = game_;
  while (install.size() < 252) {
    install += separator + std::string(std::min<size_t>(60, 252 - install.size() - 1), 'd');
  }
  ASSERT_EQ(install.size(), 252u);
  MakeDirectories(install);
  ASSERT_TRUE(KRegSetText("Archives", "VorgathInstall", 0, Win(install).c_str()));
  ASSERT_TRUE(KRegSetText("Archives", "VorgathCD", 0, Win(cd_).c_str()));
  const std::string cut = (Win(install) + "\\QXUPDATE.EXE").substr(0, PLAT_MAX_PATH - 1);
  const std::string toolCut = (Win(install) + "\\" + kToolName).substr(0, PLAT_MAX_PATH - 1);
  struct CASE {
    std::string script;
    std::string command;
  } const cases[] = {
      {"\r\n", cut},
      {std::string("Execute ") + kToolName + "\r\n", toolCut},
  };
  for (const CASE &c : cases) {
    SCOPED_TRACE(c.script);
    BuildPatch(c.script);
    Result run = Run();
    EXPECT_EQ(run.exit, 1) << run.err;
    EXPECT_EQ(AfterHeader(), Logged("ERROR: unable to execute command '" + c.command + "'\n" +
                                    CodeText(ERROR_FILENAME_EXCED_RANGE) + "\n\n") +
                                 kFailedResult);
    EXPECT_EQ(MarksText(), "");
  }
}

}  // namespace
