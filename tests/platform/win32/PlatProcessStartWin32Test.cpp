// Starting programs on Windows: what a started program sees (its path alone, quoted, as its
// command line, its working directory, our environment, none of our handles), a path with
// blanks that never starts the program its first word names, relative paths, exit codes, the
// wait's timeout, a program left running by PlatProcessClose, and the holds of a start beneath a
// directory. The programs that cannot be started are in ../PlatProcessStartTest.cpp, for both
// systems.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ScopedEnv.h"
#include "TempDir.h"
#include "ToolRun.h"
#include "platform/PlatBeneath.h"
#include "platform/PlatError.h"
#include "platform/PlatEvent.h"
#include "platform/PlatProcess.h"
#include "platform/PlatTime.h"
#include "tests/platform/PlatProcessStartFixture.h"

#include "platform/win32/PlatWindows.h"

namespace {

// Waits up to twenty seconds for a file to appear.
bool WaitForFile(const std::string &path) {
  for (int waited = 0; waited < 20000; waited += 10) {
    if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    PlatSleep(10);
  }
  return false;
}

// A named event of this test's own: the helper holds it and waits for it to be set.
std::string HoldName(const char *what) {
  return std::string("kiln start hold ") + what + " " + std::to_string(GetCurrentProcessId());
}

}  // namespace

TEST(PlatProcessStart, TheProgramGetsItsQuotedPathAloneInItsDirectoryWithOurEnvironment) {
  TempDir temp;
  const std::string work = temp.Native("work dir");
  ASSERT_TRUE(CreateDirectoryA(work.c_str(), nullptr));
  const std::string report = temp.Native("report");
  ScopedEnv reportPath("KILN_START_REPORT", report.c_str());
  ScopedEnv value("KILN_START_VALUE", "a \"b\" %c% 'd'");
  // Each path with blanks has decoys where each blank could end it: started from the command
  // line alone, the system would run the first of those that exists.
  struct {
    const char *path;
    const char *decoys[2];
  } const cases[] = {
      {"plain.exe", {}},
      {"Program Files\\Kiln Stager\\run me.exe",
       {"Program.exe", "Program Files\\Kiln.exe"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    const std::string program = temp.Native(c.path);
    PlaceHelper(program);
    for (const char *decoy : c.decoys) {
      if (decoy) PlaceHelper(temp.Native(decoy));
    }
    DeleteFileA(report.c_str());
    ASSERT_EQ(RunToEnd(program, work), 0);
    std::map<std::string, std::string> seen = Report(report);
    EXPECT_EQ(seen["module"], program);
    EXPECT_EQ(seen["commandline"], "\"" + program + "\"");
    EXPECT_EQ(seen["argc"], "1");
    EXPECT_EQ(seen["argv0"], program);
    EXPECT_EQ(seen["cwd"], work);
    EXPECT_EQ(seen["value"], "a \"b\" %c% 'd'");
  }
}

TEST(PlatProcessStart, AStartedProgramInheritsNoHandleOfOurs) {
  TempDir temp;
  const std::string report = temp.Native("report");
  const std::string held = temp.Native("held");
  WriteAll(held, "x");
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE file = CreateFileA(held.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            &inherit, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  ScopedEnv reportPath("KILN_START_REPORT", report.c_str());
  ScopedEnv handle("KILN_START_HANDLE", std::to_string((uintptr_t)file).c_str());
  ScopedEnv handleFile("KILN_START_HANDLE_FILE", held.c_str());

  EXPECT_EQ(RunToEnd(Helper(), temp.Path()), 0);
  EXPECT_EQ(Report(report)["inherited"], "no");

  // The same start with inheritance on, which must show the handle: the check can see one.
  DeleteFileA(report.c_str());
  std::string line = "\"" + Helper() + "\"";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  ASSERT_TRUE(CreateProcessA(Helper().c_str(), &line[0], nullptr, nullptr, TRUE, 0, nullptr,
                             temp.Path().c_str(), &startup, &info));
  WaitForSingleObject(info.hProcess, INFINITE);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  EXPECT_EQ(Report(report)["inherited"], "yes");
  CloseHandle(file);
}

TEST(PlatProcessStart, RelativePathsAreTakenFromOurDirectory) {
  TempDir temp;
  PlaceHelper(temp.Native("bin\\run.exe"));
  ASSERT_TRUE(CreateDirectoryA(temp.Native("work").c_str(), nullptr));
  PlaceHelper(temp.Native("work\\bin\\run.exe"));  // where the working directory would lead
  const std::string report = temp.Native("report");
  ScopedEnv reportPath("KILN_START_REPORT", report.c_str());
  char previous[MAX_PATH];
  ASSERT_GT(GetCurrentDirectoryA(sizeof previous, previous), 0u);
  ASSERT_TRUE(SetCurrentDirectoryA(temp.Path().c_str()));
  int64_t code = RunToEnd("bin\\run.exe", "work");
  ASSERT_TRUE(SetCurrentDirectoryA(previous));
  EXPECT_EQ(code, 0);
  std::map<std::string, std::string> seen = Report(report);
  EXPECT_EQ(seen["module"], temp.Native("bin\\run.exe"));
  EXPECT_EQ(seen["cwd"], temp.Native("work"));
}

TEST(PlatProcessStart, ExitCodes) {
  TempDir temp;
  ScopedEnv reportPath("KILN_START_REPORT", temp.Native("report").c_str());
  for (const char *code : {"0", "7", "255", "0x10000", "0xC0000005"}) {
    SCOPED_TRACE(code);
    ScopedEnv exitCode("KILN_START_EXIT", code);
    EXPECT_EQ(RunToEnd(Helper(), temp.Path()), (int64_t)strtoul(code, nullptr, 0));
  }
}

TEST(PlatProcessStart, TheWaitTimesOutWhileTheProgramRunsAndReturnsOnceItEnds) {
  TempDir temp;
  const std::string report = temp.Native("report");
  const std::string name = HoldName("wait");
  ScopedEnv reportPath("KILN_START_REPORT", report.c_str());
  ScopedEnv hold("KILN_START_HOLD", name.c_str());
  ScopedEnv exitCode("KILN_START_EXIT", "5");
  PLATEVENT *release = PlatEventCreateNamed(name.c_str(), true, false);
  ASSERT_NE(release, nullptr);
  PLATPROCESS *process = nullptr;
  ASSERT_EQ(PlatProcessStart(Helper().c_str(), temp.Path().c_str(), &process), 1);
  ASSERT_TRUE(WaitForFile(report));

  PlatSetLastError(0);
  EXPECT_EQ(PlatProcessWait(process, 100), 0);
  EXPECT_EQ(PlatGetLastError(), ERROR_TIMEOUT);
  PlatSetLastError(0);
  EXPECT_EQ(PlatProcessWait(process, 0), 0);
  EXPECT_EQ(PlatGetLastError(), ERROR_TIMEOUT);
  uint32_t code = 0;
  EXPECT_EQ(PlatProcessExitCode(process, &code), 1);
  EXPECT_EQ(code, STILL_ACTIVE);

  PlatEventSet(release);
  EXPECT_EQ(PlatProcessWait(process, PLAT_WAIT_INFINITE), 1);
  EXPECT_EQ(PlatProcessExitCode(process, &code), 1);
  EXPECT_EQ(code, 5u);
  // An ended program stays ended for every later wait.
  EXPECT_EQ(PlatProcessWait(process, 0), 1);
  PlatProcessClose(process);
  PlatEventClose(release);
}

TEST(PlatProcessStart, CloseLeavesTheProgramRunning) {
  TempDir temp;
  const std::string report = temp.Native("report");
  const std::string name = HoldName("close");
  ScopedEnv reportPath("KILN_START_REPORT", report.c_str());
  ScopedEnv hold("KILN_START_HOLD", name.c_str());
  PLATEVENT *release = PlatEventCreateNamed(name.c_str(), true, false);
  ASSERT_NE(release, nullptr);
  PLATPROCESS *process = nullptr;
  ASSERT_EQ(PlatProcessStart(Helper().c_str(), temp.Path().c_str(), &process), 1);
  ASSERT_TRUE(WaitForFile(report));  // from here on the helper holds the event
  PlatProcessClose(process);
  PlatEventClose(release);

  // Our handles are gone; the event lives on in the program, which still runs.
  PLATEVENT *again = PlatEventCreateNamed(name.c_str(), true, false);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(PlatGetLastError(), ERROR_ALREADY_EXISTS);
  PlatEventSet(again);
  PlatEventClose(again);
}

namespace {

// What the watch of the holds was told, in order: "+path" for a hold taken, "-path" released;
// and whether the program or its directory could be renamed away while they were held.
std::vector<std::string> g_holds;
std::string g_heldProgram;
bool g_renamedWhileHeld = false;

void WatchHolds(const char *path, int taken) {
  g_holds.push_back((taken ? "+" : "-") + std::string(path));
  if (taken && _stricmp(path, g_heldProgram.c_str()) == 0) {
    // The program, and the directory that holds it.
    for (const std::string &held :
         {g_heldProgram, g_heldProgram.substr(0, g_heldProgram.rfind('\\'))}) {
      const std::string away = held + " away";
      if (MoveFileA(held.c_str(), away.c_str())) {
        g_renamedWhileHeld = true;
        MoveFileA(away.c_str(), held.c_str());
      }
    }
  }
}

}  // namespace

// From the check until the start returns, every directory on the program's final path, from the
// root in, and then the program itself are held; all are released, the program first, whether
// the start worked or not. While they are held, neither the program nor its directory can be
// renamed away.
TEST(PlatProcessStartBeneath, EveryDirectoryOnTheWayAndTheProgramAreHeldUntilTheStartReturns) {
  TempDir temp;
  PlaceHelper(temp.Native("base\\Sub\\run.exe"));
  std::string bytes(4096, 'x');
  WriteProgram(temp.Native("base\\Sub\\noise.exe"), bytes);
  struct {
    const char *name;
    uint32_t error;  // ERROR_SUCCESS: it starts
  } const cases[] = {
      {"sub\\run", ERROR_SUCCESS},
      {"Sub\\noise.exe", ERROR_BAD_EXE_FORMAT},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    char resolved[4096];
    ASSERT_EQ(PlatPathResolveBeneath(temp.System("base").c_str(), c.name, resolved,
                                     sizeof resolved), 1);
    // The holds expected: each directory of the final path, the root with its separator.
    const std::string program = resolved;
    std::vector<std::string> expected;
    for (size_t at = program.find('\\'); at != std::string::npos;
         at = program.find('\\', at + 1)) {
      expected.push_back("+" + program.substr(0, at == 2 ? 3 : at));
    }
    expected.push_back("+" + program);
    for (size_t i = expected.size(); i-- > 0;) expected.push_back("-" + expected[i].substr(1));
    g_holds.clear();
    g_heldProgram = program;
    g_renamedWhileHeld = false;
    PlatProcessSetHoldWatch(WatchHolds);
    PLATPROCESS *process = nullptr;
    const int started = PlatProcessStartBeneath(temp.System("base").c_str(), c.name, &process);
    const uint32_t error = PlatGetLastError();
    PlatProcessSetHoldWatch(nullptr);
    if (c.error == ERROR_SUCCESS) {
      ASSERT_EQ(started, 1) << error;
      EXPECT_EQ(PlatProcessWait(process, PLAT_WAIT_INFINITE), 1);
      PlatProcessClose(process);
    } else {
      EXPECT_EQ(started, 0);
      EXPECT_EQ(error, c.error);
    }
    EXPECT_EQ(g_holds, expected);
    EXPECT_FALSE(g_renamedWhileHeld);
  }
}
