// Starting the queued programs after every script has run: their order, the updater when none
// was queued, programs that cannot start, and scripts whose failure keeps everything from starting.
#include "ScriptTestSupport.h"

#include "platform/PlatError.h"

using namespace script_test;

namespace {

class Launch : public SignedScriptRun {
 protected:
  void SetUp() override {
    SignedScriptRun::SetUp();
    if (IsSkipped()) return;
    Program("QXUPDATE.EXE", "updater");
  }
};

TEST_F(Launch, ProgramsStartInScriptOrder) {
  // The first program lingers a moment before it leaves its mark: the second one still comes
  // after it only because the stager waits for each program before it starts the next.
  Program("first.exe", "first", "sleep 0.3\n");
  Program("second.exe", "second");
  // The words after the program's name are not passed on: the program sees no argument.
  EXPECT_TRUE(RunScript("Execute first.exe\nExecute second.exe -silent\n"));
  EXPECT_EQ(Log(), "");
  EXPECT_EQ(MarkerLines(2), "first 0\nsecond 0\n");
}

TEST_F(Launch, ProgramsOfEveryArchiveStartAfterTheLastScript) {
  Program("first.exe", "first");
  Program("second.exe", "second");
  WriteFile(InstallNative("old.txt"), "old");
  // The second archive deletes what the first one's program would need if it had started early.
  EXPECT_TRUE(Run({Archive("Execute first.exe\n"), Archive("Delete old.txt\nExecute second.exe")}));
  EXPECT_EQ(Log(), "");
  EXPECT_FALSE(Exists(InstallNative("old.txt")));
  EXPECT_EQ(MarkerLines(2), "first 0\nsecond 0\n");
}

TEST_F(Launch, ProgramThatCannotStartStopsTheLaunch) {
  struct Case {
    const char *name;
    const char *contents;  // null: no such file
    mode_t mode;
    uint32_t code;
  } cases[] = {
      {"missing file", nullptr, 0, ERROR_FILE_NOT_FOUND},
      {"no exec bit", "#!/bin/sh\necho never\n", 0644, ERROR_ACCESS_DENIED},
      {"no program", "just text\n", 0755, ERROR_BAD_EXE_FORMAT},
  };
  Program("first.exe", "first");
  Program("after.exe", "after");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.code == ERROR_ACCESS_DENIED && !kRunBitsMatter) continue;
    LogReset();
    std::filesystem::remove(Marker());
    std::filesystem::remove(InstallNative("bad.exe"));
    if (c.contents) WriteFile(InstallNative("bad.exe"), c.contents, c.mode);
    EXPECT_FALSE(RunScript("Execute first.exe\nExecute bad.exe\nExecute after.exe\n"));
    EXPECT_EQ(Log(), "ERROR: unable to execute command '" + Install() + "\\bad.exe'\n" +
                         CodeText(c.code) + "\n\n");
    // The program before the bad one was started and stays; none after it, and no updater.
    EXPECT_EQ(MarkerLines(1), "first 0\n");
  }
}

TEST_F(Launch, FailedScriptStartsNothing) {
  Program("first.exe", "first");
  struct Case {
    const char *name;
    std::vector<std::string> archives;
    std::string log;
  } cases[] = {
      {"a later line", {Archive("Execute first.exe\nDel x.txt\n")},
       "ERROR: unknown command 'Del' in stager script\n\n"},
      {"a later archive's script",
       {Archive("Execute first.exe\n"), Archive("Extract nope.txt\n")},
       "ERROR: unable to load file 'nope.txt' from patch archive\n" +
           CodeText(ERROR_FILE_NOT_FOUND) + "\n\n"},
      {"a later archive unsigned",
       {Archive("Execute first.exe\n"), Archive("Execute first.exe\n", {}, Signing::kNone)},
       "ERROR: unable to authenticate archive\n\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LogReset();
    EXPECT_FALSE(Run(c.archives));
    EXPECT_EQ(Log(), c.log);
    // The run waits for each program it starts, so one that had started would have left its
    // mark by now.
    EXPECT_FALSE(Exists(Marker()));
  }
}

}  // namespace
