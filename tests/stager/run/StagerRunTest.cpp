// The stager end to end on both systems, as a user runs it (each system's fixture is in
// tests/support/<system>/StagerRunSupport.h): the script's lines read as their rules say, with
// the log, the game directory and the programs started read back.
#include "tests/support/StagerRunFixture.h"

namespace {

using namespace stager_run;

TEST_F(StagerRun, ScriptsReadAsTheirRulesSay) {
  SetInstall();
  const std::string firstTool = CountingTool("first"), secondTool = CountingTool("second");
  const std::string first = CountingMark("first"), second = CountingMark("second");
  struct CASE {
    const char *what;
    std::string script;
    std::string marks;
    bool extracted;
  };
  const CASE cases[] = {
      {"mixed case", "eXtract notes.txt\r\nEXECUTE " + firstTool + "\r\n", first, true},
      {"blank lines only", "\r\n  \t\r\n\r\n", UpdaterMark(), false},
      {"Ctrl-Z and lone CR",
       "Extract notes.txt\x1a" "Execute " + firstTool + "\rExecute " + secondTool,
       first + second, true},
      {"extra words", "Execute " + firstTool + " -silent now\r\n", first, false},
      {"two programs in order", "Execute " + secondTool + "\r\nExecute " + firstTool + "\r\n",
       second + first, false},
      {"no line end at the end", "Extract notes.txt", UpdaterMark(), true},
#ifdef _WIN32
      // The system adds ".exe" to a program named alone; so does the stager.
      {"a program without its extension", "Execute first\r\n", first, false},
#endif
  };
  const std::string notes = (fs::path(game_) / "notes.txt").string();
  for (const CASE &c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(Marks());
    fs::remove(notes);
    BuildPatch(c.script, {{"notes.txt", "n"}});
    Result run = Run();
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(AfterHeader(), kSuccessResult);
    EXPECT_EQ(MarksText(), c.marks);
    EXPECT_EQ(Exists(notes), c.extracted);
  }
}

}  // namespace
