// A run stopped from outside while it writes a large file (streamed through the stager's buffer,
// so the file's temporary copy exists for many pieces): SIGTERM, SIGHUP and SIGINT undo the line
// and end the run with its log, SIGKILL leaves the temporary file, which the next run removes
// before it writes anything. The signal goes out as soon as the temporary file appears in the
// game directory (inotify), so no sleep decides where the run is.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "tests/support/StagerRunFixture.h"

namespace {

using namespace stager_run;

// Above the size from which Extract streams (64 MiB), and not a whole number of pieces.
constexpr size_t kBigSize = (65u << 20) + 12345;

std::set<std::string> Temporaries(const std::string &dir) {
  std::set<std::string> found;
  for (const fs::directory_entry &entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(".kiln-", 0) == 0) found.insert(name);
  }
  return found;
}

class StagerInterrupt : public StagerRun {
 protected:
  // Starts the patch without a display, its output into the scratch directory, and sends it
  // signal once its nth temporary file appears in the game directory (each Extract makes one,
  // in the script's order). The exit status (-1 when it did not exit), or -2 when it ended
  // before that.
  int RunAndSignal(int signal, int nth) {
    const int watch = inotify_init1(IN_CLOEXEC);
    if (watch < 0 || inotify_add_watch(watch, game_.c_str(), IN_CREATE) < 0) return -3;
    // The run keeps the pipe's write end open until it ends: its end is the read end's EOF.
    int alive[2];
    if (pipe2(alive, O_CLOEXEC) != 0) return -3;
    const std::string out = scratch_ + "/stdout", err = scratch_ + "/stderr";
    const pid_t child = fork();
    if (child == 0) {
      dup2(alive[1], 3);  // kept across exec, unlike the originals
      const int outFile = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int errFile = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(outFile, 1);
      dup2(errFile, 2);
      // Below the test's priority, so that on a busy machine the test's signal still reaches
      // the run while it writes the file.
      setpriority(PRIO_PROCESS, 0, 19);
      unsetenv("DISPLAY");
      unsetenv("WAYLAND_DISPLAY");
      if (chdir(scratch_.c_str()) != 0) _exit(126);
      execl(patch_.c_str(), patch_.c_str(), (char *)nullptr);
      _exit(127);
    }
    close(alive[1]);
    before_ = time(nullptr);
    int created = 0;
    while (created < nth) {
      struct pollfd fds[2] = {{watch, POLLIN, 0}, {alive[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) continue;
      if (fds[0].revents & POLLIN) {
        alignas(struct inotify_event) char events[4096];
        const ssize_t got = read(watch, events, sizeof events);
        for (ssize_t at = 0; at < got;) {
          const struct inotify_event *event = reinterpret_cast<inotify_event *>(events + at);
          if (event->len && strncmp(event->name, ".kiln-", 6) == 0) ++created;
          at += sizeof *event + event->len;
        }
      } else if (fds[1].revents) {
        break;  // the run ended without writing a file
      }
    }
    const bool seen = created >= nth;
    if (seen) kill(child, signal);
    int status = 0;
    waitpid(child, &status, 0);
    after_ = time(nullptr);
    close(alive[0]);
    close(watch);
    if (!seen) return -2;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

TEST_F(StagerInterrupt, AStoppedRunUndoesItsLineAndAKilledOnesLeftoversGoOnTheNextRun) {
  SetInstall();
  const std::string big(kBigSize, 'v');
  BuildPatch("Extract notes.txt\r\nExtract big.dat\r\nDelete old.txt\r\n",
             {{"notes.txt", "patch notes\n"}, {"big.dat", big}});
  const std::string stopped = Logged("ERROR: the run was interrupted\n\n") + kFailedResult;
  for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(strsignal(signal));
    WriteAll(game_ + "/big.dat", "old big");
    WriteAll(game_ + "/old.txt", "old");
    fs::remove(LogPath());
    EXPECT_EQ(RunAndSignal(signal, 2), 1);
    EXPECT_EQ(AfterHeader(), stopped);
    EXPECT_EQ(ReadAll(game_ + "/big.dat"), "old big") << "the old file stays whole";
    EXPECT_EQ(ReadAll(game_ + "/notes.txt"), "patch notes\n") << "the line before stays done";
    EXPECT_TRUE(Exists(game_ + "/old.txt")) << "no line after the stop runs";
    EXPECT_EQ(Temporaries(game_), std::set<std::string>{});
    EXPECT_EQ(ReadAll(scratch_ + "/stderr").find(kDialogFallback), std::string::npos)
        << "a stopped run explains nothing in the dialog's place";
    EXPECT_EQ(MarksText(), "") << "nothing is started";
  }

  // A kill leaves the temporary file, and no log; the next run removes it before its first line.
  WriteAll(game_ + "/big.dat", "old big");
  fs::remove(LogPath());
  EXPECT_EQ(RunAndSignal(SIGKILL, 2), -1);
  EXPECT_EQ(ReadAll(game_ + "/big.dat"), "old big");
  EXPECT_EQ(Temporaries(game_).size(), 1u);
  EXPECT_FALSE(Exists(LogPath()));
  Result rerun = Run();
  EXPECT_EQ(rerun.exit, 0) << rerun.err;
  EXPECT_EQ(AfterHeader(), kSuccessResult);
  EXPECT_EQ(Temporaries(game_), std::set<std::string>{});
  EXPECT_TRUE(ReadAll(game_ + "/big.dat") == big);
}

}  // namespace
