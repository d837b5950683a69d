// Starting programs on Linux: what a started program sees (its only argument, its working
// directory, our environment, no blocked signals, no descriptors of ours), names the shell would
// have mangled, relative paths, exit codes, the wait's timeout, a program left running by
// PlatProcessClose, a named event that a started program does not keep alive, and a program
// started from the file its lookup beneath a directory opened. The programs that cannot be
// started are in PlatProcessStartTest.cpp, for both systems.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ScopedEnv.h"
#include "TempDir.h"
#include "ToolRun.h"
#include "platform/PlatError.h"
#include "platform/PlatEvent.h"
#include "platform/PlatFile.h"
#include "platform/PlatProcess.h"
#include "platform/PlatTime.h"
#include "tests/platform/PlatProcessStartFixture.h"

namespace {

// Waits up to ten seconds for a program to write its pid into path; 0 when it did not.
pid_t WaitForPid(const std::string &path) {
  for (int waited = 0; waited < 10000; waited += 20) {
    std::string text = ReadAll(path);
    if (!text.empty() && text.back() == '\n') return (pid_t)atoi(text.c_str());
    PlatSleep(20);
  }
  return 0;
}

// "N TARGET" lines of this process's descriptors above 2 without close-on-exec.
std::string InheritableDescriptors() {
  std::string list;
  DIR *fds = opendir("/proc/self/fd");
  if (!fds) return "(unknown)";
  std::vector<int> open;
  while (dirent *entry = readdir(fds)) {
    int fd = atoi(entry->d_name);
    if (entry->d_name[0] != '.' && fd > 2 && fd != dirfd(fds)) open.push_back(fd);
  }
  closedir(fds);
  std::sort(open.begin(), open.end());
  for (int fd : open) {
    int flags = fcntl(fd, F_GETFD);
    if (flags < 0 || (flags & FD_CLOEXEC)) continue;
    char target[512];
    ssize_t length = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target,
                              sizeof target - 1);
    target[length > 0 ? length : 0] = '\0';
    list += std::to_string(fd) + " " + target + "\n";
  }
  return list;
}

// A shell script that writes its pid and then becomes a five-second sleep under that pid.
const char kSleeper[] = "#!/bin/sh\necho $$ > \"$KILN_PID_FILE.tmp\"\n"
                        "mv \"$KILN_PID_FILE.tmp\" \"$KILN_PID_FILE\"\nexec sleep 5\n";

// The descriptors above standard error that the helper's report lists ("fd=N ..." lines), in
// the order of their numbers, one line each.
std::string PassedDescriptors(const std::string &report) {
  std::map<int, std::string> passedByNumber;
  std::istringstream lines(ReadAll(report));
  for (std::string line; std::getline(lines, line);) {
    int fd = atoi(line.c_str() + 3);
    if (line.rfind("fd=", 0) == 0 && fd > 2) passedByNumber[fd] = line.substr(3) + "\n";
  }
  std::string passed;
  for (const auto &entry : passedByNumber) passed += entry.second;
  return passed;
}

}  // namespace

TEST(PlatProcessStart, AScriptGetsItsPathAloneInItsDirectoryWithOurEnvironment) {
  TempDir temp;
  const std::string work = temp.Native("work dir");
  ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
  const std::string out = temp.Native("out");
  ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
  ScopedEnv outDir("KILN_OUT", out.c_str());
  ScopedEnv value("KILN_START_VALUE", "a $b; 'c' \"d\"");
  const char script[] =
      "#!/bin/sh\n"
      "printf '%s\\n' \"$#\" \"$0\" > \"$KILN_OUT/args\"\n"
      "pwd -P > \"$KILN_OUT/cwd\"\n"
      "printf '%s' \"$KILN_START_VALUE\" > \"$KILN_OUT/value\"\n";
  struct {
    const char *onDisk;
    const char *given;  // the name in the call: the lookup is blind to case
  } const cases[] = {
      {"plain.sh", "plain.sh"},
      {"a b'c\"d$HOME;echo e.sh", "a b'c\"d$HOME;echo e.sh"},
      {"Mixed Case.sh", "mIXED cASE.SH"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.onDisk);
    WriteProgram(temp.Native(c.onDisk), script);
    ASSERT_EQ(RunToEnd(temp.System(c.given), SystemForm(work)), 0);
    // No arguments after the script's path, and that path as it is on disk, untouched.
    EXPECT_EQ(ReadAll(out + "/args"), "0\n" + temp.Native(c.onDisk) + "\n");
    EXPECT_EQ(ReadAll(out + "/cwd"), work + "\n");
    EXPECT_EQ(ReadAll(out + "/value"), "a $b; 'c' \"d\"");
  }
}

TEST(PlatProcessStart, AProgramSeesOnlyItsPathAndNoneOfOurDescriptorsOrBlockedSignals) {
  TempDir temp;
  const std::string report = temp.Native("report");
  ScopedEnv reportPath("KILN_START_REPORT", report.c_str());
  ScopedEnv value("KILN_START_VALUE", "seen");
  // The named event lives in a runtime directory of the test's own (mkdtemp makes it 0700).
  ScopedEnv runtime("XDG_RUNTIME_DIR", temp.Path().c_str());
  // What this test's own parent left open without close-on-exec is not ours to close: it passes
  // on, and nothing else does.
  const std::string inheritable = InheritableDescriptors();
  // Descriptors of ours that a started program must not keep: a named event and a file.
  PLATEVENT *event = PlatEventCreateNamed(("kiln test start " + std::to_string(getpid())).c_str(),
                                          false, false);
  ASSERT_NE(event, nullptr);
  WriteAll(temp.Native("held"), "x");
  PLATFILE file = PlatFileOpenRead(temp.System("held").c_str(), 0);
  ASSERT_NE(file, PLAT_INVALID_FILE);
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);

  EXPECT_EQ(RunToEnd(SystemForm(TEST_START_HELPER), temp.System()), 0);

  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  PlatFileClose(file);
  PlatEventClose(event);
  std::map<std::string, std::string> seen = Report(report);
  EXPECT_EQ(seen["argc"], "1");
  EXPECT_EQ(seen["argv0"], TEST_START_HELPER);
  EXPECT_EQ(seen["cwd"], temp.Path());
  EXPECT_EQ(seen["value"], "seen");
  EXPECT_EQ(seen["sigblk"], "0000000000000000");
  EXPECT_EQ(PassedDescriptors(report), inheritable)
      << "beyond standard input, output and error";
}

TEST(PlatProcessStart, RelativePathsAreTakenFromOurDirectory) {
  TempDir temp;
  ASSERT_EQ(mkdir(temp.Native("bin").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(temp.Native("work").c_str(), 0755), 0);
  const std::string out = temp.Native("args");
  ScopedEnv outFile("KILN_OUT", out.c_str());
  WriteProgram(temp.Native("bin/run.sh"),
               "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$(pwd -P)\" > \"$KILN_OUT\"\n");
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(temp.Path().c_str()), 0);
  // The working directory is entered before the exec; the program's path must not be taken
  // from there.
  int64_t code = RunToEnd("bin\\run.sh", "work");
  ASSERT_EQ(chdir(previous), 0);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ReadAll(out), temp.Native("bin/run.sh") + "\n" + temp.Native("work") + "\n");
}

TEST(PlatProcessStart, ExitCodes) {
  TempDir temp;
  struct {
    const char *body;
    uint32_t code;
  } const cases[] = {
      {"exit 0", 0}, {"exit 7", 7}, {"exit 255", 255}, {"kill -KILL $$", 128 + SIGKILL},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.body);
    WriteProgram(temp.Native("end.sh"), std::string("#!/bin/sh\n") + c.body + "\n");
    EXPECT_EQ(RunToEnd(temp.System("end.sh"), temp.System()), (int64_t)c.code);
  }
}

TEST(PlatProcessStart, TheWaitTimesOutAndCloseLeavesTheProgramRunning) {
  TempDir temp;
  const std::string pidFile = temp.Native("pid");
  ScopedEnv pidPath("KILN_PID_FILE", pidFile.c_str());
  WriteProgram(temp.Native("sleeper.sh"), kSleeper);
  PLATPROCESS *process = nullptr;
  ASSERT_EQ(PlatProcessStart(temp.System("sleeper.sh").c_str(), temp.System().c_str(), &process),
            1);
  pid_t pid = WaitForPid(pidFile);
  ASSERT_GT(pid, 0);
  PlatSetLastError(0);
  EXPECT_EQ(PlatProcessWait(process, 100), 0);
  EXPECT_EQ(PlatGetLastError(), ERROR_TIMEOUT);
  EXPECT_EQ(PlatProcessWait(process, 0), 0);
  uint32_t code = 0;
  EXPECT_EQ(PlatProcessExitCode(process, &code), 1);
  EXPECT_EQ(code, STILL_ACTIVE);
  PlatProcessClose(process);

  // Still running, and still our child for the system to take over when we end.
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0);
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

TEST(PlatProcessStart, AStartedProgramDoesNotKeepOurNamedEventAlive) {
  TempDir temp;
  const std::string name = "kiln test inherit " + std::to_string(getpid());
  const std::string pidFile = temp.Native("pid");
  ScopedEnv pidPath("KILN_PID_FILE", pidFile.c_str());
  ScopedEnv runtime("XDG_RUNTIME_DIR", temp.Path().c_str());
  WriteProgram(temp.Native("sleeper.sh"), kSleeper);
  PLATEVENT *event = PlatEventCreateNamed(name.c_str(), false, false);
  ASSERT_NE(event, nullptr);
  ASSERT_EQ(PlatGetLastError(), ERROR_SUCCESS);
  PLATPROCESS *process = nullptr;
  ASSERT_EQ(PlatProcessStart(temp.System("sleeper.sh").c_str(), temp.System().c_str(), &process),
            1);
  pid_t pid = WaitForPid(pidFile);
  ASSERT_GT(pid, 0);
  PlatEventClose(event);

  uint32_t code = 0;
  ASSERT_EQ(PlatProcessExitCode(process, &code), 1);
  ASSERT_EQ(code, STILL_ACTIVE);  // the program runs while the name is tried again
  PLATEVENT *again = PlatEventCreateNamed(name.c_str(), false, false);
  EXPECT_NE(again, nullptr);
  EXPECT_EQ(PlatGetLastError(), ERROR_SUCCESS);
  PlatEventClose(again);

  ASSERT_EQ(kill(pid, SIGKILL), 0);
  EXPECT_EQ(PlatProcessWait(process, PLAT_WAIT_INFINITE), 1);
  EXPECT_EQ(PlatProcessExitCode(process, &code), 1);
  EXPECT_EQ(code, 128u + SIGKILL);
  PlatProcessClose(process);
}

// A program beneath a directory starts from the file its lookup opened, in that directory, with
// the native path it had at the lookup as its only argument and none of our descriptors, the
// one it was started from included. A script is read by its interpreter from /dev/fd/N, the one
// descriptor it keeps, and its exit code is its own.
TEST(PlatProcessStartBeneath, AProgramAndAScriptStartFromWhatTheLookupOpened) {
  TempDir temp;
  const std::string report = temp.Native("report");
  ScopedEnv reportPath("KILN_START_REPORT", report.c_str());
  const std::string inheritable = InheritableDescriptors();
  ASSERT_EQ(mkdir(temp.Native("base").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(temp.Native("base/Sub Dir").c_str(), 0755), 0);
  WriteProgram(temp.Native("base/Sub Dir/helper"), ReadAll(TEST_START_HELPER));
  PLATPROCESS *process = nullptr;
  ASSERT_EQ(PlatProcessStartBeneath(temp.System("base").c_str(), "sub dir\\HELPER", &process), 1)
      << PlatGetLastError();
  EXPECT_EQ(PlatProcessWait(process, PLAT_WAIT_INFINITE), 1);
  uint32_t code = 1;
  EXPECT_EQ(PlatProcessExitCode(process, &code), 1);
  EXPECT_EQ(code, 0u);
  PlatProcessClose(process);
  std::map<std::string, std::string> seen = Report(report);
  EXPECT_EQ(seen["argc"], "1");
  EXPECT_EQ(seen["argv0"], temp.Native("base/Sub Dir/helper"));
  EXPECT_EQ(seen["cwd"], temp.Native("base"));
  EXPECT_EQ(PassedDescriptors(report), inheritable)
      << "beyond standard input, output and error";

  const std::string out = temp.Native("out");
  ScopedEnv outFile("KILN_OUT", out.c_str());
  WriteProgram(temp.Native("base/run.sh"),
               "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$#\" \"$(pwd -P)\" > \"$KILN_OUT\"\nexit 3\n");
  ASSERT_EQ(PlatProcessStartBeneath(temp.System("base").c_str(), "run.sh", &process), 1)
      << PlatGetLastError();
  EXPECT_EQ(PlatProcessWait(process, PLAT_WAIT_INFINITE), 1);
  EXPECT_EQ(PlatProcessExitCode(process, &code), 1);
  EXPECT_EQ(code, 3u);
  PlatProcessClose(process);
  std::istringstream said(ReadAll(out));
  std::string name, count, directory;
  std::getline(said, name);
  std::getline(said, count);
  std::getline(said, directory);
  EXPECT_EQ(name.rfind("/dev/fd/", 0), 0u) << name;
  EXPECT_EQ(count, "0");
  EXPECT_EQ(directory, temp.Native("base"));
}
