// The probes over the confined lookup (PlatFileProbe.h): each looks the name up as the act would,
// applies the act's own rules to what it found, and asks the kernel whether the directory it
// would change lets this process change it (faccessat with the effective ids, as the kernel
// checks the act itself), instead of making the change.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "platform/PlatError.h"
#include "platform/PlatFileProbe.h"
#include "platform/PlatFileProbeInternal.h"
#include "platform/PlatFileReplace.h"
#include "platform/PlatFileReplaceInternal.h"
#include "platform/posix/PlatBeneathInternal.h"
#include "platform/posix/PlatReplaceTargetInternal.h"

namespace {

// The name looked up beneath base; ERROR_SUCCESS with *target (its directory open), else the
// lookup's code and no descriptor left open.
uint32_t Lookup(const char *base, const char *name, bool followLast, BENEATHTARGET *target) {
  target->directory = -1;
  if (!base || !base[0] || !name || !name[0]) return ERROR_INVALID_PARAMETER;
  int dir = PlatBeneathOpenBase(base);
  if (dir < 0) return PlatGetLastError();
  int found = PlatBeneathLookup(dir, name, followLast, target);
  uint32_t code = found ? ERROR_SUCCESS : PlatGetLastError();
  close(dir);
  return code;
}

// Whether an entry can be added to or removed from the open directory: the code that a create
// or an unlink there would fail with first, ERROR_SUCCESS when neither would fail for a reason
// of the directory's. A file system without a free inode takes no new file (the statistics of
// one that counts no inodes at all say nothing).
uint32_t DirectoryChangeCode(int directory, bool adding) {
  if (faccessat(directory, ".", W_OK | X_OK, AT_EACCESS) != 0) return PlatErrorFromErrno(errno);
  struct statvfs volume;
  if (adding && fstatvfs(directory, &volume) == 0 && volume.f_files != 0 &&
      volume.f_favail == 0) {
    return ERROR_DISK_FULL;
  }
  return ERROR_SUCCESS;
}

}  // namespace

uint32_t PlatProbeReplace(const char *base, const char *name, uint32_t flags) {
  if (!base || !PlatFileReplaceCheckArguments(base, name)) return ERROR_INVALID_PARAMETER;
  BENEATHTARGET target;
  uint32_t code = Lookup(base, name, (flags & PLAT_REPLACE_FOLLOW_LINK) != 0, &target);
  if (code != ERROR_SUCCESS) return code;
  int held = -1;
  if (!PlatReplaceTargetAccept(&target, flags, &held)) {
    code = PlatGetLastError();
  } else {
    if (held >= 0) close(held);  // the lock goes with it
    code = DirectoryChangeCode(target.directory, true);
  }
  close(target.directory);
  return code;
}

uint32_t PlatProbeCreate(const char *base, const char *name) {
  if (!base || !PlatFileReplaceCheckArguments(base, name)) return ERROR_INVALID_PARAMETER;
  BENEATHTARGET target;
  uint32_t code = Lookup(base, name, false, &target);
  if (code != ERROR_SUCCESS) return code;
  code = DirectoryChangeCode(target.directory, true);
  close(target.directory);
  return code;
}

uint32_t PlatProbeDelete(const char *base, const char *name) {
  BENEATHTARGET target;
  uint32_t code = Lookup(base, name, false, &target);
  if (code != ERROR_SUCCESS) return code;
  // PlatFileDeleteBeneath's rules, in its order.
  const mode_t mode = target.info.st_mode;
  if (!target.exists) {
    code = ERROR_FILE_NOT_FOUND;
  } else if (S_ISDIR(mode) || (!S_ISLNK(mode) && (mode & 0222) == 0)) {
    code = ERROR_ACCESS_DENIED;
  } else {
    code = DirectoryChangeCode(target.directory, false);
  }
  close(target.directory);
  return code;
}

uint32_t PlatProbeKind(const char *base, const char *name, PLATPROBEKIND *kind) {
  *kind = PLAT_PROBE_NOTHING;
  BENEATHTARGET target;
  uint32_t code = Lookup(base, name, false, &target);
  if (code != ERROR_SUCCESS) return code;
  const bool exists = target.exists, link = exists && S_ISLNK(target.info.st_mode);
  bool directory = exists && S_ISDIR(target.info.st_mode);
  close(target.directory);
  if (link) {
    // Where the link leads, beneath base only; a link that leads nowhere takes the name.
    code = Lookup(base, name, true, &target);
    if (code != ERROR_SUCCESS) return code;
    directory = target.exists && S_ISDIR(target.info.st_mode);
    close(target.directory);
  }
  if (exists) *kind = directory ? PLAT_PROBE_DIRECTORY : PLAT_PROBE_FILE;
  return ERROR_SUCCESS;
}

uint32_t PlatProbeRemoveDirectory(const char *base, const char *name, PLATPROBEENTRYFN counts,
                                  void *context) {
  BENEATHTARGET target;
  uint32_t code = Lookup(base, name, false, &target);
  if (code != ERROR_SUCCESS) return code;
  if (!target.exists) {
    code = ERROR_FILE_NOT_FOUND;
  } else if (!S_ISDIR(target.info.st_mode)) {
    code = ERROR_DIRECTORY;  // a link in the last place included: it is not removed through
  } else {
    code = DirectoryChangeCode(target.directory, false);
  }
  if (code == ERROR_SUCCESS) {
    int listed = openat(target.directory, target.name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW |
                                                           O_CLOEXEC);
    DIR *entries = listed >= 0 ? fdopendir(listed) : nullptr;
    if (!entries) {
      code = PlatErrorFromErrno(errno);
      if (listed >= 0) close(listed);
    } else {
      for (struct dirent *entry; code == ERROR_SUCCESS && (entry = readdir(entries));) {
        const char *entryName = entry->d_name;
        if (strcmp(entryName, ".") == 0 || strcmp(entryName, "..") == 0) continue;
        if (!counts || counts(entryName, context)) code = ERROR_DIR_NOT_EMPTY;
      }
      closedir(entries);
    }
  }
  close(target.directory);
  return code;
}

int PlatVolumeFreeBytes(const char *path, uint64_t *bytes) {
  *bytes = 0;
  int dir = PlatBeneathOpenBase(path);
  if (dir < 0) return 0;
  struct statvfs volume;
  int asked = fstatvfs(dir, &volume);
  int why = errno;
  close(dir);
  if (asked != 0) {
    PlatSetLastErrorFromErrno(why);
    return 0;
  }
  *bytes = (uint64_t)volume.f_bavail * (uint64_t)volume.f_frsize;
  PlatSetLastError(ERROR_SUCCESS);
  return 1;
}

uint32_t PlatFileSystemHolders(const char *path, PLATFILEHOLDER *holders, uint32_t capacity) {
  (void)path;
  (void)holders;
  (void)capacity;
  return 0;  // a flock names no holder
}
