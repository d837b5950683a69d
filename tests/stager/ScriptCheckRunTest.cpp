// The check pass inside a run of the script (stager/Script.cpp calls it once the archive is
// verified and its script loaded): a failure it foresees is logged with the system's texts as
// the commands would have logged it, with the program that holds a file named after the
// system's text where the system can tell (through the platform's seam here), and no line acts;
// when it foresees nothing, the commands run and log their own warnings, each once.
#include "ScriptTestSupport.h"

#include "platform/PlatError.h"
#include "platform/PlatFileProbe.h"

using namespace script_test;

namespace {

class ScriptCheckRun : public SignedScriptRun {
 protected:
  void SetUp() override {
    SignedScriptRun::SetUp();
    if (IsSkipped()) return;
    WriteFile(InstallNative("kept.txt"), "kept");
    WriteFile(InstallNative("held.txt"), "held");
    Program("QXUPDATE.EXE", "updater");
  }
};

uint32_t GameHolds(const char *, PLATFILEHOLDER *holders, uint32_t capacity) {
  if (capacity == 0) return 0;
  snprintf(holders[0].program, sizeof holders[0].program, "Vorgath.exe");
  holders[0].processId = 4242;
  return 1;
}

TEST_F(ScriptCheckRun, AForeseenFailureIsLoggedAndNoLineActs) {
  struct CASE {
    const char *what;
    PLATFILEHOLDERSFN holders;
    std::string reason;  // after the system's text
  } const cases[] = {
      {"nobody named", nullptr, ""},
      {"the holder named", GameHolds, "\nVorgath.exe (process 4242) has this file open"},
  };
  PLATFILE holder = PlatFileOpenRead(dir_.System("inst/held.txt").c_str(), 0);
  ASSERT_NE(holder, PLAT_INVALID_FILE);
  for (const CASE &c : cases) {
    SCOPED_TRACE(c.what);
    LogReset();
    // Under Wine the system's own answer names nobody; the seam stands in for a system that can.
    if (c.holders) PlatFileSetHolderQuery(c.holders);
    const int result = RunScript("Delete missing.txt\nDelete kept.txt\nExtract new.txt\n"
                                 "Extract held.txt\nExecute QXUPDATE.EXE\n",
                                 {{"new.txt", "new"}, {"held.txt", "new"}});
    PlatFileSetHolderQuery(nullptr);
    EXPECT_FALSE(result);
    EXPECT_EQ(Log(), "WARNING: unable to delete file '" + Install() + "\\missing.txt'\n" +
                         CodeText(ERROR_FILE_NOT_FOUND) + "\n\n" +
                         "ERROR: unable to create file '" + Install() + "\\held.txt'\n" +
                         CodeText(ERROR_SHARING_VIOLATION) + c.reason + "\n\n");
    EXPECT_EQ(ReadAll(InstallNative("kept.txt")), "kept");
    EXPECT_FALSE(Exists(InstallNative("new.txt")));
    EXPECT_EQ(ReadAll(InstallNative("held.txt")), "held");
    EXPECT_FALSE(Exists(Marker()));
  }
  PlatFileClose(holder);
}

TEST_F(ScriptCheckRun, NothingForeseenLeavesTheWarningsToTheCommands) {
  EXPECT_TRUE(RunScript("Delete missing.txt\nDelete kept.txt\nExtract nodir\\new.txt\n",
                        {{"nodir\\new.txt", "new"}}));
  EXPECT_EQ(Log(), "WARNING: unable to delete file '" + Install() + "\\missing.txt'\n" +
                       CodeText(ERROR_FILE_NOT_FOUND) + "\n\n" +
                       "ERROR: unable to create file '" + Install() + "\\nodir\\new.txt'\n" +
                       CodeText(ERROR_PATH_NOT_FOUND) + "\n\n");
  EXPECT_FALSE(Exists(InstallNative("kept.txt")));
  EXPECT_EQ(MarkerLines(1), "updater 0\n");
}

}  // namespace
