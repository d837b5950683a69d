// Deleting and resolving names, and creating and removing directories, beneath a directory, over
// the confined lookup: each acts on the directory descriptor the lookup hands back, never on a
// path that could be redirected since.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "platform/PlatBeneath.h"
#include "platform/PlatBeneathDirectoryInternal.h"
#include "platform/PlatError.h"
#include "platform/posix/PlatBeneathInternal.h"
#include "platform/posix/PlatDirectoryCacheInternal.h"

namespace {

// The base opened and the name looked up beneath it; false with the last error set.
bool Locate(const char *base, const char *name, bool followLast, BENEATHTARGET *target) {
  target->directory = -1;
  if (!base || !base[0] || !name || !name[0]) {
    PlatSetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  int dir = PlatBeneathOpenBase(base);
  if (dir < 0) return false;
  int found = PlatBeneathLookup(dir, name, followLast, target);
  close(dir);
  return found != 0;
}

// Whether the directory open as directory holds a directory named name now, a link not
// followed: what a creation that lost a race finds there.
bool IsDirectoryIn(int directory, const char *name) {
  struct stat info;
  return fstatat(directory, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
}

// One step of a creation beneath the base open as base: the directory step (its directories on
// the way there already) made when missing. A link in its place must lead to a directory beneath
// the base; a dangling one is no directory to make, since making its target would put the
// directory under another name than the script's. False with the last error.
bool CreateStep(int base, const char *step) {
  BENEATHTARGET target;
  if (!PlatBeneathLookup(base, step, false, &target)) return false;
  bool made = true;
  if (!target.exists) {
    PlatDirectoryBeginChange(target.directory);
    if (mkdirat(target.directory, target.name, 0777) == 0) {
      PlatDirectoryAdded(target.directory, target.name);
    } else if (errno == EEXIST) {
      // Made by someone else since the look: fine when it is a directory.
      made = IsDirectoryIn(target.directory, target.name);
      if (!made) PlatSetLastError(ERROR_ALREADY_EXISTS);
    } else {
      made = false;
      PlatSetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND : PlatErrorFromErrno(errno));
    }
  } else if (S_ISLNK(target.info.st_mode)) {
    BENEATHTARGET reached;
    made = PlatBeneathLookup(base, step, true, &reached) != 0;
    if (made) {
      made = reached.exists && S_ISDIR(reached.info.st_mode);
      close(reached.directory);
      if (!made) PlatSetLastError(ERROR_ALREADY_EXISTS);
    }
  } else if (!S_ISDIR(target.info.st_mode)) {
    made = false;
    PlatSetLastError(ERROR_ALREADY_EXISTS);
  }
  close(target.directory);
  return made;
}

}  // namespace

int PlatFileDeleteBeneath(const char *base, const char *name) {
  BENEATHTARGET target;
  if (!Locate(base, name, false, &target)) return 0;
  int result = 0;
  if (!target.exists) {
    PlatSetLastError(ERROR_FILE_NOT_FOUND);
  } else if (S_ISDIR(target.info.st_mode) ||
             (!S_ISLNK(target.info.st_mode) && (target.info.st_mode & 0222) == 0)) {
    // A file without any write bit is read-only, whoever asks (PlatFile.h).
    PlatSetLastError(ERROR_ACCESS_DENIED);
  } else {
    PlatDirectoryBeginChange(target.directory);
    if (unlinkat(target.directory, target.name, 0) != 0) {
      PlatSetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND : PlatErrorFromErrno(errno));
    } else {
      PlatDirectoryRemoved(target.directory, target.name);
      result = 1;
    }
  }
  close(target.directory);
  return result;
}

int PlatPathResolveBeneath(const char *base, const char *name, char *resolved, uint32_t size) {
  if (resolved && size) resolved[0] = '\0';
  if (!resolved || size == 0) {
    PlatSetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  BENEATHTARGET target;
  if (!Locate(base, name, true, &target)) return 0;
  int result = 0;
  // The directory's own path as the kernel knows it now: links and case already resolved.
  char link[64];
  char native[PLAT_BENEATH_PATH_SIZE];
  snprintf(link, sizeof link, "/proc/self/fd/%d", target.directory);
  ssize_t length = readlink(link, native, sizeof native);
  if (!target.exists) {
    PlatSetLastError(ERROR_FILE_NOT_FOUND);
  } else if (length < 0) {
    PlatSetLastErrorFromErrno(errno);
  } else {
    // The root's own path ends in its separator already; every other directory gets one.
    const size_t separator = length > 0 && native[length - 1] == '/' ? 0 : 1;
    const size_t nameLength = strlen(target.name);
    if ((size_t)length >= sizeof native || (size_t)length + separator + nameLength + 1 > size) {
      PlatSetLastError(ERROR_FILENAME_EXCED_RANGE);
    } else {
      uint32_t used = 0;
      for (ssize_t i = 0; i < length; ++i) resolved[used++] = native[i] == '/' ? '\\' : native[i];
      if (separator) resolved[used++] = '\\';
      memcpy(resolved + used, target.name, nameLength + 1);
      result = 1;
    }
  }
  close(target.directory);
  return result;
}

int PlatDirectoryCreateBeneath(const char *base, const char *name) {
  char path[PLAT_BENEATH_PATH_SIZE];
  if (!base || !base[0]) {
    PlatSetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!PlatBeneathDirectoryName(name, path, sizeof path)) return 0;
  int dir = PlatBeneathOpenBase(base);
  if (dir < 0) return 0;
  // Each step is looked up from the base again, so that a link met on the way is checked as
  // every other name is.
  bool made = true;
  char step[PLAT_BENEATH_PATH_SIZE];
  for (uint32_t end = 0; made && (end = PlatBeneathNextStep(path, end)) != 0;) {
    memcpy(step, path, end);
    step[end] = '\0';
    made = CreateStep(dir, step);
  }
  close(dir);
  if (made) PlatSetLastError(ERROR_SUCCESS);
  return made ? 1 : 0;
}

int PlatDirectoryRemoveBeneath(const char *base, const char *name) {
  char path[PLAT_BENEATH_PATH_SIZE];
  if (!base || !base[0]) {
    PlatSetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!PlatBeneathDirectoryName(name, path, sizeof path)) return 0;
  BENEATHTARGET target;
  if (!Locate(base, path, false, &target)) return 0;
  int result = 0;
  if (!target.exists) {
    PlatSetLastError(ERROR_FILE_NOT_FOUND);
  } else if (!S_ISDIR(target.info.st_mode)) {
    // A file, or a link whatever it leads to: no directory of its own to remove.
    PlatSetLastError(ERROR_DIRECTORY);
  } else {
    PlatDirectoryBeginChange(target.directory);
    if (unlinkat(target.directory, target.name, AT_REMOVEDIR) == 0) {
      PlatDirectoryRemoved(target.directory, target.name);
      PlatSetLastError(ERROR_SUCCESS);
      result = 1;
    } else if (errno == ENOTEMPTY || errno == EEXIST) {
      PlatSetLastError(ERROR_DIR_NOT_EMPTY);
    } else {
      PlatSetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND : PlatErrorFromErrno(errno));
    }
  }
  close(target.directory);
  return result;
}
