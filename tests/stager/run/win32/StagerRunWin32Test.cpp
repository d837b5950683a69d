// The stager end to end under Wine, as a user runs it (the cases both systems share are in
// StagerRunTest.cpp): a patch executable made with rxa build --stub, a sandbox of its own for
// every test, no display (the error dialog then explains on standard error), and everything it
// leaves behind read back: the exit code, stager.log byte for byte, the updater's registry
// values, the game directory and the programs it started.
#include "tests/support/StagerRunFixture.h"
#include "tests/support/win32/XvfbSession.h"

namespace {

using namespace stager_run;

TEST_F(StagerRun, ASuccessfulRunWritesItsFilesSettingsAndAnExactLog) {
  // The same patch made on the build machine and by rxa.exe, run the same way.
  for (bool rxaExe : {false, true}) {
    SCOPED_TRACE(rxaExe ? "built by rxa.exe" : "built by the build machine's rxa");
    ClearRegistry();
    SetInstall();
    fs::remove_all(game_ + "\\Data");
    fs::remove(game_ + "\\notes.txt");
    fs::remove(Marks());
    fs::create_directories(game_ + "\\Data\\Maps");
    WriteAll(game_ + "\\old.txt", "old");
    Program("tool.exe");
    const std::string script =
        "Extract notes.txt\r\nExtract Data\\Maps\\one.map\r\nDelete old.txt\r\n"
        "Execute tool.exe\r\n";
    const FILES files = {{"notes.txt", "patch notes\n"},
                         {"Data\\Maps\\one.map", Pattern(70000, 3)}};
    if (rxaExe) {
      BuildPatchWithRxaExe(script, files);
    } else {
      BuildPatch(script, files);
    }

    Result run = Run();
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(AfterHeader(), kSuccessResult);
    EXPECT_EQ(ReadAll(game_ + "\\notes.txt"), "patch notes\n");
    EXPECT_EQ(ReadAll(game_ + "\\Data\\Maps\\one.map"), Pattern(70000, 3));
    EXPECT_FALSE(Exists(game_ + "\\old.txt"));
    EXPECT_EQ(MarksText(), Mark("tool.exe"))
        << "the tool runs alone, in the game directory, and the updater does not";
    EXPECT_EQ(run.err, "") << "a successful run shows nothing";

    uint32_t type = 0;
    EXPECT_EQ(Value("Patches", &type), patch_ + std::string("\0\0", 2));
    EXPECT_EQ(type, REG_MULTI_SZ);
    EXPECT_EQ(Value("KeepFiles", &type), std::string("\1\0\0\0", 4));
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(Value("SrcData"), cd_ + "\\vorgdat.rxa" + std::string(1, '\0'));
    EXPECT_EQ(Value("DstData"), game_ + "\\Patch_rt.rxa" + std::string(1, '\0'));
    EXPECT_EQ(Value("Launcher"), game_ + "\\Vorgath.exe" + std::string(1, '\0'));
  }
}

// The signature is checked before the script is loaded: an archive that is not verified runs
// no command at all. (The Linux tests also run a check that reaches no verdict, with a stand-in
// cryptography library; the CryptoAPI cannot be swapped so.)
TEST_F(StagerRun, AnArchiveThatIsNotVerifiedRunsNoCommand) {
  SetInstall();
  Result keygen = RunLinux({KILN_HOST_RXA, "keygen", "-o", UnixPath(src_ + "\\other")});
  ASSERT_EQ(keygen.exit, 0) << keygen.err;
  const std::string entry = Logged("ERROR: unable to authenticate archive\n\n");
  struct CASE {
    const char *what;
    std::string signing;
    const char *changed;  // the entry whose first stored byte is changed after signing, or null
    char to;
  };
  const CASE cases[] = {
      {"unsigned", "", nullptr, 0},
      {"signed with another key", UnixPath(src_ + "\\other.pem"), nullptr, 0},
      // The signature is stored plain: its first word is its version, 0.
      {"an unknown signature version", KILN_BUILD_KEY_PEM, "(signature)", 1},
      {"a file changed after signing", KILN_BUILD_KEY_PEM, "notes.txt", '!'},
  };
  for (const CASE &c : cases) {
    SCOPED_TRACE(c.what);
    BuildPatch("Extract notes.txt\r\n", {{"notes.txt", "the notes"}}, c.signing);
    if (c.changed) {
      // Where the entry's bytes lie: the archive's header offset in the patch, and the entry's
      // offset in the archive, from rxa's own reports.
      Result info = RunLinux({KILN_HOST_RXA, "info", UnixPath(patch_)});
      Result list = RunLinux({KILN_HOST_RXA, "list", UnixPath(patch_)});
      std::string name = c.changed;
      name = std::regex_replace(name, std::regex("[()]"), "\\$&");
      std::smatch header, listed;
      ASSERT_TRUE(std::regex_search(info.out, header, std::regex("header offset +([0-9]+)")));
      ASSERT_TRUE(std::regex_search(
          list.out, listed,
          std::regex(" ([0-9]+) +[0-9]+ +[0-9]+ +[0-9A-F]{8} +[a-z,]+ +" + name + "\n")))
          << list.out;
      const long at = std::stol(header[1]) + std::stol(listed[1]);
      std::string bytes = ReadAll(patch_);
      ASSERT_NE(bytes[at], c.to);
      bytes[at] = c.to;
      WriteAll(patch_, bytes);
    }
    Result run = Run();
    EXPECT_EQ(run.exit, 1) << run.err;
    EXPECT_EQ(AfterHeader(), entry + kFailedResult);
    EXPECT_FALSE(Exists(game_ + "\\notes.txt"));
    EXPECT_EQ(MarksText(), "");
  }
}

TEST_F(StagerRun, ASecondStagerWhileTheFirstRunsEndsQuietly) {
  SetInstall();
  // The first stager's program marks that it runs and stays, so the first stager sits in its
  // wait for it while the second one starts.
  Program("slow.exe");
  BuildPatch("Execute slow.exe\r\n");
  const std::string secondDir = At("second");
  fs::create_directories(secondDir);
  fs::copy_file(patch_, secondDir + "\\patch.exe");

  RunningProgram first;
  ASSERT_TRUE(StartStager(&first, patch_)) << first.StartError();
  ASSERT_EQ(MarksOnceWritten(), Mark("slow.exe")) << first.Err();

  const uint32_t started = PlatTickCount();
  Result second = RunProgramWith(secondDir + "\\patch.exe", {}, scratch_, RunEnvironment());
  EXPECT_EQ(second.exit, 0) << second.err;
  EXPECT_GE(PlatTickCount() - started, 1500u) << "it looks for the other's window for about 2 s";
  EXPECT_FALSE(Exists(secondDir + "\\stager.log"));
  EXPECT_EQ(second.err, "");

  int status = -1;
  ASSERT_TRUE(first.Wait(20000, &status));
  PlatTimeLocal(&after_);
  EXPECT_EQ(status, 0) << first.Err();
  EXPECT_EQ(AfterHeader(), kSuccessResult) << "the first is not disturbed";
}

// The updater's stand-in without a display: its event alone stands for a running updater.
TEST_F(StagerRun, ARunningUpdaterEndsTheStagerQuietly) {
  SetInstall();
  BuildPatch("Extract notes.txt\r\n", {{"notes.txt", "n"}});
  RunningProgram updater;
  ASSERT_TRUE(updater.Start(UPDATER_STAND_IN, {}, scratch_));
  for (int waited = 0; updater.Out().find("ready") == std::string::npos && waited < 20000;
       waited += 20) {
    PlatSleep(20);
  }
  ASSERT_EQ(updater.Out(), "no window\nready\n");
  Result run = Run();
  EXPECT_EQ(run.exit, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_FALSE(Exists(LogPath()));
  EXPECT_FALSE(Exists(game_ + "\\notes.txt"));
  EXPECT_EQ(Value("Patches"), "<no key>");
}

TEST_F(StagerRun, TheStagerHoldsNoHandleToTheUpdatersEvent) {
  SetInstall();
  // While the stager waits for the program it started, the updater's event must be free: the
  // test creates it the moment the mark appears.
  Program("slow.exe");
  BuildPatch("Execute slow.exe\r\n");
  RunningProgram stager;
  ASSERT_TRUE(StartStager(&stager, patch_)) << stager.StartError();
  ASSERT_EQ(MarksOnceWritten(), Mark("slow.exe")) << stager.Err();
  ASSERT_TRUE(stager.Running()) << "the stager no longer waits for its program";
  PLATEVENT *updater = PlatEventCreateNamed(kUpdaterEvent, false, false);
  ASSERT_NE(updater, nullptr);
  EXPECT_EQ(PlatGetLastError(), ERROR_SUCCESS) << "the stager still holds the updater's event";
  PlatEventClose(updater);
  int status = -1;
  ASSERT_TRUE(stager.Wait(20000, &status));
  EXPECT_EQ(status, 0) << stager.Err();
}

// On a screen: when the updater runs, its window is brought to the front, in front of another
// program's. (The failed run's dialog on a screen has a test of its own.)
TEST_F(StagerRun, OnAScreenARunningUpdatersWindowComesToTheFront) {
  XvfbSession screen;
  std::string why;
  if (!screen.Start(&why)) GTEST_SKIP() << "no virtual screen: " << why;
  SetInstall();
  BuildPatch("\r\n");
  // Each program on the screen keeps its output in a directory of its own.
  const std::string updaterDir = At("updater"), stagerDir = At("stager");
  fs::create_directories(updaterDir);
  fs::create_directories(stagerDir);
  BackgroundProgram updater;
  ASSERT_TRUE(updater.Start({UPDATER_STAND_IN}, screen.Display(), updaterDir));
  for (int waited = 0; updater.Out().find("ready") == std::string::npos && waited < 20000;
       waited += 50) {
    PlatSleep(50);
  }
  std::smatch made;
  const std::string shown = updater.Out();
  ASSERT_TRUE(std::regex_search(shown, made,
                                std::regex("window ([0-9]+) child ([0-9]+) other ([0-9]+)")))
      << shown << updater.Err();
  const std::string window = made[1], child = made[2], other = made[3];
  // The stand-in reports each change of its foreground window and focus.
  auto last = [&updater]() {
    const std::string out = updater.Out();
    const size_t at = out.rfind("foreground ");
    return at == std::string::npos ? "" : out.substr(at, out.find('\n', at) - at);
  };
  const std::string before = "foreground " + other + " focus " + other;
  for (int waited = 0; last() != before && waited < 5000; waited += 50) PlatSleep(50);
  ASSERT_EQ(last(), before) << "the other program's window is not in front to begin with";

  BackgroundProgram stager;
  ASSERT_TRUE(stager.Start({patch_}, screen.Display(), stagerDir, {"MARKS=" + Marks()}));
  int status = -1;
  ASSERT_TRUE(stager.Wait(20000, &status));
  EXPECT_EQ(status, 0) << stager.Err();
  EXPECT_FALSE(Exists(LogPath()));
  // The system gives the focus inside another program's window only to that program itself:
  // the stager's request for the child is refused, and the focus is the window's or the
  // child's, as the updater keeps it.
  const std::string onWindow = "foreground " + window + " focus " + window;
  const std::string onChild = "foreground " + window + " focus " + child;
  for (int waited = 0; last() != onWindow && last() != onChild && waited < 5000; waited += 50) {
    PlatSleep(50);
  }
  EXPECT_TRUE(last() == onWindow || last() == onChild)
      << "window " << window << " child " << child << ": " << updater.Out();
}

}  // namespace
