// Replacement writes: a temporary file created beside the target with O_EXCL (so it is always
// new and never anyone else's), written, closed, then renamed over the target within the one
// directory descriptor the lookup gave, so that the rename is atomic and cannot be redirected.
// The run bits are decided at the commit, when the first bytes are there to look at: the file
// is created with every bit the umask allows and loses the run bits unless it is a program.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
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
      (void)fchown(replacement->file, (uid_t)-1, replacement->old.st_gid);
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

}  // namespace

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
