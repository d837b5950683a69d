// Replacement writes: a temporary file created beside the target with O_EXCL (so it is always
// new and never anyone else's), written, closed, then renamed over the target within the one
// directory descriptor the lookup gave, so that the rename is atomic and cannot be redirected.
// The run bits are decided at the commit, when the first bytes are there to look at: the file
// is created with every bit the umask allows and loses the run bits unless it is a program.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "platform/PlatBeneath.h"
#include "platform/PlatError.h"
#include "platform/PlatFileReplace.h"
#include "platform/PlatFileReplaceInternal.h"
#include "platform/posix/PlatBeneathInternal.h"
#include "platform/posix/PlatDirectoryCacheInternal.h"
#include "platform/posix/PlatReplaceTargetInternal.h"

struct PLATREPLACEMENT {
  int directory;   // holds both the target and the temporary file
  int file;        // the temporary file
  int held;        // the old file, locked exclusively (PLAT_REPLACE_EXCLUSIVE), or -1
  bool replacing;  // a regular file is there: its mode and owner carry over
  struct stat old;
  char target[PLAT_BENEATH_NAME_SIZE];
  char temporary[64];
};

namespace {

// Temporary names are tried until one is free; the counter keeps two replacements of one
// process apart, the process id two processes.
constexpr int kNameTries = 100;
std::atomic<unsigned> s_counter{0};

// The process id, asked for once: a run makes thousands of temporary names.
long ProcessId(void) {
  static const long id = (long)getpid();
  return id;
}

bool IsProgram(int file) {
  unsigned char start[4] = {0, 0, 0, 0};
  ssize_t got = pread(file, start, sizeof start, 0);
  if (got >= 2 && start[0] == '#' && start[1] == '!') return true;
  return got == 4 && memcmp(start, "\x7f" "ELF", 4) == 0;
}

void RemoveTemporary(PLATREPLACEMENT *replacement) {
  if (unlinkat(replacement->directory, replacement->temporary, 0) == 0) {
    PlatDirectoryRemoved(replacement->directory, replacement->temporary);
  }
}

void Release(PLATREPLACEMENT *replacement) {
  if (replacement->held >= 0) close(replacement->held);
  close(replacement->directory);
  free(replacement);
}

// Opens the directory that a null base means: the directory part of the full path name, taken
// as it is (the root for "\name", the current directory for a bare name). *last receives the
// last component.
int OpenDirectoryOf(const char *name, const char **last) {
  char directory[PLAT_BENEATH_PATH_SIZE];
  if (!PlatFileReplaceSplitName(name, directory, sizeof directory, last)) return -1;
  return PlatBeneathOpenBase(directory);
}

// Checks the target the lookup found and takes its lock when asked; false with the last error.
bool AcceptTarget(const BENEATHTARGET &target, uint32_t flags, PLATREPLACEMENT *replacement) {
  if (!PlatReplaceTargetAccept(&target, flags, &replacement->held)) return false;
  if (target.exists && S_ISREG(target.info.st_mode)) {
    replacement->replacing = true;
    replacement->old = target.info;
  }
  return true;
}

bool CreateTemporary(PLATREPLACEMENT *replacement) {
  for (int attempt = 0; attempt < kNameTries; ++attempt) {
    snprintf(replacement->temporary, sizeof replacement->temporary, ".kiln-%ld-%u.tmp",
             ProcessId(), s_counter.fetch_add(1, std::memory_order_relaxed));
    PlatDirectoryBeginChange(replacement->directory);
    int file = openat(replacement->directory, replacement->temporary,
                      O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0777);
    if (file >= 0) {
      PlatDirectoryAdded(replacement->directory, replacement->temporary);
      replacement->file = file;
      return true;
    }
    if (errno != EEXIST) {
      PlatSetLastErrorFromErrno(errno);
      return false;
    }
  }
  PlatSetLastError(ERROR_FILE_EXISTS);
  return false;
}

// Gives the temporary file the target's mode and owner, or a new file's mode.
void SetMode(PLATREPLACEMENT *replacement) {
  if (replacement->replacing) {
    // The owner first: a change of owner may clear bits that the mode then sets. Only a
    // privileged process may give a file away, and a failure leaves the file ours, as a new one.
    if (fchown(replacement->file, replacement->old.st_uid, replacement->old.st_gid) != 0) {
      // A group the user is not in is refused as well, and the file keeps ours.
      const int groupKept = fchown(replacement->file, (uid_t)-1, replacement->old.st_gid);
      (void)groupKept;
    }
    // The permission bits only: no set-id bit carries over onto content it was not set for.
    fchmod(replacement->file, replacement->old.st_mode & 0777);
    return;
  }
  struct stat info;
  if (fstat(replacement->file, &info) == 0 && !IsProgram(replacement->file)) {
    fchmod(replacement->file, info.st_mode & 0666);
  }
}

// The process id in a temporary name of ours, ".kiln-PID-N.tmp" with both numbers in decimal;
// 0 for any other name.
long TemporaryOwner(const char *name) {
  static const char kStart[] = ".kiln-";
  if (strncmp(name, kStart, sizeof kStart - 1) != 0) return 0;
  const char *at = name + sizeof kStart - 1;
  long pid = 0;
  const char *digits = at;
  while (*at >= '0' && *at <= '9' && at - digits < 10) pid = pid * 10 + (*at++ - '0');
  if (at == digits || *at++ != '-' || pid > 0x7FFFFFFF) return 0;
  digits = at;
  while (*at >= '0' && *at <= '9' && at - digits < 10) ++at;
  if (at == digits || strcmp(at, ".tmp") != 0) return 0;
  return pid;
}

// When process pid started, in seconds since the epoch: the boot time (/proc/stat's btime)
// plus the start in clock ticks after boot (field 22 of /proc/PID/stat, the 20th after the
// command's closing parenthesis, which may itself hold spaces and parentheses). 0 when the
// process is gone (the kernel says so, not a missing /proc), -1 when it runs but its start
// cannot be read.
double ProcessStart(long pid) {
  if (kill((pid_t)pid, 0) != 0 && errno == ESRCH) return 0;
  char path[64];
  snprintf(path, sizeof path, "/proc/%ld/stat", pid);
  FILE *stat = fopen(path, "re");
  if (!stat) return -1;
  char line[1024];
  const bool read = fgets(line, sizeof line, stat) != nullptr;
  fclose(stat);
  const char *after = read ? strrchr(line, ')') : nullptr;
  unsigned long long ticks = 0;
  if (!after || sscanf(after + 1, "%*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s "
                                  "%*s %*s %*s %*s %llu", &ticks) != 1) {
    return -1;
  }
  FILE *system = fopen("/proc/stat", "re");
  if (!system) return -1;
  unsigned long long boot = 0;
  while (fgets(line, sizeof line, system)) {
    if (sscanf(line, "btime %llu", &boot) == 1) break;
  }
  fclose(system);
  const long perSecond = sysconf(_SC_CLK_TCK);
  if (!boot || perSecond <= 0) return -1;
  return (double)boot + (double)ticks / (double)perSecond;
}

// Whether the temporary file entry (a regular file, not a link) of process pid was left by a
// process that no longer runs. The boot time has whole seconds, so a start within two seconds of
// the last write may still be the writer's own, and such a file stays.
bool IsLeftBehind(int directory, const char *entry, long pid) {
  if (pid == ProcessId()) return false;
  struct stat info;
  if (fstatat(directory, entry, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) {
    return false;
  }
  const double start = ProcessStart(pid);
  if (start == 0) return true;
  const double written = (double)info.st_mtim.tv_sec + info.st_mtim.tv_nsec / 1e9;
  return start > 0 && start > written + 2;
}

}  // namespace

uint32_t PlatFileReplaceRemoveStale(const char *base, const char *name) {
  const uint32_t code = PlatGetLastError();
  if (!base || !PlatFileReplaceCheckArguments(base, name)) {
    PlatSetLastError(code);
    return 0;
  }
  uint32_t removed = 0;
  int dir = PlatBeneathOpenBase(base);
  BENEATHTARGET target;
  if (dir >= 0 && PlatBeneathLookup(dir, name, true, &target)) {
    int listed = dup(target.directory);
    DIR *listing = listed >= 0 ? fdopendir(listed) : nullptr;
    if (!listing && listed >= 0) close(listed);
    while (listing) {
      const struct dirent *entry = readdir(listing);
      if (!entry) break;
      const long pid = TemporaryOwner(entry->d_name);
      if (pid <= 0 || !IsLeftBehind(target.directory, entry->d_name, pid)) continue;
      PlatDirectoryBeginChange(target.directory);
      if (unlinkat(target.directory, entry->d_name, 0) == 0) {
        PlatDirectoryRemoved(target.directory, entry->d_name);
        ++removed;
      }
    }
    if (listing) closedir(listing);
    close(target.directory);
  }
  if (dir >= 0) close(dir);
  PlatSetLastError(code);
  return removed;
}

int PlatReplaceTargetAccept(const BENEATHTARGET *target, uint32_t flags, int *held) {
  *held = -1;
  if (!target->exists) return 1;
  const mode_t mode = target->info.st_mode;
  if (S_ISLNK(mode)) return 1;  // not followed: the link itself is replaced
  if (!S_ISREG(mode) || (mode & 0222) == 0) {
    PlatSetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  if (!(flags & PLAT_REPLACE_EXCLUSIVE)) return 1;
  int file =
      openat(target->directory, target->name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (file < 0) {
    PlatSetLastError(PlatErrorFromErrno(errno == ELOOP ? EACCES : errno));
    return 0;
  }
  while (flock(file, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    int why = errno;
    // Another user's reader cannot hold the update back: the rename leaves it the old file.
    if (why == EWOULDBLOCK && !PlatFileLockedByOurUser(file)) {
      close(file);
      return 1;
    }
    close(file);
    PlatSetLastError(why == EWOULDBLOCK ? ERROR_SHARING_VIOLATION : PlatErrorFromErrno(why));
    return 0;
  }
  *held = file;
  return 1;
}

PLATREPLACEMENT *PlatFileReplaceBegin(const char *base, const char *name, uint32_t flags) {
  if (!PlatFileReplaceCheckArguments(base, name)) return nullptr;
  const char *last = name;
  int dir = base ? PlatBeneathOpenBase(base) : OpenDirectoryOf(name, &last);
  if (dir < 0) return nullptr;
  if (!last[0]) {
    close(dir);
    PlatSetLastError(ERROR_ACCESS_DENIED);  // a directory, not a file
    return nullptr;
  }
  BENEATHTARGET target;
  int found = PlatBeneathLookup(dir, last, (flags & PLAT_REPLACE_FOLLOW_LINK) != 0, &target);
  close(dir);
  if (!found) return nullptr;

  PLATREPLACEMENT *replacement = static_cast<PLATREPLACEMENT *>(calloc(1, sizeof *replacement));
  if (!replacement) {
    close(target.directory);
    PlatSetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  replacement->directory = target.directory;
  replacement->file = -1;
  replacement->held = -1;
  strcpy(replacement->target, target.name);
  if (!AcceptTarget(target, flags, replacement) || !CreateTemporary(replacement)) {
    Release(replacement);
    return nullptr;
  }
  PlatSetLastError(ERROR_SUCCESS);
  return replacement;
}

PLATFILE PlatFileReplaceFile(const PLATREPLACEMENT *replacement) {
  return replacement ? replacement->file : PLAT_INVALID_FILE;
}

int PlatFileReplaceCommit(PLATREPLACEMENT *replacement) {
  if (!replacement) {
    PlatSetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  SetMode(replacement);
  uint32_t code = ERROR_SUCCESS;
  // A close can report a write the disk could not take after all: the file is not complete.
  if (close(replacement->file) != 0) code = PlatErrorFromErrno(errno);
  replacement->file = -1;
  PlatDirectoryBeginChange(replacement->directory);
  if (code == ERROR_SUCCESS) {
    if (renameat(replacement->directory, replacement->temporary, replacement->directory,
                 replacement->target) == 0) {
      PlatDirectoryRemoved(replacement->directory, replacement->temporary);
      PlatDirectoryAdded(replacement->directory, replacement->target);
    } else {
      code = PlatErrorFromErrno(errno);
    }
  }
  if (code != ERROR_SUCCESS) RemoveTemporary(replacement);
  Release(replacement);
  PlatSetLastError(code);
  return code == ERROR_SUCCESS;
}

void PlatFileReplaceAbort(PLATREPLACEMENT *replacement) {
  if (!replacement) return;
  uint32_t code = PlatGetLastError();
  if (replacement->file >= 0) close(replacement->file);
  PlatDirectoryBeginChange(replacement->directory);
  RemoveTemporary(replacement);
  Release(replacement);
  PlatSetLastError(code);
}
