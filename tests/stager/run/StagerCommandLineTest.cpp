// The stager's own command line: a request for help (--help, -h, -?, /?) and --version as the
// first argument print to standard output (a pipe here) and end before anything of a run (no
// instance event, no registry value, no file, no log, no program), and any other argument is
// ignored: the patch runs.
#include "tests/support/StagerRunFixture.h"

namespace {

using namespace stager_run;

class StagerCommandLine : public StagerRun {
 protected:
  // A game with a file the patch deletes, and a patch that also brings one.
  void LayOutPatch() {
    SetInstall();
    WriteAll((fs::path(game_) / "old.txt").string(), "old\n");
    BuildPatch("Extract new.txt\r\nDelete old.txt\r\n", {{"new.txt", "new\n"}});
  }
};

TEST_F(StagerCommandLine, HelpAndVersionPrintAndApplyNothing) {
  LayOutPatch();
  const CONTENTS game = Contents(game_);
#ifndef _WIN32
  const CONTENTS registry = Contents(registry_.Dir());
#endif
  const std::regex version(std::string(kVersionPattern) + "\n");
  struct CASE {
    std::vector<std::string> args;
    bool help;
  } const cases[] = {
      {{"--help"}, true},
      {{"-h"}, true},
      {{"-?"}, true},
      {{"/?"}, true},  // the system's own way to ask for help
      {{"--version"}, false},
      {{"--help", "--version"}, true},
      {{"-h", "-silent"}, true},
      {{"--version", "Extract"}, false},
  };
  for (const CASE &c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    Result run = Run(c.args);
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.err, "");
    if (c.help) {
      // The name the user typed, without its directories.
      EXPECT_EQ(run.out.rfind("Usage: patch.exe [--help | -h | -? | /? | --version]\n", 0), 0u)
          << run.out;
      EXPECT_NE(run.out.find("Any other argument is ignored."), std::string::npos) << run.out;
    } else {
      EXPECT_TRUE(std::regex_match(run.out, version)) << run.out;
    }
    EXPECT_FALSE(Exists(LogPath())) << Log();
    EXPECT_EQ(Contents(game_), game);
#ifndef _WIN32
    EXPECT_EQ(Contents(registry_.Dir()), registry) << "the updater's values were written";
    EXPECT_EQ(Tree(RuntimeDir()), std::vector<std::string>()) << "the instance check ran";
#endif
    EXPECT_EQ(Value("Patches"), "<no key>") << "the updater's values were written";
    EXPECT_EQ(MarksText(), "") << "the updater was started";
  }
}

// Programs that start a patch may give it arguments of their own, and a mistyped option is no
// request for help either.
TEST_F(StagerCommandLine, OtherArgumentsAreIgnoredAndThePatchRuns) {
  const std::vector<std::vector<std::string>> cases = {
      {"--hlep"}, {"-silent"}, {"--dry-run"}, {"--frobnicate", "--help"}, {"--HELP"}, {"-H"},
      {"/h"},
  };
  for (const std::vector<std::string> &args : cases) {
    SCOPED_TRACE(args[0]);
    LayOutPatch();
    fs::remove(LogPath());
    fs::remove(Marks());
    Result run = Run(args);
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(AfterHeader(), kSuccessResult);
    EXPECT_EQ(ReadAll((fs::path(game_) / "new.txt").string()), "new\n");
    EXPECT_FALSE(Exists((fs::path(game_) / "old.txt").string()));
    EXPECT_EQ(MarksText(), UpdaterMark());
  }
}

}  // namespace
