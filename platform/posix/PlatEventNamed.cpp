// Named events: a plain event (PlatEvent.cpp) whose creator also holds an flock on a file named
// after the event, in a directory that only the user can reach. The lock belongs to the open
// file and goes with its last descriptor, so a program that crashes never leaves its name held;
// the file stays behind, and a file that nobody locks is simply a free name. Since nobody but the
// user can reach the directory, another user can neither take our names nor fake one. The
// convention that other programs share is in PlatEvent.h.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/PlatError.h"
#include "platform/PlatEvent.h"
#include "platform/posix/PlatEventInternal.h"

namespace {

// The longest name of one directory entry the system takes (NAME_MAX on Linux); an event's file
// name must fit it, because the event's file lies directly in the directory.
constexpr size_t kFileNameMax = 255;

// The directory that the calling thread's last PlatEventCreateNamed found owned by another user,
// or empty.
constexpr size_t kDirMax = 4096;
thread_local char t_ownedByOther[kDirMax];

// The file name of event name, in file (kFileNameMax + 1 bytes): the name's bytes, with '/', '%',
// the control bytes and a leading '.' written %XX (upper-case hex). No name can then reach out of
// the directory, stand for it ("." and ".."), hide as a dot file, or share a file with another
// name. False when the encoded name does not fit.
bool EventFileName(const char *name, char *file) {
  static const char kHex[] = "0123456789ABCDEF";
  size_t used = 0;
  for (size_t i = 0; name[i]; ++i) {
    const unsigned char c = (unsigned char)name[i];
    const bool encode = c == '/' || c == '%' || c < 0x20 || c == 0x7F || (i == 0 && c == '.');
    if (used + (encode ? 3 : 1) > kFileNameMax) return false;
    if (encode) {
      file[used++] = '%';
      file[used++] = kHex[c >> 4];
      file[used++] = kHex[c & 0xF];
    } else {
      file[used++] = (char)c;
    }
  }
  file[used] = '\0';
  return true;
}

// Opens the directory of this user's events, making its own level (never the one above) when it
// is missing. The directory is checked through the descriptor that is then used, so nothing can
// be swapped in between the check and the use, and it is trusted only when it is a directory of
// ours that nobody else may enter: another user who made it first, or made it reachable, could
// hold or fake our names. -1 with *code set when there is none we may trust.
int OpenEventDirectory(uint32_t *code) {
  const char *runtime = getenv("XDG_RUNTIME_DIR");
  const char *base = "/tmp";
  char level[32] = "kiln";
  if (runtime && runtime[0]) {
    base = runtime;
  } else {
    snprintf(level, sizeof level, "kiln-%u", (unsigned)geteuid());
  }
  int above = open(base, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (above < 0) {
    *code = errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : PlatErrorFromErrno(errno);
    return -1;
  }
  const bool made = mkdirat(above, level, 0700) == 0;
  if (!made && errno != EEXIST) {
    *code = PlatErrorFromErrno(errno);
    close(above);
    return -1;
  }
  int dir = openat(above, level, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  const int why = errno;
  if (dir < 0 && why == EACCES) {
    // One that another user keeps closed to us is still a name taken.
    struct stat closed;
    if (fstatat(above, level, &closed, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(closed.st_mode) &&
        closed.st_uid != geteuid()) {
      snprintf(t_ownedByOther, sizeof t_ownedByOther, "%s/%s", base, level);
    }
  }
  close(above);
  if (dir < 0) {
    // A symbolic link or a file in the directory's place is not a directory of ours.
    *code = why == ELOOP || why == ENOTDIR ? ERROR_ACCESS_DENIED : PlatErrorFromErrno(why);
    return -1;
  }
  struct stat seen;
  if (fstat(dir, &seen) != 0) {
    *code = PlatErrorFromErrno(errno);
    close(dir);
    return -1;
  }
  if (S_ISDIR(seen.st_mode) && seen.st_uid != geteuid()) {
    snprintf(t_ownedByOther, sizeof t_ownedByOther, "%s/%s", base, level);
  }
  if (!S_ISDIR(seen.st_mode) || seen.st_uid != geteuid() || (seen.st_mode & 077) != 0) {
    *code = ERROR_ACCESS_DENIED;
    close(dir);
    return -1;
  }
  // A umask may have taken the owner's own bits from a directory just made.
  if (made && (seen.st_mode & 0777) != 0700) fchmod(dir, 0700);
  return dir;
}

// Takes the name's lock in dir, or learns that somebody holds it. The descriptor that holds the
// lock, or -1 with *code set (ERROR_ALREADY_EXISTS when the name is held).
int TakeName(int dir, const char *file, uint32_t *code) {
  // Nonblocking, so that whatever else the user may have left under the name (a FIFO) cannot
  // stall the open; no link is followed, so the file is always the directory's own entry.
  int held = openat(dir, file, O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (held < 0) {
    *code = errno == ELOOP ? ERROR_ACCESS_DENIED : PlatErrorFromErrno(errno);
    return -1;
  }
  struct stat seen;
  if (fstat(held, &seen) != 0 || !S_ISREG(seen.st_mode)) {
    *code = ERROR_ACCESS_DENIED;
    close(held);
    return -1;
  }
  if (flock(held, LOCK_EX | LOCK_NB) != 0) {
    *code = errno == EWOULDBLOCK ? ERROR_ALREADY_EXISTS : PlatErrorFromErrno(errno);
    close(held);
    return -1;
  }
  return held;
}

}  // namespace

PLATEVENT *PlatEventCreateNamed(const char *name, bool manualReset, bool initiallySet) {
  if (!name || !name[0]) {
    PlatSetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  char file[kFileNameMax + 1];
  if (!EventFileName(name, file)) {
    PlatSetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  // The event comes first, so that a failed allocation never holds a name even briefly.
  PLATEVENT *event = PlatEventCreate(manualReset, initiallySet);
  if (!event) return nullptr;

  uint32_t code = ERROR_SUCCESS;
  t_ownedByOther[0] = '\0';
  int dir = OpenEventDirectory(&code);
  if (dir >= 0) {
    event->nameLock = TakeName(dir, file, &code);
    close(dir);
  }
  if (event->nameLock < 0 && code != ERROR_ALREADY_EXISTS) {
    PlatEventClose(event);
    event = nullptr;
  }
  PlatSetLastError(code);
  return event;
}

int PlatEventNamedOwnedByOther(char *dir, uint32_t size) {
  if (!dir || size == 0) return t_ownedByOther[0] != '\0';
  snprintf(dir, size, "%s", t_ownedByOther);
  return t_ownedByOther[0] != '\0';
}
