// What a run leaves behind, the same on both systems: the log's lines for each warning and
// failure (a target that cannot be created among them), its result line and exit code, the
// registry's failures before any archive is opened, the log over an old one, the explanation on
// standard error without a display, and the names a script reaches. Each system's fixture
// (StagerRunFixture.h) runs the patch its own way; the other cases, which need a system's own
// programs, links or limits, are in the files beside this one and in win32/.
#include <algorithm>

#include "tests/support/StagerRunFixture.h"

namespace {

using namespace stager_run;

TEST_F(StagerRun, WarningsLeaveTheirLinesAndASuccessWithWarnings) {
  SetInstall();
  for (const WARNCASE &c : WarningCases(Win(game_))) {
    SCOPED_TRACE(c.script);
    fs::remove(Marks());
    BuildPatch(c.script, {{"notes.txt", "n"}, {"nodir\\notes.txt", "m"}});
    Result run = Run();
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(AfterHeader(), Logged(c.entry) + kWarningsResult);
    EXPECT_EQ(MarksText(), UpdaterMark()) << "the script goes on and the updater starts";
  }
}

// A failed run: its one entry, the failed result, exit 1, nothing started, and the dialog's
// explanation on standard error.
TEST_F(StagerRun, EachFailureHasItsLineFailsTheRunAndStartsNothing) {
  SetInstall();
  const std::string tool = Tool("tool");
  for (const FAILCASE &c : FailureCases(Win(game_), tool.substr(tool.find('.')))) {
    SCOPED_TRACE(c.what);
    fs::remove(Marks());
    BuildPatch(c.script, {{"notes.txt", "n"}, {"..\\escape.txt", "e"}});
    Result run = Run();
    EXPECT_EQ(run.exit, 1) << run.err;
    EXPECT_EQ(AfterHeader(), Logged(c.entry) + kFailedResult);
    EXPECT_EQ(MarksText(), "") << "nothing may start after a failure";
    EXPECT_NE(run.err.find(kDialogFallback), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(LogPath()), std::string::npos) << run.err;
  }
  EXPECT_FALSE(Exists(At("escape.txt")));
}

// A target that cannot be created only warns when its directory is missing (WarningCases);
// every other reason leaves the game with an old file beside new ones, so the run fails there
// with the same create line, the file kept as it was and nothing after it run.
TEST_F(StagerRun, ATargetThatIsThereButCannotBeReplacedFailsTheRun) {
  SetInstall();
  const std::string target = (fs::path(game_) / "game.dat").string();
  enum TARGET { HELD, READ_ONLY, DIRECTORY };
  struct CASE {
    const char *what;
    TARGET target;
    uint32_t code;
  } const cases[] = {
      {"held open by the running game", HELD, ERROR_SHARING_VIOLATION},
      {"read-only", READ_ONLY, ERROR_ACCESS_DENIED},
      {"a directory", DIRECTORY, ERROR_ACCESS_DENIED},
  };
  BuildPatch("Extract game.dat\r\nExtract after.txt\r\n",
             {{"game.dat", "new data\n"}, {"after.txt", "after\n"}});
  for (const CASE &c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(Marks());
    PLATFILE held = PLAT_INVALID_FILE;
    if (c.target == HELD) {
      WriteAll(target, "old data\n");
      // Opened as the game opens its data: others may read it too.
      held = PlatFileOpenRead(target.c_str(), 0);
      ASSERT_NE(held, PLAT_INVALID_FILE);
    } else if (c.target == READ_ONLY) {
      WriteAll(target, "old data\n");
      fs::permissions(target,
                      fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                      fs::perm_options::remove);
    } else {
      fs::create_directories(target);
    }
    const CONTENTS before = Contents(game_);
    Result run = Run();
    if (held != PLAT_INVALID_FILE) PlatFileClose(held);
    EXPECT_EQ(run.exit, 1) << run.err;
    EXPECT_EQ(AfterHeader(), Logged("ERROR: unable to create file '" + Win(target) + "'\n" +
                                    CodeText(c.code) + "\n\n") +
                                 kFailedResult);
    EXPECT_EQ(Contents(game_), before) << "nothing after the line, and no temporary file";
    EXPECT_EQ(MarksText(), "");
    fs::permissions(target, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(target);
  }
}

TEST_F(StagerRun, AMissingInstallDirectoryFailsBeforeAnyArchiveIsOpened) {
  // No archive at all behind the program: the run must fail on the registry first.
  fs::copy_file(STAGER_PATH, patch_);
  Result run = Run();
  EXPECT_EQ(run.exit, 1) << run.err;
  EXPECT_EQ(AfterHeader(),
            Logged("Registry error loading key 'Archives\\VorgathInstall'\n" +
                   RawCodeText(ERROR_FILE_NOT_FOUND) + "\n\n") +
                kFailedResult);
  EXPECT_EQ(Value("Patches"), "<no key>") << "nothing is written before the install directory";
}

TEST_F(StagerRun, AMissingCdDirectoryFailsAfterPatchesAndKeepFiles) {
  SetInstall(false);
  ASSERT_TRUE(KRegSetText("Patch", "SrcData", KREG_SERVICE_ROOT, "old src"));
  ASSERT_TRUE(KRegSetText("Patch", "Launcher", KREG_SERVICE_ROOT, "old launcher"));
  BuildPatch("Extract notes.txt\r\n", {{"notes.txt", "n"}});
  Result run = Run();
  EXPECT_EQ(run.exit, 1) << run.err;
  EXPECT_EQ(AfterHeader(), Logged("Registry error loading key 'Archives\\VorgathCD'\n" +
                                  RawCodeText(ERROR_FILE_NOT_FOUND) + "\n\n") +
                               kFailedResult);
  EXPECT_EQ(Value("Patches"), Win(patch_) + std::string("\0\0", 2));
  EXPECT_EQ(Value("KeepFiles"), std::string("\1\0\0\0", 4));
  EXPECT_EQ(Value("SrcData"), std::string("old src") + '\0');
  EXPECT_EQ(Value("DstData"), "<none>");
  EXPECT_EQ(Value("Launcher"), std::string("old launcher") + '\0');
  EXPECT_FALSE(Exists(game_ + "/notes.txt"));
}

TEST_F(StagerRun, TheLogReplacesAWritableFileAndLeavesAReadOnlyOne) {
  SetInstall();
  BuildPatch("\r\n");
  WriteAll(LogPath(), "an old log");
  Result run = Run();
  EXPECT_EQ(run.exit, 0) << run.err;
  EXPECT_EQ(AfterHeader(), kSuccessResult);

  WriteAll(LogPath(), "a kept log");
  fs::permissions(LogPath(), fs::perms::owner_read);
  run = Run();
  EXPECT_EQ(run.exit, 0) << "a log that cannot be saved changes nothing: " << run.err;
  EXPECT_EQ(ReadAll(LogPath()), "a kept log");
  fs::permissions(LogPath(), fs::perms::owner_all);
}

TEST_F(StagerRun, ALogThatCannotBeSavedIsReportedNotNamed) {
  SetInstall();
  // A directory in the log's place: no user (root included, on Linux) can replace it with a file.
  fs::create_directories(LogPath());
  const std::string unsaved =
      "The log of this run could not be saved as " + LogPath() + ": " +
      CodeText(ERROR_ACCESS_DENIED) + "\n";
  for (const char *script : {"\r\n", "Del x\r\n"}) {
    SCOPED_TRACE(script);
    BuildPatch(script);
    Result run = Run();
    const bool failed = script[0] == 'D';
    EXPECT_EQ(run.exit, failed ? 1 : 0);
    EXPECT_NE(run.err.find(unsaved), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("The log of this run: "), std::string::npos) << run.err;
    EXPECT_EQ(failed, run.err.find(kDialogFallback) != std::string::npos) << run.err;
    EXPECT_TRUE(fs::is_directory(LogPath()));
  }
}

TEST_F(StagerRun, AFailedRunWithoutADisplayRepeatsTheLogsFailuresOnStandardError) {
  struct CASE {
    const char *what;
    bool install;
    const char *script;
    int exit;
    std::string reported;  // between the explanation and the log's path; "" when none shows
  } const cases[] = {
      // First: the game's directory is not set yet.
      {"the registry's failure", false, "Extract notes.txt\r\n", 1,
       "Registry error loading key 'Archives\\VorgathInstall'\n" +
           CodeText(ERROR_FILE_NOT_FOUND) + "\n"},
      {"a warning and an error of the script", true,
       "Delete missing.txt\r\nExtract absent.txt\r\nExtract notes.txt\r\n", 1,
       "WARNING: unable to delete file '" + Win(game_) + "\\missing.txt'\n" +
           CodeText(ERROR_FILE_NOT_FOUND) + "\n" +
           "ERROR: unable to load file 'absent.txt' from patch archive\n" +
           CodeText(ERROR_FILE_NOT_FOUND) + "\n"},
      {"a refused line, its entry one line", true, "Delete ..\\outside.txt\r\n", 1,
       "ERROR: invalid argument to delete command\n"},
      // A success shows no dialog, so its warnings stay in the log alone.
      {"a success with a warning", true, "Delete missing.txt\r\n", 0, ""},
  };
  for (const CASE &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.install) SetInstall();
    BuildPatch(c.script, {{"notes.txt", "notes\n"}});
    Result run = Run();
    EXPECT_EQ(run.exit, c.exit) << run.err;
    EXPECT_EQ(run.err, c.exit ? kExplanation + c.reported + "The log of this run: " + LogPath() +
                                    "\n"
                              : "");
    // Each line standard error repeats is one of the log's.
    std::string log = Log();
    log.erase(std::remove(log.begin(), log.end(), '\r'), log.end());
    for (size_t at = 0, end; (end = c.reported.find('\n', at)) != std::string::npos; at = end + 1) {
      EXPECT_NE(log.find("\n" + c.reported.substr(at, end + 1 - at)), std::string::npos) << log;
    }
  }
}

TEST_F(StagerRun, ALeadingSeparatorNamesAFileInside) {
  SetInstall();
  fs::create_directories(game_ + "/Data");
  WriteAll(game_ + "/old.txt", "old\n");
  BuildPatch("Extract \\Data\\x.txt\r\nDelete \\old.txt\r\nDelete /Data/y.txt\r\n",
             {{"\\Data\\x.txt", "x\n"}});
  WriteAll(game_ + "/Data/y.txt", "y\n");
  Result run = Run();
  EXPECT_EQ(run.exit, 0) << run.err;
  EXPECT_EQ(AfterHeader(), kSuccessResult);
  EXPECT_EQ(ReadAll(game_ + "/Data/x.txt"), "x\n");
  EXPECT_FALSE(Exists(game_ + "/old.txt"));
  EXPECT_FALSE(Exists(game_ + "/Data/y.txt"));
  EXPECT_EQ(MarksText(), UpdaterMark());
}

}  // namespace
