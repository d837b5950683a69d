// The stager's own command line: --help and --version as the first argument print and end
// before anything of a run (no instance event, no registry value, no file, no log), any other
// argument is ignored, and a failed run without a display repeats the log's failures and
// warnings on standard error between the dialog's explanation and the log's path.
#include "tests/support/StagerRunFixture.h"

namespace {

using namespace stager_run;

class StagerCommandLine : public StagerRun {
 protected:
  // Runs the patch without a display with args (shell words) after its name.
  Result RunWith(const std::string &args) {
    before_ = time(nullptr);
    Result run = RunShell("env -u DISPLAY -u WAYLAND_DISPLAY " + Quote(patch_) + " " + args,
                          scratch_);
    after_ = time(nullptr);
    return run;
  }

  // A game with a file the patch deletes, and a patch that also brings one.
  void LayOutPatch() {
    SetInstall();
    WriteAll(game_ + "/old.txt", "old\n");
    BuildPatch("Extract new.txt\r\nDelete old.txt\r\n", {{"new.txt", "new\n"}});
  }
};

TEST_F(StagerCommandLine, HelpAndVersionPrintAndApplyNothing) {
  LayOutPatch();
  const CONTENTS game = Contents(game_);
  const CONTENTS registry = Contents(registry_.Dir());
  const std::regex version(std::string(kVersionPattern) + "\n");
  struct CASE {
    const char *args;
    bool help;
  } const cases[] = {
      {"--help", true},
      {"--version", false},
      {"--help --version", true},
      {"--version Extract", false},
  };
  for (const CASE &c : cases) {
    SCOPED_TRACE(c.args);
    Result run = RunWith(c.args);
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.err, "");
    if (c.help) {
      EXPECT_EQ(run.out.rfind("Usage: patch.exe [--help | --version]\n", 0), 0u) << run.out;
      EXPECT_NE(run.out.find("Any other argument is ignored."), std::string::npos) << run.out;
    } else {
      EXPECT_TRUE(std::regex_match(run.out, version)) << run.out;
    }
    EXPECT_FALSE(Exists(LogPath())) << Log();
    EXPECT_EQ(Contents(game_), game);
    EXPECT_EQ(Contents(registry_.Dir()), registry) << "the updater's values were written";
    EXPECT_EQ(Value("Patches"), "<no key>");
    EXPECT_EQ(Tree(RuntimeDir()), std::vector<std::string>()) << "the instance check ran";
    EXPECT_EQ(MarksText(), "") << "the updater was started";
  }
}

TEST_F(StagerCommandLine, OtherArgumentsAreIgnoredAndThePatchRuns) {
  for (const char *args : {"--frobnicate --help", "-h", "--HELP"}) {
    SCOPED_TRACE(args);
    LayOutPatch();
    fs::remove(LogPath());
    Result run = RunWith(args);
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(AfterHeader(), kSuccessResult);
    EXPECT_EQ(ReadAll(game_ + "/new.txt"), "new\n");
    EXPECT_FALSE(Exists(game_ + "/old.txt"));
  }
}

}  // namespace
