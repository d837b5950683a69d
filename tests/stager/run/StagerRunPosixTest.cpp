// The stager end to end on Linux, as a user runs it (the cases both systems share are in
// StagerRunTest.cpp): a patch executable made with rxa build --stub, a sandbox of its own for
// every test (registry, game and CD directories), no display (the error dialog then explains on
// standard error), and everything it leaves behind read back: the exit code, stager.log byte for
// byte, the updater's registry values, the game directory and the programs it started.
#include "tests/support/StagerRunFixture.h"

#include <unistd.h>

#include "OtherUser.h"

namespace {

using namespace stager_run;

TEST_F(StagerRun, ASuccessfulRunWritesItsFilesSettingsAndAnExactLog) {
  SetInstall();
  fs::create_directories(game_ + "/Data/Maps");
  WriteAll(game_ + "/old.txt", "old");
  Program("tool.sh", "echo \"tool $# $(pwd)\" >> \"$MARKS\"\n");
  BuildPatch("Extract notes.txt\r\nExtract Data\\Maps\\one.map\r\nDelete old.txt\r\n"
             "Execute tool.sh\r\n",
             {{"notes.txt", "patch notes\n"}, {"Data\\Maps\\one.map", Pattern(70000, 3)}});

  Result run = Run();
  EXPECT_EQ(run.exit, 0) << run.err;
  EXPECT_EQ(AfterHeader(), kSuccessResult);
  EXPECT_EQ(ReadAll(game_ + "/notes.txt"), "patch notes\n");
  EXPECT_EQ(ReadAll(game_ + "/Data/Maps/one.map"), Pattern(70000, 3));
  EXPECT_FALSE(Exists(game_ + "/old.txt"));
  EXPECT_EQ(MarksText(), "tool 0 " + fs::canonical(game_).string() + "\n")
      << "the tool runs alone, in the game directory, and the updater does not";
  EXPECT_EQ(run.err, "") << "a successful run shows nothing";

  uint32_t type = 0;
  EXPECT_EQ(Value("Patches", &type), Win(patch_) + std::string("\0\0", 2));
  EXPECT_EQ(type, REG_MULTI_SZ);
  EXPECT_EQ(Value("KeepFiles", &type), std::string("\1\0\0\0", 4));
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(Value("SrcData"), Win(cd_) + "\\vorgdat.rxa" + std::string(1, '\0'));
  EXPECT_EQ(Value("DstData"), Win(game_) + "\\Patch_rt.rxa" + std::string(1, '\0'));
  EXPECT_EQ(Value("Launcher"), Win(game_) + "\\Vorgath.exe" + std::string(1, '\0'));
}

TEST_F(StagerRun, AnArchiveThatIsNotVerifiedRunsNoCommand) {
  SetInstall();
  Result keygen = RunShell(CommandLine(RXA_PATH, {"keygen", "-o", src_ + "/other"}), scratch_);
  ASSERT_EQ(keygen.exit, 0) << keygen.err;
  const std::string script = "Extract notes.txt\r\n";
  const std::string entry = Logged("ERROR: unable to authenticate archive\n\n");

  struct CASE {
    const char *what;
    std::string signing;
    bool versionOne;    // the signature's version word changed to 1
    std::string extra;  // the environment of the run
  };
  const CASE cases[] = {
      {"unsigned", "", false, ""},
      {"signed with another key", src_ + "/other.pem", false, ""},
      {"an unknown signature version", KILN_BUILD_KEY_PEM, true, ""},
      // A stand-in cryptography library without its functions: the check reaches no verdict.
      {"no verdict", KILN_BUILD_KEY_PEM, false, "LD_LIBRARY_PATH=" + Quote(FAKE_CRYPTO_DIR)},
  };
  for (const CASE &c : cases) {
    SCOPED_TRACE(c.what);
    BuildPatch(script, {{"notes.txt", "n"}}, c.signing);
    if (c.versionOne) {
      // The signature file is stored plain: its first word, found through rxa's listing of the
      // 72-byte file and the header's offset, is the version.
      Result info = RunShell(CommandLine(RXA_PATH, {"info", patch_}), scratch_);
      Result list = RunShell(CommandLine(RXA_PATH, {"list", patch_}), scratch_);
      std::smatch header, entryLine;
      ASSERT_TRUE(std::regex_search(info.out, header, std::regex("header offset +([0-9]+)")));
      ASSERT_TRUE(std::regex_search(list.out, entryLine,
                                    std::regex(" ([0-9]+) +72 +72 +80000000")));
      const long at = std::stol(header[1]) + std::stol(entryLine[1]);
      std::string bytes = ReadAll(patch_);
      ASSERT_EQ(bytes.substr(at, 4), std::string(4, '\0'));
      bytes[at] = 1;
      WriteAll(patch_, bytes);
    }
    Result run = Run(c.extra);
    EXPECT_EQ(run.exit, 1) << run.err;
    EXPECT_EQ(AfterHeader(), entry + kFailedResult);
    EXPECT_FALSE(Exists(game_ + "/notes.txt"));
    EXPECT_EQ(MarksText(), "");
  }
}

TEST_F(StagerRun, ASecondStagerWhileTheFirstRunsEndsQuietly) {
  SetInstall();
  // The first stager's program marks that it runs and stays, so the first stager sits in its
  // wait for it while the second one starts.
  Program("slow.sh", "echo slow >> \"$MARKS\"\nsleep 3\n");
  BuildPatch("Execute slow.sh\r\n");
  const std::string secondDir = registry_.Base().Native("second");
  fs::create_directories(secondDir);
  fs::copy_file(patch_, secondDir + "/patch.exe");

  BackgroundProgram first;
  before_ = time(nullptr);
  ASSERT_TRUE(first.Start({patch_}, "", scratch_));
  for (int waited = 0; MarksText().empty() && waited < 20000; waited += 20) XvfbPause(20);
  ASSERT_EQ(MarksText(), "slow\n");

  time_t started = time(nullptr);
  Result second = RunShell("env -u DISPLAY " + Quote(secondDir + "/patch.exe"), scratch_);
  EXPECT_EQ(second.exit, 0) << second.err;
  EXPECT_GE(time(nullptr) - started, 1) << "it looks for the other's window for about 2 s";
  EXPECT_FALSE(Exists(secondDir + "/stager.log"));
  EXPECT_EQ(second.err, "");

  int status = -1;
  ASSERT_TRUE(first.Wait(20000, &status));
  after_ = time(nullptr);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(AfterHeader(), kSuccessResult) << "the first is not disturbed";
}

TEST_F(StagerRun, ARunningUpdaterEndsTheStagerQuietly) {
  SetInstall();
  BuildPatch("Extract notes.txt\r\n", {{"notes.txt", "n"}});
  PLATEVENT *updater = PlatEventCreateNamed(kUpdaterEvent, false, false);
  ASSERT_NE(updater, nullptr);
  ASSERT_EQ(PlatGetLastError(), ERROR_SUCCESS) << "another updater event exists";
  Result run = Run();
  PlatEventClose(updater);
  EXPECT_EQ(run.exit, 0) << run.err;
  EXPECT_FALSE(Exists(LogPath()));
  EXPECT_FALSE(Exists(game_ + "/notes.txt"));
  EXPECT_EQ(Value("Patches"), "<no key>");
}

TEST_F(StagerRun, TheStagerHoldsNoHandleToTheUpdatersEvent) {
  SetInstall();
  // The program the stager starts checks, while the stager still runs, that the updater's event
  // is free: the test creates it the moment the mark appears.
  Program("probe.sh", "echo probe >> \"$MARKS\"\nsleep 1\n");
  BuildPatch("Execute probe.sh\r\n");
  BackgroundProgram stager;
  ASSERT_TRUE(stager.Start({patch_}, "", scratch_));
  for (int waited = 0; MarksText().empty() && waited < 20000; waited += 20) XvfbPause(20);
  ASSERT_EQ(MarksText(), "probe\n");
  PLATEVENT *updater = PlatEventCreateNamed(kUpdaterEvent, false, false);
  ASSERT_NE(updater, nullptr);
  EXPECT_EQ(PlatGetLastError(), ERROR_SUCCESS) << "the stager still holds the updater's event";
  PlatEventClose(updater);
  int status = -1;
  ASSERT_TRUE(stager.Wait(20000, &status));
  EXPECT_EQ(status, 0);
}

// On a screen: a failed run shows the dialog, and Esc ends the run with exit code 1; the
// updater's window is brought to the front when the updater runs.
TEST_F(StagerRun, OnAScreenAFailedRunShowsTheDialogUntilEsc) {
  XvfbSession screen;
  std::string why;
  if (!screen.Start(&why)) GTEST_SKIP() << "no virtual screen: " << why;
  SetInstall();
  BuildPatch("Del old.txt\r\n");
  BackgroundProgram stager;
  ASSERT_TRUE(stager.Start({patch_}, screen.Display(), scratch_,
                           {std::string("LSAN_OPTIONS=print_suppressions=0:suppressions=") +
                            KILN_LSAN_X11_SUPPRESSIONS}));
  std::string window = XWaitForWindow(screen.Display(), "Quenlin Stager v2.23", scratch_);
  ASSERT_FALSE(window.empty()) << stager.Err();
  EXPECT_TRUE(Exists(LogPath())) << "the log is saved before the dialog shows";
  Result esc = XRun(screen.Display(), "xdotool windowfocus --sync " + window + " key Escape",
                    scratch_);
  ASSERT_EQ(esc.exit, 0) << esc.err;
  int status = -1;
  ASSERT_TRUE(stager.Wait(20000, &status)) << "Esc did not end the run";
  EXPECT_EQ(status, 1) << stager.Err();
  EXPECT_EQ(stager.Err(), "");
}

TEST_F(StagerRun, OnAScreenARunningUpdatersWindowComesToTheFront) {
  XvfbSession screen;
  std::string why;
  if (!screen.Start(&why)) GTEST_SKIP() << "no virtual screen: " << why;
  SetInstall();
  BuildPatch("\r\n");
  // The updater's window with a child, which is to get the focus.
  BackgroundProgram updaterWindow;
  ASSERT_TRUE(updaterWindow.Start({TEST_WINDOW_HELPER, "window", "QXUpdateWndClass", "QXUpdate",
                                   "--children", "1"},
                                  screen.Display(), scratch_));
  for (int waited = 0; updaterWindow.Out().find("ready") == std::string::npos && waited < 20000;
       waited += 50) {
    XvfbPause(50);
  }
  std::smatch child;
  const std::string made = updaterWindow.Out();
  ASSERT_TRUE(std::regex_search(made, child, std::regex("child ([0-9]+)"))) << made;

  PLATEVENT *updater = PlatEventCreateNamed(kUpdaterEvent, false, false);
  ASSERT_NE(updater, nullptr);
  BackgroundProgram stager;
  ASSERT_TRUE(stager.Start({patch_}, screen.Display(), scratch_,
                           {std::string("LSAN_OPTIONS=print_suppressions=0:suppressions=") +
                            KILN_LSAN_X11_SUPPRESSIONS}));
  int status = -1;
  ASSERT_TRUE(stager.Wait(20000, &status));
  PlatEventClose(updater);
  EXPECT_EQ(status, 0) << stager.Err();
  EXPECT_FALSE(Exists(LogPath()));
  Result focus = XRun(screen.Display(), "xdotool getwindowfocus -f", scratch_);
  EXPECT_EQ(focus.out.substr(0, focus.out.find('\n')), child[1].str())
      << "the updater window's child has the focus";
}

// Another user made the directory of the user's events first: the run goes on without its
// guard, and standard error says so once, though both the stager's and the updater's events
// meet that directory.
TEST_F(StagerRun, AnEventDirectoryOfAnotherUserIsNamedOnceAndTheRunGoesOn) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a directory to another user needs root";
  SetInstall();
  BuildPatch("Extract notes.txt\r\n", {{"notes.txt", "patch notes\n"}});
  const std::string events = RuntimeDir() + "/kiln";
  ASSERT_EQ(mkdir(events.c_str(), 0755), 0);
  ASSERT_EQ(chown(events.c_str(), kOtherUser, kOtherUser), 0);

  Result run = Run();
  EXPECT_EQ(run.exit, 0) << run.err;
  EXPECT_EQ(run.err, "another user owns " + events + "; a second stager cannot be detected\n");
  EXPECT_EQ(AfterHeader(), kSuccessResult);
  EXPECT_EQ(ReadAll(game_ + "/notes.txt"), "patch notes\n");
}

// A limit on the address space well below the memory manager's 4 GiB window: the manager takes
// a smaller window, and a small patch runs as it does without the limit, as does rxa's check of
// it. The sanitizers' shadow memory cannot be mapped under such a limit, so their builds skip.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

TEST_F(StagerRun, AnAddressSpaceLimitOfOneGibibyteStillPatches) {
  if (kSanitized) GTEST_SKIP() << "the sanitizer's shadow memory does not fit under the limit";
  SetInstall();
  fs::create_directories(game_ + "/Data");
  BuildPatch("Extract notes.txt\r\nExtract Data\\big.bin\r\n",
             {{"notes.txt", "patch notes\n"}, {"Data\\big.bin", Pattern(300000, 5)}});
  const std::string limit = "ulimit -v 1048576 &&";

  Result verified = RunShell(limit + CommandLine(RXA_PATH, {"verify", patch_}), scratch_);
  EXPECT_EQ(verified.exit, 0) << verified.err;

  Result run = Run("", limit);
  EXPECT_EQ(run.exit, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(AfterHeader(), kSuccessResult);
  EXPECT_EQ(ReadAll(game_ + "/notes.txt"), "patch notes\n");
  EXPECT_TRUE(ReadAll(game_ + "/Data/big.bin") == Pattern(300000, 5));
}

// A directory of length chars (in the system's backslash form, the same length as here): nested
// under the sandbox, each name short enough for the file system.
std::string DirectoryOfLength(const std::string &base, size_t length) {
  std::string dir = base;
  while (dir.size() < length) {
    const size_t left = length - dir.size() - 1;  // after the separator
    // A last step of one or two characters is avoided by a shorter step before it.
    size_t step = left > 200 ? (left - 200 < 3 ? 150 : 200) : left;
    dir += "/" + std::string(step, 'd');
  }
  fs::create_directories(dir);
  return dir;
}

// Where the patch's directory leaves no room for "\stager.log" within a path's 259 characters,
// or its own path is longer than that, no log is saved: not under a cut name, which would
// replace another file, nor at the root. Standard error says so. One character less, and the
// log is saved as ever.
TEST_F(StagerRun, ALogWhosePathDoesNotFitIsNotSaved) {
  SetInstall();
  BuildPatch("Extract notes.txt\r\n", {{"notes.txt", "patch notes\n"}});
  const std::string built = patch_;
  const std::string tooLong = "The log of this run could not be saved: its path is too long\n";
  const bool rootLog = Exists("/stager.log");
  struct CASE {
    size_t length;  // of the patch's directory
    bool saved;
  };
  // 248 + "\stager.log" is 259 characters; 249 cuts it to "stager.lo"; from 250 on the patch's
  // own path ("\patch.exe") is 260 or more; 254 cuts the log's name to "stag".
  const CASE cases[] = {{248, true}, {249, false}, {250, false}, {254, false}};
  for (const CASE &c : cases) {
    SCOPED_TRACE(c.length);
    const std::string dir = DirectoryOfLength(At("deep" + std::to_string(c.length)), c.length);
    ASSERT_EQ(dir.size(), c.length);
    patch_ = dir + "/patch.exe";
    fs::copy_file(built, patch_);
    fs::permissions(patch_, fs::perms::owner_all);
    // The file a cut path would name, where the cut leaves a name.
    const size_t kept = c.length + 1 < 259 ? 259 - c.length - 1 : 0;
    const std::string cut = std::string("stager.log").substr(0, kept);
    if (!c.saved && !cut.empty()) WriteAll(dir + "/" + cut, "not the log\n");
    const std::vector<std::string> before = Tree(dir);

    Result run = Run();
    if (c.saved) {
      EXPECT_EQ(run.exit, 0) << run.err;
      EXPECT_EQ(run.err, "");
      EXPECT_TRUE(Exists(dir + "/stager.log"));
    } else {
      EXPECT_NE(run.err.find(tooLong), std::string::npos) << run.err;
      EXPECT_EQ(Tree(dir), before) << "nothing is written beside the patch";
      if (!cut.empty()) {
        EXPECT_EQ(ReadAll(dir + "/" + cut), "not the log\n");
      }
    }
    EXPECT_EQ(Exists("/stager.log"), rootLog) << "no log at the root";
  }
  patch_ = built;
}

}  // namespace
