// Names looked up beneath an open directory. Two ways lead to the directory that holds the last
// component: the kernel's openat2 with RESOLVE_BENEATH, which refuses every way out by itself,
// and a walk of our own, one component at a time from the base, for a kernel without openat2
// and for what openat2 cannot do: the case-blind match of a component and a link in the last
// place. The walk opens each directory with O_NOFOLLOW relative to the one before, reads every
// link it meets and splices the link's text into the rest of the name, so a link is followed
// only as far as the walk itself can check it. ".." goes back to a directory the walk already
// holds open; it is never looked up, so it cannot climb out through a directory moved away.
#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "platform/PlatBeneath.h"
#include "platform/PlatError.h"
#include "platform/PlatFile.h"
#include "platform/posix/PlatBeneathInternal.h"
#include "platform/posix/PlatDirectoryCacheInternal.h"
#include "platform/posix/PlatPathInternal.h"

namespace {

// The kernel's own bound on a chain of links; a longer chain is a loop or an attack.
constexpr int kMaxLinks = 40;

// Directories the walk holds open at once, below the base.
constexpr uint32_t kMaxDepth = 128;

// Cleared for good at the first ENOSYS, and by tests that exercise the walk alone.
std::atomic<bool> s_useOpenat2{true};

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

bool HasLetter(const char *text) {
  for (; *text; ++text) {
    char c = *text;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  }
  return false;
}

int Fail(uint32_t code) {
  PlatSetLastError(code);
  return 0;
}

// Whether the last component ends in a dot or a blank (and is not "." or ".."): Windows drops
// them and opens the file without, so such a name would mean one file there and another here.
bool EndsInDotOrBlank(const char *name) {
  size_t end = strlen(name);
  while (end > 0 && IsSeparator(name[end - 1])) --end;
  size_t start = end;
  while (start > 0 && !IsSeparator(name[start - 1])) --start;
  const size_t length = end - start;
  if (length == 0) return false;
  const char *last = name + start;
  if ((length == 1 && last[0] == '.') || (length == 2 && last[0] == '.' && last[1] == '.')) {
    return false;
  }
  return last[length - 1] == '.' || last[length - 1] == ' ';
}

// The entry component of directory dir, as spelled, else the one that matches it without
// regard to ASCII case (PlatDirectoryFindNoCase's choice). 1 with *found and *info, 0 when there is none, -1 with
// errno when the directory cannot be read.
int FindEntry(int dir, const char *component, char found[PLAT_BENEATH_NAME_SIZE],
              struct stat *info) {
  if (fstatat(dir, component, info, AT_SYMLINK_NOFOLLOW) == 0) {
    strcpy(found, component);  // the caller bounds component by the same size
    return 1;
  }
  if (errno != ENOENT) return -1;
  if (!HasLetter(component)) return 0;  // no other spelling can match it
  int got = PlatDirectoryFindNoCase(dir, component, found, PLAT_BENEATH_NAME_SIZE);
  if (got <= 0) return got;
  // Gone since the listing: as good as never there.
  return fstatat(dir, found, info, AT_SYMLINK_NOFOLLOW) == 0 ? 1 : 0;
}

int DuplicateDirectory(int dir) {
  return fcntl(dir, F_DUPFD_CLOEXEC, 0);
}

// The directory path (a relative path with '/' between components) opened beneath base by the
// kernel: -1 with errno. ENOSYS when the kernel has no openat2.
int OpenWithKernel(int base, const char *path) {
#ifdef SYS_openat2
  if (!s_useOpenat2.load(std::memory_order_relaxed)) {
    errno = ENOSYS;
    return -1;
  }
  open_how how;
  memset(&how, 0, sizeof how);
  how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    long fd = syscall(SYS_openat2, base, path, &how, sizeof how);
    if (fd >= 0) return (int)fd;
    if (errno == EINTR) continue;
    if (errno == ENOSYS) s_useOpenat2.store(false, std::memory_order_relaxed);
    return -1;
  }
#else
  (void)base;
  (void)path;
  errno = ENOSYS;
  return -1;
#endif
}

// The walk. pending holds the rest of the name with '/' separators and is consumed; links
// splice their text in front of what is left.
class WALK {
 public:
  explicit WALK(int base) : base_(base) {}
  ~WALK() {
    while (depth_ > 0) close(stack_[--depth_]);
  }
  WALK(const WALK &) = delete;
  WALK &operator=(const WALK &) = delete;

  int Run(char *pending, bool followLast, BENEATHTARGET *target);

 private:
  int Current() const { return depth_ ? stack_[depth_ - 1] : base_; }

  // Hands the directory holding the last component to the target.
  int Finish(BENEATHTARGET *target, const char *name, bool exists, const struct stat *info) {
    int dir = depth_ ? stack_[--depth_] : DuplicateDirectory(base_);
    if (dir < 0) return Fail(PlatErrorFromErrno(errno));
    target->directory = dir;
    strcpy(target->name, name);
    target->exists = exists;
    if (exists) target->info = *info;
    return 1;
  }

  int base_;
  int stack_[kMaxDepth];
  uint32_t depth_ = 0;
};

int WALK::Run(char *pending, bool followLast, BENEATHTARGET *target) {
  int links = 0;
  for (;;) {
    const char *at = pending;
    while (*at == '/') ++at;
    const char *end = at;
    while (*end && *end != '/') ++end;
    const size_t length = (size_t)(end - at);
    const char *after = end;
    while (*after == '/') ++after;
    const bool last = *after == '\0';
    // Nothing left: the name ended on a directory ("." or ".." last, or a link to one).
    if (length == 0) return Fail(ERROR_ACCESS_DENIED);
    if (length >= PLAT_BENEATH_NAME_SIZE) return Fail(ERROR_FILENAME_EXCED_RANGE);
    char component[PLAT_BENEATH_NAME_SIZE];
    memcpy(component, at, length);
    component[length] = '\0';
    memmove(pending, after, strlen(after) + 1);

    if (strcmp(component, ".") == 0 || strcmp(component, "..") == 0) {
      if (component[1] == '.') {
        if (depth_ == 0) return Fail(ERROR_ACCESS_DENIED);  // above the base
        close(stack_[--depth_]);
      }
      if (last) return Fail(ERROR_ACCESS_DENIED);
      continue;
    }

    char found[PLAT_BENEATH_NAME_SIZE];
    struct stat info;
    int got = FindEntry(Current(), component, found, &info);
    if (got < 0) return Fail(PlatErrorFromErrno(errno));
    if (got == 0) {
      if (!last) return Fail(ERROR_PATH_NOT_FOUND);
      return Finish(target, component, false, nullptr);
    }

    if (S_ISLNK(info.st_mode) && (!last || followLast)) {
      if (++links > kMaxLinks) return Fail(ERROR_ACCESS_DENIED);
      char text[PLAT_BENEATH_PATH_SIZE];
      ssize_t size = readlinkat(Current(), found, text, sizeof text);
      if (size < 0) return Fail(PlatErrorFromErrno(errno));
      if ((size_t)size >= sizeof text) return Fail(ERROR_FILENAME_EXCED_RANGE);
      text[size] = '\0';
      // An absolute link leaves the base whatever it names; an empty one names nothing.
      if (size == 0 || text[0] == '/') return Fail(ERROR_ACCESS_DENIED);
      const size_t rest = strlen(pending);
      if ((size_t)size + 1 + rest + 1 > PLAT_BENEATH_PATH_SIZE) {
        return Fail(ERROR_FILENAME_EXCED_RANGE);
      }
      memmove(pending + size + 1, pending, rest + 1);
      memcpy(pending, text, (size_t)size);
      pending[size] = '/';
      continue;
    }

    if (last) return Finish(target, found, true, &info);
    if (!S_ISDIR(info.st_mode)) return Fail(ERROR_PATH_NOT_FOUND);
    if (depth_ == kMaxDepth) return Fail(ERROR_FILENAME_EXCED_RANGE);
    int dir = openat(Current(), found, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) {
      // Replaced by a link or a file since the look: refused as the walk would refuse it now.
      if (errno == ELOOP || errno == ENOTDIR) return Fail(ERROR_ACCESS_DENIED);
      if (errno == ENOENT) return Fail(ERROR_PATH_NOT_FOUND);
      return Fail(PlatErrorFromErrno(errno));
    }
    stack_[depth_++] = dir;
  }
}

// Copies name into out with '/' separators; false when it is too long.
bool NativeName(const char *name, char out[PLAT_BENEATH_PATH_SIZE]) {
  size_t length = strlen(name);
  if (length >= PLAT_BENEATH_PATH_SIZE) return false;
  for (size_t i = 0; i <= length; ++i) out[i] = name[i] == '\\' ? '/' : name[i];
  return true;
}

// The kernel's way: the directory part opened with openat2, the last component looked up in it.
// 1 done, 0 failed (last error set), -1 when the walk must decide instead.
int LookupWithKernel(int base, char *path, bool followLast, BENEATHTARGET *target) {
  size_t length = strlen(path);
  while (length > 0 && path[length - 1] == '/') --length;
  size_t split = length;
  while (split > 0 && path[split - 1] != '/') --split;
  if (split == 0) return -1;  // one component: nothing for the kernel to do
  const char *last = path + split;
  const size_t lastLength = length - split;
  if (lastLength >= PLAT_BENEATH_NAME_SIZE) return Fail(ERROR_FILENAME_EXCED_RANGE);
  char component[PLAT_BENEATH_NAME_SIZE];
  memcpy(component, last, lastLength);
  component[lastLength] = '\0';
  if (strcmp(component, ".") == 0 || strcmp(component, "..") == 0) return -1;

  char directory[PLAT_BENEATH_PATH_SIZE];
  memcpy(directory, path, split);
  directory[split] = '\0';
  int dir = OpenWithKernel(base, directory);
  if (dir < 0) {
    if (errno == EXDEV) return Fail(ERROR_ACCESS_DENIED);
    // Everything else (a component in another case, a loop, a race the kernel noticed, no
    // openat2 at all) the walk tells precisely.
    return -1;
  }
  char found[PLAT_BENEATH_NAME_SIZE];
  struct stat info;
  int got = FindEntry(dir, component, found, &info);
  // A link in the last place leads the walk on from the directory that holds it, which only
  // the walk knows the way back out of.
  if (got < 0 || (got == 1 && followLast && S_ISLNK(info.st_mode))) {
    close(dir);
    return -1;
  }
  target->directory = dir;
  strcpy(target->name, got ? found : component);
  target->exists = got == 1;
  if (got) target->info = info;
  return 1;
}

}  // namespace

int PlatBeneathLookup(int base, const char *name, bool followLast, BENEATHTARGET *target) {
  if (!target) return Fail(ERROR_INVALID_PARAMETER);
  memset(target, 0, sizeof *target);
  target->directory = -1;
  if (base < 0 || !name || !name[0]) return Fail(ERROR_INVALID_PARAMETER);
  // Leading separators are skipped, as the join with a directory skips them; a name of
  // separators only names the base itself, which is no file.
  while (IsSeparator(*name)) ++name;
  if (!name[0]) return Fail(ERROR_ACCESS_DENIED);
  if (EndsInDotOrBlank(name)) return Fail(ERROR_INVALID_NAME);
  char path[PLAT_BENEATH_PATH_SIZE];
  if (!NativeName(name, path)) return Fail(ERROR_FILENAME_EXCED_RANGE);
  char kernelPath[PLAT_BENEATH_PATH_SIZE];
  strcpy(kernelPath, path);
  int done = LookupWithKernel(base, kernelPath, followLast, target);
  if (done >= 0) return done;
  WALK walk(base);
  return walk.Run(path, followLast, target);
}

int PlatBeneathOpenBase(const char *path) {
  if (!path || !path[0]) {
    PlatSetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  char native[PLAT_MAX_PATH * 4];
  if (!PlatPathToNative(path, native, sizeof native)) return -1;
  int dir = open(native, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    PlatSetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND
                                                          : PlatErrorFromErrno(errno));
  }
  return dir;
}

void PlatBeneathSetKernelLookup(int enabled) {
  s_useOpenat2.store(enabled != 0, std::memory_order_relaxed);
}
