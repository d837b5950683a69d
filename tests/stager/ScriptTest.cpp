// Running scripts: how lines and words are read, the three commands and their failures, and the
// names a command refuses because they would lead out of the installation directory.
#include "ScriptTestSupport.h"

#include "platform/PlatError.h"

using namespace script_test;

namespace {

// A run whose installation directory holds old.txt, which a script line after the line under
// test deletes: that it is gone or still there tells whether the script went on.
class ScriptLines : public SignedScriptRun {
 protected:
  void SetUp() override {
    SignedScriptRun::SetUp();
    if (IsSkipped()) return;
    WriteFile(InstallNative("old.txt"), "old");
    Program("QXUPDATE.EXE", "updater");
  }
};

TEST_F(ScriptLines, CommandWordsIgnoreCase) {
  WriteFile(InstallNative("gone.txt"), "x");
  Program("tool.exe", "tool");
  ASSERT_TRUE(RunScript("eXtract a.txt\nDELETE old.txt\ndelete gone.txt\nexecUTE tool.exe\n",
                        {{"a.txt", "from the patch"}}));
  EXPECT_EQ(Log(), "");
  EXPECT_TRUE(LogIsClean());
  EXPECT_EQ(ReadAll(InstallNative("a.txt")), "from the patch");
  EXPECT_FALSE(Exists(InstallNative("old.txt")));
  EXPECT_FALSE(Exists(InstallNative("gone.txt")));
  EXPECT_EQ(MarkerLines(1), "tool 0\n");
}

TEST_F(ScriptLines, UnknownCommandStopsTheRun) {
  const std::string longWord = "Delete" + std::string(200, 'x');
  struct Case {
    std::string line;
    std::string word;  // as the log names it
  } cases[] = {
      {"Del old.txt", "Del"},
      {"Extracts a.txt", "Extracts"},
      {"Exec tool.exe", "Exec"},
      // No comment syntax and no quoting: both are parts of an unknown word.
      {"; Delete old.txt", ";"},
      {"\"Delete\" old.txt", "\"Delete\""},
      // The command word is cut to 127 characters, so even the cut word matches nothing.
      {longWord + " old.txt", longWord.substr(0, 127)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    LogReset();
    const std::string script = "Delete gone.txt\n" + c.line + "\nDelete old.txt\n";
    WriteFile(InstallNative("gone.txt"), "x");
    EXPECT_FALSE(RunScript(script.c_str()));
    EXPECT_EQ(Log(), "ERROR: unknown command '" + c.word + "' in stager script\n\n");
    // The whole script is checked before its first line acts: no line has acted, nothing
    // started.
    EXPECT_TRUE(Exists(InstallNative("gone.txt")));
    EXPECT_TRUE(Exists(InstallNative("old.txt")));
    EXPECT_FALSE(Exists(Marker()));
  }
}

TEST_F(ScriptLines, SeparatorsBlankLinesAndTheScriptsEnd) {
  struct Case {
    const char *name;
    std::string script;
    bool aDeleted, bDeleted;
  } cases[] = {
      {"empty", "", false, false},
      {"blank lines only", "\n\n  \t \r\n\x1a\n\t", false, false},
      {"lone CR", "Delete a.txt\rDelete b.txt", true, true},
      {"Ctrl-Z", "Delete a.txt\x1a" "Delete b.txt\x1a\x1a", true, true},
      {"runs of CR LF", "\r\n\r\n  Delete a.txt\r\n\r\n\r\n\tDelete\tb.txt\r\n", true, true},
      // The words after the argument are ignored, another file name among them.
      {"extra words", "Delete a.txt b.txt -force\n", true, false},
      // The script's text ends at its first NUL.
      {"NUL", std::string("Delete a.txt\n\0Delete b.txt\n", 27), true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LogReset();
    std::filesystem::remove(Marker());
    WriteFile(InstallNative("a.txt"), "a");
    WriteFile(InstallNative("b.txt"), "b");
    EXPECT_TRUE(Run({Archive(c.script.c_str())}));
    EXPECT_EQ(Log(), "");
    EXPECT_EQ(Exists(InstallNative("a.txt")), !c.aDeleted);
    EXPECT_EQ(Exists(InstallNative("b.txt")), !c.bDeleted);
    // No Execute line: the updater was started instead.
    EXPECT_EQ(MarkerLines(1), "updater 0\n");
  }
}

TEST_F(ScriptLines, MissingArgument) {
  struct Case {
    const char *line;
    const char *log;
  } cases[] = {
      {"Delete", "ERROR: invalid argument to delete command\n\n"},
      {"delete \t ", "ERROR: invalid argument to delete command\n\n"},
      {"Extract", "ERROR: invalid argument to EXTRACT command\n\n"},
      {"EXTRACT\x1a", "ERROR: invalid argument to EXTRACT command\n\n"},
      {"Execute", "ERROR: invalid argument to EXECUTE command\n\n"},
      {"Execute  \t", "ERROR: invalid argument to EXECUTE command\n\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    LogReset();
    const std::string script = std::string(c.line) + "\nDelete old.txt\n";
    EXPECT_FALSE(RunScript(script.c_str()));
    EXPECT_EQ(Log(), c.log);
    EXPECT_TRUE(Exists(InstallNative("old.txt")));
    EXPECT_FALSE(Exists(Marker()));
  }
}

TEST_F(ScriptLines, NamesOutsideTheInstallationAreRefused) {
  // A program beside the installation directory, which every refused name below points at:
  // Delete would remove it, Extract replace it, Execute start it; MakeDir and RemoveDir refuse
  // the same names.
  const std::string outside = dir_.Native("outside.txt");
  const std::string program = "#!/bin/sh\necho outside >> '" + Marker() + "'\n";
  WriteFile(outside, program, 0755);
  const std::string parent = dir_.Path();
  const std::string names[] = {
      "..\\outside.txt",
      "../outside.txt",
      "sub\\..\\..\\outside.txt",
      "..",
      "\\..\\outside.txt",
      "C:outside.txt",
  };
  struct Command {
    const char *word;
    const char *log;
  } commands[] = {
      {"Delete", "ERROR: invalid argument to delete command\n\n"},
      {"Extract", "ERROR: invalid argument to EXTRACT command\n\n"},
      {"Execute", "ERROR: invalid argument to EXECUTE command\n\n"},
      {"MakeDir", "ERROR: invalid argument to MakeDir command\n\n"},
      {"RemoveDir", "ERROR: invalid argument to RemoveDir command\n\n"},
  };
  for (const Command &command : commands) {
    for (const std::string &name : names) {
      SCOPED_TRACE(std::string(command.word) + " " + name);
      LogReset();
      const std::string script = std::string(command.word) + " " + name + "\nDelete old.txt\n";
      EXPECT_FALSE(RunScript(script.c_str(), {{"outside.txt", "from the patch"}}));
      EXPECT_EQ(Log(), command.log);
      EXPECT_EQ(ReadAll(outside), program);
      EXPECT_TRUE(Exists(InstallNative("old.txt")));
      EXPECT_FALSE(Exists(Marker()));
    }
  }
}

TEST_F(ScriptLines, ALeadingSeparatorNamesAFileInsideTheInstallation) {
  // A name that looks absolute means the same file below the installation directory, which is
  // what the join makes of it; the file of that name outside stays as it was.
  const std::string outside = dir_.Native("outside.txt");
  WriteFile(outside, "outside");
  // The test's directory without its root (and on Windows its drive), led by a separator: the
  // file's own path as far as it can be written without a drive letter.
  const std::string below = std::filesystem::path(dir_.Path()).relative_path().string();
  const std::string rooted = std::string(1, '/') + below;
  std::filesystem::create_directories(InstallNative(below));
  WriteFile(InstallNative(below + "/outside.txt"), "inside");
  std::filesystem::create_directories(InstallNative("data"));
  WriteFile(InstallNative("data/x.txt"), "old x");
  Program("tool.exe", "tool");
  EXPECT_TRUE(RunScript(("Delete " + rooted + "/outside.txt\nExtract \\data\\x.txt\n"
                         "Delete \\/old.txt\nExecute \\\\tool.exe\n").c_str(),
                        {{"\\data\\x.txt", "new x"}}));
  EXPECT_EQ(Log(), "");
  EXPECT_EQ(ReadAll(outside), "outside");
  EXPECT_FALSE(Exists(InstallNative(below + "/outside.txt")));
  EXPECT_EQ(ReadAll(InstallNative("data/x.txt")), "new x");
  EXPECT_FALSE(Exists(InstallNative("old.txt")));
  EXPECT_EQ(MarkerLines(1), "tool 0\n");
}

TEST(ScriptArgumentIsSafe, Names) {
  struct Case {
    const char *name;
    int safe;
  } cases[] = {
      {"game.exe", 1},
      {"data\\maps\\one.map", 1},
      {"data/maps/one.map", 1},
      {"QXUPDATE.EXE", 1},
      // Dots that are no parent component.
      {"...", 1},
      {"a..b", 1},
      {"..a\\b..", 1},
      {".\\game.exe", 1},
      {"data\\.hidden", 1},
      {"", 0},
      {nullptr, 0},
      {"..", 0},
      {"..\\game.exe", 0},
      {"../game.exe", 0},
      {"data\\..", 0},
      {"data/..", 0},
      {"data\\..\\game.exe", 0},
      {"data/..\\game.exe", 0},
      // A leading separator is skipped by the join: the name is inside all the same.
      {"\\game.exe", 1},
      {"//data\\game.exe", 1},
      {"/etc/passwd", 1},
      {"\\", 0},
      {"\\/", 0},
      {"\\..\\game.exe", 0},
      {"C:\\game.exe", 0},
      {"C:game.exe", 0},
      {"data\\file:stream", 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(ScriptArgumentIsSafe(c.name), c.safe) << (c.name ? c.name : "(null)");
  }
}

class Extract : public ScriptLines {};

TEST_F(Extract, WritesFilesAndReplacesOldOnes) {
  std::filesystem::create_directories(InstallNative("data/maps"));
  WriteFile(InstallNative("top.txt"), "an older and much longer text than the new one");
  const std::string binary("\x00\x01\xff\r\n\x1a" "bytes\x00", 13);
  const std::string big(70000, 'q');
  ASSERT_TRUE(RunScript("Extract top.txt\nExtract data\\maps\\one.map\nExtract empty.dat\n"
                        "Extract big.bin\n",
                        {{"top.txt", "new"},
                         {"data\\maps\\one.map", binary},
                         {"empty.dat", ""},
                         {"big.bin", big}}));
  EXPECT_EQ(Log(), "");
  EXPECT_EQ(ReadAll(InstallNative("top.txt")), "new");
  EXPECT_EQ(ReadAll(InstallNative("data/maps/one.map")), binary);
  EXPECT_TRUE(Exists(InstallNative("empty.dat")));
  EXPECT_EQ(ReadAll(InstallNative("empty.dat")), "");
  EXPECT_EQ(ReadAll(InstallNative("big.bin")), big);
}

TEST_F(Extract, AbsentNameStopsTheRun) {
  EXPECT_FALSE(RunScript("Extract nope.txt\nDelete old.txt\n", {{"other.txt", "x"}}));
  EXPECT_EQ(Log(), "ERROR: unable to load file 'nope.txt' from patch archive\n" +
                       CodeText(ERROR_FILE_NOT_FOUND) + "\n\n");
  EXPECT_FALSE(Exists(InstallNative("nope.txt")));
  EXPECT_TRUE(Exists(InstallNative("old.txt")));
  EXPECT_FALSE(Exists(Marker()));
}

TEST_F(Extract, MissingDirectoryIsLoggedAndTheScriptGoesOn) {
  EXPECT_TRUE(RunScript("Extract missing\\f.txt\nDelete old.txt\n", {{"missing\\f.txt", "x"}}));
  EXPECT_EQ(Log(), "ERROR: unable to create file '" + Install() + "\\missing\\f.txt'\n" +
                       CodeText(ERROR_PATH_NOT_FOUND) + "\n\n");
  EXPECT_FALSE(LogIsClean());
  EXPECT_FALSE(Exists(InstallNative("missing")));
  EXPECT_FALSE(Exists(InstallNative("old.txt")));
  EXPECT_EQ(MarkerLines(1), "updater 0\n");
}

TEST_F(Extract, LockedTargetStopsTheRun) {
  // A file that another program of the system holds open cannot be replaced; the game's own
  // files are like that while it runs, and a game left with its old one beside new ones is
  // broken, so the run fails.
  WriteFile(InstallNative("held.txt"), "held");
  PLATFILE holder = PlatFileOpenRead(dir_.System("inst/held.txt").c_str(), 0);
  ASSERT_NE(holder, PLAT_INVALID_FILE);
  EXPECT_FALSE(RunScript("Extract held.txt\nDelete old.txt\n", {{"held.txt", "new"}}));
  PlatFileClose(holder);
  EXPECT_EQ(Log(), "ERROR: unable to create file '" + Install() + "\\held.txt'\n" +
                       CodeText(ERROR_SHARING_VIOLATION) + "\n\n");
  EXPECT_EQ(ReadAll(InstallNative("held.txt")), "held");
  EXPECT_TRUE(Exists(InstallNative("old.txt")));
  EXPECT_FALSE(Exists(Marker()));
}

TEST_F(ScriptLines, DeleteOfAMissingFileIsAWarning) {
  EXPECT_TRUE(RunScript("Delete gone.txt\nDelete old.txt\n"));
  EXPECT_EQ(Log(), "WARNING: unable to delete file '" + Install() + "\\gone.txt'\n" +
                       CodeText(ERROR_FILE_NOT_FOUND) + "\n\n");
  EXPECT_FALSE(LogIsClean());
  EXPECT_FALSE(Exists(InstallNative("old.txt")));
  EXPECT_EQ(MarkerLines(1), "updater 0\n");
}

TEST_F(ScriptLines, DeleteOfASubdirectoryFile) {
  std::filesystem::create_directories(InstallNative("data"));
  WriteFile(InstallNative("data/old.map"), "x");
  EXPECT_TRUE(RunScript("Delete data\\old.map\n"));
  EXPECT_EQ(Log(), "");
  EXPECT_FALSE(Exists(InstallNative("data/old.map")));
  EXPECT_TRUE(Exists(InstallNative("data")));
}

// Lines one at a time, outside a run: how the cursor moves.
TEST(ExecuteScriptLine, CursorMovesLineByLine) {
  LogReset();
  char text[] = "\r\n\x1a\r  \nDel x\r\n";
  char *cursor = text;
  // The first line is empty; the cursor passes the whole run of separators behind it.
  EXPECT_TRUE(ExecuteScriptLine(&cursor));
  EXPECT_EQ(cursor, text + 4);
  EXPECT_TRUE(ExecuteScriptLine(&cursor));
  EXPECT_EQ(cursor, text + 7);
  // A failing line still moves the cursor on; behind its separators lies the text's end.
  EXPECT_FALSE(ExecuteScriptLine(&cursor));
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(*cursor, '\0');
  EXPECT_EQ(text[12], '\0');  // the separator that ended the line
  // The text's end is an empty last line.
  EXPECT_TRUE(ExecuteScriptLine(&cursor));
  EXPECT_EQ(cursor, nullptr);

  PlatSetLastError(0);
  EXPECT_FALSE(ExecuteScriptLine(&cursor));
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(ExecuteScriptLine(nullptr));
  LogReset();
}

TEST_F(ScriptRun, NothingActsOutsideARun) {
  // After a run the installation directory is no longer current: a command then has no
  // directory to act in and must not fall back on the file system's root.
  Program("QXUPDATE.EXE", "updater");
  ASSERT_TRUE(Run({}));
  LogReset();
  const char *lines[] = {" old.txt", " tool.exe"};
  PlatSetLastError(0);
  EXPECT_FALSE(CmdDelete(lines[0]));
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_PARAMETER);
  PlatSetLastError(0);
  EXPECT_FALSE(CmdExtract(lines[0]));
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_PARAMETER);
  PlatSetLastError(0);
  EXPECT_FALSE(CmdExecute(lines[1]));
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_PARAMETER);
  for (int (*command)(const char *) : {CmdMakeDir, CmdRemoveDir}) {
    PlatSetLastError(0);
    EXPECT_FALSE(command(" data"));
    EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_PARAMETER);
  }
  QueueCommand("tool.exe");
  EXPECT_EQ(Log(), "");
  // The queue stays empty: TearDown checks it.
}

TEST_F(ScriptRun, MissingArgumentsOfTheList) {
  PlatSetLastError(0);
  EXPECT_FALSE(RunArchiveList(nullptr, Install().c_str()));
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_PARAMETER);
  PlatSetLastError(0);
  EXPECT_FALSE(RunArchiveList("\0", nullptr));
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(Log(), "");
}

}  // namespace
