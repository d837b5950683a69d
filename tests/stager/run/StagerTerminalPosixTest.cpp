// A run started from a terminal: standard error on a pseudo-terminal of the test's own (the
// patch's standard output goes to a file) ends with one line that names the installation
// directory and the patch, for a success and for a failure alike, while the log stays as it
// always was. Runs whose standard error is a pipe (every other test) get no such line.
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/StagerRunFixture.h"

namespace {

using namespace stager_run;

class StagerTerminal : public StagerRun {
 protected:
  // Runs the patch without a display, its standard error (and input) a terminal; what the
  // terminal showed, without the CR the terminal puts before each LF, and the exit status.
  Result RunOnTerminal() {
    const std::string command = "cd " + Quote(scratch_) +
                                " && exec env -u DISPLAY -u WAYLAND_DISPLAY " + Quote(patch_) +
                                " > " + Quote(scratch_ + "/terminal-stdout");
    before_ = time(nullptr);
    int master = -1;
    const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
    if (child == 0) {
      execl("/bin/sh", "sh", "-c", command.c_str(), (char *)nullptr);
      _exit(127);
    }
    Result result = {-1, "", ""};
    if (child < 0) {
      ADD_FAILURE() << "no pseudo-terminal";
      return result;
    }
    // The terminal is read until the child's side closes (EIO once no one holds it).
    char buffer[4096];
    for (ssize_t got; (got = read(master, buffer, sizeof buffer)) != 0;) {
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) break;
      for (ssize_t i = 0; i < got; ++i) {
        if (buffer[i] != '\r') result.err += buffer[i];
      }
    }
    close(master);
    int status = 0;
    waitpid(child, &status, 0);
    after_ = time(nullptr);
    result.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = ReadAll(scratch_ + "/terminal-stdout");
    return result;
  }
};

TEST_F(StagerTerminal, TheLastLineNamesTheGameAndThePatch) {
  const std::string line = " " + game_ + " with " + patch_ + "\n";
  struct CASE {
    const char *what;
    bool install;
    const char *script;
    int exit;
    std::string result;  // the log's result line
    std::string last;    // what the terminal ends with
  } const cases[] = {
      {"a success", true, "Extract notes.txt\r\n", 0, kSuccessResult,
       "stager: patched" + line},
      {"a success with warnings", true, "Delete missing.txt\r\n", 0, kWarningsResult,
       "stager: patched " + game_ + " with " + patch_ + ", with warnings (see the log)\n"},
      {"a failure", true, "Extract absent.txt\r\n", 1, kFailedResult,
       "stager: failed to patch" + line},
      {"a failure before the directory is known", false, "Extract notes.txt\r\n", 1,
       kFailedResult,
       "stager: failed to patch with " + patch_ + " (no installation directory found)\n"},
  };
  for (const CASE &c : cases) {
    SCOPED_TRACE(c.what);
    registry_.Clear();
    if (c.install) SetInstall();
    BuildPatch(c.script, {{"notes.txt", "n\n"}});
    Result run = RunOnTerminal();
    EXPECT_EQ(run.exit, c.exit);
    EXPECT_EQ(run.out, "");
    ASSERT_GE(run.err.size(), c.last.size()) << run.err;
    EXPECT_EQ(run.err.substr(run.err.size() - c.last.size()), c.last) << run.err;
    // One such line only, and only on the terminal: the log ends with its result line.
    EXPECT_EQ(run.err.find("stager: "), run.err.size() - c.last.size()) << run.err;
    const std::string log = Log();
    ASSERT_GE(log.size(), c.result.size());
    EXPECT_EQ(log.substr(log.size() - c.result.size()), c.result);
    EXPECT_EQ(log.find("stager: "), std::string::npos) << log;
  }
  // The success alone reads as it always did: its header, then its result.
  registry_.Clear();
  SetInstall();
  BuildPatch("\r\n");
  Result run = RunOnTerminal();
  EXPECT_EQ(run.err, "stager: patched" + line);
  EXPECT_EQ(AfterHeader(), kSuccessResult);
}

}  // namespace
