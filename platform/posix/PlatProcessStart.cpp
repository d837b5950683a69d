// Starting other programs over posix_spawn, and waiting for them over a process descriptor
// (pidfd) where the kernel has one. glibc's posix_spawn runs the child on a vfork-like clone
// and hands back an exec failure as its own result, so a program that cannot run never shows
// up as a child that runs on in our image.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "platform/PlatError.h"
#include "platform/PlatEvent.h"
#include "platform/PlatFile.h"
#include "platform/PlatProcess.h"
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

}  // namespace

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
