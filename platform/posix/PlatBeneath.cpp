// Deleting and resolving names beneath a directory, over the confined lookup: each acts on the
// directory descriptor the lookup hands back, never on a path that could be redirected since.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "platform/PlatBeneath.h"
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
