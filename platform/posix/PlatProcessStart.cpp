// Starting other programs over posix_spawn, and waiting for them over a process descriptor
// (pidfd) where the kernel has one. glibc's posix_spawn runs the child on a vfork-like clone
// and hands back an exec failure as its own result, so a program that cannot run never shows
// up as a child that runs on in our image. A program found beneath a directory is started from
// the descriptor its lookup opened (fork, then execveat), so the file that was checked is the
// file that runs; the exec's failure comes back over a close-on-exec pipe.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "platform/PlatBeneath.h"
#include "platform/PlatError.h"
#include "platform/PlatEvent.h"
#include "platform/PlatFile.h"
#include "platform/PlatProcess.h"
#include "platform/posix/PlatBeneathInternal.h"
#include "platform/posix/PlatPathInternal.h"

extern char **environ;

struct PLATPROCESS {
  pid_t pid;
  int pidfd;           // -1 on a kernel without pidfd_open: then waits poll waitpid
  bool ended;          // reaped: exitCode holds what it ended with
  bool reapedElsewhere;  // ended, but another waiter in this process took its status
  uint32_t exitCode;
};

namespace {

// Through the system call itself: glibc 2.36's <sys/pidfd.h> declares pidfd_open without C
// linkage, and an older kernel simply answers ENOSYS, which leaves the waits to waitpid.
int OpenPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return (int)syscall(SYS_pidfd_open, pid, 0);
#else
  (void)pid;
  return -1;
#endif
}

// Room for any path PlatPathFull makes from a current directory and a system path.
constexpr uint32_t kPathRoom = PLAT_MAX_PATH * 16;

// Without a process descriptor the wait looks this often; short, since the stager waits for
// programs that often end at once.
constexpr int64_t kPollStepMs = 10;

// The native absolute form of a system path. A relative path is taken from our current
// directory, not from the child's working directory, which the child enters before its exec.
bool NativeAbsolute(const char *path, char *native) {
  char full[kPathRoom];
  uint32_t length = PlatPathFull(path, full, sizeof full);
  if (length == 0) return false;
  if (length >= sizeof full) {
    PlatSetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  return PlatPathToNative(full, native, kPathRoom) != 0;
}

int64_t NowMs(void) {
  timespec now = {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

// Takes the program's status when it has ended; true once it has.
bool Reap(PLATPROCESS *process) {
  while (!process->ended) {
    int status = 0;
    pid_t got = waitpid(process->pid, &status, WNOHANG);
    if (got == process->pid) {
      process->ended = true;
      process->exitCode = WIFEXITED(status) ? (uint32_t)WEXITSTATUS(status)
                                            : 128u + (uint32_t)WTERMSIG(status);
    } else if (got == 0) {
      return false;
    } else if (errno != EINTR) {
      // ECHILD: someone else waited for it (or SIGCHLD is ignored); it is gone all the same.
      process->ended = true;
      process->reapedElsewhere = true;
    }
  }
  return true;
}

// Sets the code of a spawn failure, looking again at what it may have been about.
void SetSpawnFailure(int error, const char *nativePath, const char *nativeDirectory) {
  struct stat info;
  if (error == ENOENT || error == ENOTDIR) {
    if (stat(nativeDirectory, &info) != 0 || !S_ISDIR(info.st_mode)) {
      PlatSetLastError(ERROR_DIRECTORY);
      return;
    }
    if (stat(nativePath, &info) != 0) {
      PlatSetNotFound(nativePath);
      return;
    }
    // Both are there: the missing piece is the interpreter its #! line names.
  }
  PlatSetLastErrorFromErrno(error);
}

// Whether the program open as program (an O_PATH descriptor) begins with "#!": a script, whose
// interpreter the system hands /dev/fd/N. A file we cannot read is none: its interpreter could
// not read it either.
bool IsScript(int program) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", program);
  int file = open(link, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (file < 0) return false;
  char head[2] = {0, 0};
  ssize_t got;
  do {
    got = pread(file, head, sizeof head, 0);
  } while (got < 0 && errno == EINTR);
  close(file);
  return got == 2 && head[0] == '#' && head[1] == '!';
}

// The child's part of a start from a descriptor: only calls that are safe after a fork. Every
// signal we handle goes back to its default, as an exec would do after the handler's last
// chance to run in this copy of us; the file-size signal too (see PlatProcessStart); then none
// is blocked. The exec's errno goes back through report, which the exec closes when it works.
[[noreturn]] void RunChild(int directory, int program, bool script, char **argv, int report) {
  struct sigaction action;
  for (int signal = 1; signal < NSIG; ++signal) {
    if (sigaction(signal, nullptr, &action) != 0) continue;
    if (action.sa_handler == SIG_IGN && signal != SIGXFSZ) continue;
    if (action.sa_handler == SIG_DFL && !(action.sa_flags & SA_SIGINFO)) continue;
    memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    sigaction(signal, &action, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  int error = 0;
  if (fchdir(directory) != 0) error = errno;
  if (error == 0 && script && fcntl(program, F_SETFD, 0) != 0) error = errno;
  if (error == 0) {
    execveat(program, "", argv, environ, AT_EMPTY_PATH);
    error = errno;
  }
  ssize_t written;
  do {
    written = write(report, &error, sizeof error);
  } while (written < 0 && errno == EINTR);
  _exit(127);
}

// Starts the program open as program in the directory open as directory, argv[0] being
// nativePath; its handle in *process. 0 with the last error and no child left running.
int StartFrom(int directory, int program, const char *nativePath, PLATPROCESS **process) {
  PLATPROCESS *started = static_cast<PLATPROCESS *>(calloc(1, sizeof(PLATPROCESS)));
  if (!started) {
    PlatSetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  started->pidfd = -1;
  const bool script = IsScript(program);
  char argv0[PLAT_BENEATH_PATH_SIZE];
  snprintf(argv0, sizeof argv0, "%s", nativePath);
  char *argv[] = {argv0, nullptr};
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    free(started);
    PlatSetLastErrorFromErrno(errno);
    return 0;
  }
  // No handler of ours may run in the child before it has put them back to their defaults.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  pid_t pid = fork();
  if (pid == 0) RunChild(directory, program, script, argv, report[1]);
  const int forkError = errno;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  close(report[1]);
  if (pid < 0) {
    close(report[0]);
    free(started);
    PlatSetLastErrorFromErrno(forkError);
    return 0;
  }
  int error = 0;
  ssize_t got;
  do {
    got = read(report[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  if (got > 0) {
    // The child did not become the program: it is ended and reaped here, never left running.
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    free(started);
    // A script whose interpreter is missing gives ENOENT: the program itself is there.
    PlatSetLastErrorFromErrno(got == (ssize_t)sizeof error ? error : EIO);
    return 0;
  }
  started->pid = pid;
  started->pidfd = OpenPidfd(pid);
  *process = started;
  return 1;
}

}  // namespace

int PlatProcessStartBeneath(const char *base, const char *name, PLATPROCESS **process) {
  if (process) *process = nullptr;
  if (!base || !base[0] || !name || !name[0] || !process) {
    PlatSetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int directory = PlatBeneathOpenBase(base);
  if (directory < 0) return 0;
  BENEATHTARGET target;
  if (!PlatBeneathLookup(directory, name, true, &target)) {
    close(directory);
    return 0;
  }
  // The program is opened in the directory the lookup holds, a link in its place not followed:
  // one swapped in since the lookup is refused, not taken.
  int program = -1;
  uint32_t code = ERROR_SUCCESS;
  if (!target.exists) {
    code = ERROR_FILE_NOT_FOUND;
  } else {
    program = openat(target.directory, target.name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat info;
    if (program < 0) {
      code = errno == ENOENT ? ERROR_FILE_NOT_FOUND : PlatErrorFromErrno(errno);
    } else if (fstat(program, &info) != 0) {
      code = PlatErrorFromErrno(errno);
    } else if (!S_ISREG(info.st_mode)) {
      code = ERROR_ACCESS_DENIED;
    }
  }
  close(target.directory);
  char native[PLAT_BENEATH_PATH_SIZE];
  if (code == ERROR_SUCCESS) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", program);
    ssize_t length = readlink(link, native, sizeof native);
    if (length < 0) code = PlatErrorFromErrno(errno);
    else if ((size_t)length >= sizeof native) code = ERROR_FILENAME_EXCED_RANGE;
    else native[length] = '\0';
  }
  int started = 0;
  if (code == ERROR_SUCCESS) started = StartFrom(directory, program, native, process);
  else PlatSetLastError(code);
  if (program >= 0) close(program);
  close(directory);
  return started;
}

void PlatProcessSetHoldWatch(void (*watch)(const char *path, int taken)) {
  (void)watch;  // the descriptor is what runs here: nothing is held for the start
}

int PlatProcessStart(const char *path, const char *workingDirectory, PLATPROCESS **process) {
  if (process) *process = nullptr;
  if (!path || !path[0] || !workingDirectory || !workingDirectory[0] || !process) {
    PlatSetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  char nativePath[kPathRoom];
  char nativeDirectory[kPathRoom];
  if (!NativeAbsolute(path, nativePath) || !NativeAbsolute(workingDirectory, nativeDirectory)) {
    return 0;
  }

  // Looking first gives the precise codes that the exec alone would blur: a missing directory
  // on the way, a directory or device in place of a program, a missing working directory.
  struct stat info;
  if (stat(nativePath, &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) PlatSetNotFound(nativePath);
    else PlatSetLastErrorFromErrno(errno);
    return 0;
  }
  if (!S_ISREG(info.st_mode)) {
    PlatSetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  if (stat(nativeDirectory, &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) PlatSetLastError(ERROR_DIRECTORY);
    else PlatSetLastErrorFromErrno(errno);
    return 0;
  }
  if (!S_ISDIR(info.st_mode)) {
    PlatSetLastError(ERROR_DIRECTORY);
    return 0;
  }

  // Allocated before the spawn: once the program runs, there must be a handle to give back.
  PLATPROCESS *started = static_cast<PLATPROCESS *>(calloc(1, sizeof(PLATPROCESS)));
  if (!started) {
    PlatSetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  started->pidfd = -1;

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  int error = posix_spawn_file_actions_init(&actions);
  if (error != 0) {
    free(started);
    PlatSetLastErrorFromErrno(error);
    return 0;
  }
  error = posix_spawnattr_init(&attributes);
  if (error != 0) {
    posix_spawn_file_actions_destroy(&actions);
    free(started);
    PlatSetLastErrorFromErrno(error);
    return 0;
  }
  error = posix_spawn_file_actions_addchdir_np(&actions, nativeDirectory);
  // The calling thread may block signals for reasons of its own; the program starts with none
  // blocked, as from a shell.
  sigset_t none;
  sigemptyset(&none);
  if (error == 0) error = posix_spawnattr_setsigmask(&attributes, &none);
  // An ignored signal stays ignored across exec; the file-size signal that PlatSetErrorMode
  // turned off for us is the program's to have.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGXFSZ);
  if (error == 0) error = posix_spawnattr_setsigdefault(&attributes, &defaults);
  if (error == 0) {
    error = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  char *argv[] = {nativePath, nullptr};
  pid_t pid = -1;
  if (error == 0) error = posix_spawn(&pid, nativePath, &actions, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    free(started);
    SetSpawnFailure(error, nativePath, nativeDirectory);
    return 0;
  }

  // The child is ours and unreaped, so its pid cannot have been reused yet. pidfd_open's
  // descriptor is close-on-exec by itself.
  started->pid = pid;
  started->pidfd = OpenPidfd(pid);
  *process = started;
  return 1;
}

int PlatProcessWait(PLATPROCESS *process, uint32_t milliseconds) {
  if (!process) {
    PlatSetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (Reap(process)) return 1;
  const bool forever = milliseconds == PLAT_WAIT_INFINITE;
  const int64_t deadline = NowMs() + (int64_t)milliseconds;
  for (;;) {
    int64_t left = forever ? INT32_MAX : deadline - NowMs();
    if (left <= 0) break;
    if (left > INT32_MAX) left = INT32_MAX;
    if (process->pidfd >= 0) {
      pollfd watch = {process->pidfd, POLLIN, 0};
      int ready = poll(&watch, 1, (int)left);
      if (ready < 0 && errno != EINTR) {
        PlatSetLastErrorFromErrno(errno);
        return 0;
      }
    } else {
      timespec pause = {0, (long)(left < kPollStepMs ? left : kPollStepMs) * 1000000L};
      nanosleep(&pause, nullptr);
    }
    if (Reap(process)) return 1;
  }
  PlatSetLastError(ERROR_TIMEOUT);
  return 0;
}

int PlatProcessExitCode(PLATPROCESS *process, uint32_t *code) {
  if (code) *code = 0;
  if (!process || !code) {
    PlatSetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!Reap(process)) {
    *code = STILL_ACTIVE;
    return 1;
  }
  if (process->reapedElsewhere) {
    PlatSetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  *code = process->exitCode;
  return 1;
}

void PlatProcessClose(PLATPROCESS *process) {
  if (!process) return;
  Reap(process);
  if (process->pidfd >= 0) close(process->pidfd);
  free(process);
}
