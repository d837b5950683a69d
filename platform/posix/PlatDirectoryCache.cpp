// Kept directory listings for the case-blind search. A listing is trusted only while the
// directory's modification and change times are the ones it was read at; since file systems
// may keep those times at the clock's coarse step, a listing read is kept only when the
// directory's last change lies before the moment the reading began, so that a later change in
// the same step cannot leave the times as they were. This process's own changes reach a kept
// listing directly: the caller says when it is about to change a directory (a listing that is
// no longer fresh is dropped then) and what it changed (the listing takes the name and the
// directory's new times), so a patch run that fills a directory reads it once, not once a file.
// The one gap: another process's change in the same clock step right after one of ours keeps
// the times, and is seen only with the directory's next change; what rests on a listing is only
// the choice of a spelling, never what a name leads to. All state is under one lock.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/posix/PlatDirectoryCacheInternal.h"

namespace {

// A patch's files lie in a few hundred directories, touched mostly one after another.
constexpr int kListings = 16;

struct LISTING {
  bool used;
  dev_t device;
  ino_t inode;
  timespec modified;
  timespec changed;
  char *names;  // the entries' names, each with its NUL, one after another
  size_t length;
  size_t capacity;
  uint64_t lastUse;
};

LISTING s_listings[kListings];
uint64_t s_uses = 0;
pthread_mutex_t s_lock = PTHREAD_MUTEX_INITIALIZER;

struct LOCK {
  LOCK() { pthread_mutex_lock(&s_lock); }
  ~LOCK() { pthread_mutex_unlock(&s_lock); }
};

bool Equal(const timespec &a, const timespec &b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool Before(const timespec &a, const timespec &b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

bool EqualNoCase(const char *a, const char *b) {
  for (;; ++a, ++b) {
    unsigned char ca = (unsigned char)*a, cb = (unsigned char)*b;
    if (ca >= 'A' && ca <= 'Z') ca = (unsigned char)(ca + 32);
    if (cb >= 'A' && cb <= 'Z') cb = (unsigned char)(cb + 32);
    if (ca != cb) return false;
    if (ca == 0) return true;
  }
}

LISTING *Kept(const struct stat &info) {
  for (LISTING &listing : s_listings) {
    if (listing.used && listing.device == info.st_dev && listing.inode == info.st_ino) {
      return &listing;
    }
  }
  return nullptr;
}

bool Fresh(const LISTING &listing, const struct stat &info) {
  return Equal(listing.modified, info.st_mtim) && Equal(listing.changed, info.st_ctim);
}

void Drop(LISTING *listing) {
  free(listing->names);
  memset(listing, 0, sizeof *listing);
}

bool AddName(LISTING *listing, const char *name) {
  const size_t length = strlen(name) + 1;
  if (listing->length + length > listing->capacity) {
    size_t capacity = listing->capacity ? listing->capacity * 2 : 4096;
    while (capacity < listing->length + length) capacity *= 2;
    char *grown = static_cast<char *>(realloc(listing->names, capacity));
    if (!grown) return false;
    listing->names = grown;
    listing->capacity = capacity;
  }
  memcpy(listing->names + listing->length, name, length);
  listing->length += length;
  return true;
}

void RemoveName(LISTING *listing, const char *name) {
  for (size_t at = 0; at < listing->length;) {
    const size_t length = strlen(listing->names + at) + 1;
    if (strcmp(listing->names + at, name) == 0) {
      memmove(listing->names + at, listing->names + at + length, listing->length - at - length);
      listing->length -= length;
      return;
    }
    at += length;
  }
}

// The best match among the names of listing, as PlatDirectoryFindNoCase chooses it.
int Match(const char *names, size_t length, const char *name, char *found, uint32_t size) {
  bool any = false;
  for (size_t at = 0; at < length;) {
    const char *entry = names + at;
    const size_t entryLength = strlen(entry);
    at += entryLength + 1;
    if (entryLength >= size || !EqualNoCase(entry, name)) continue;
    if (!any || strcmp(entry, found) < 0) {
      memcpy(found, entry, entryLength + 1);
      any = true;
    }
  }
  return any ? 1 : 0;
}

// A slot for a new listing: a free one, else the one used longest ago.
LISTING *Slot(void) {
  LISTING *oldest = &s_listings[0];
  for (LISTING &listing : s_listings) {
    if (!listing.used) return &listing;
    if (listing.lastUse < oldest->lastUse) oldest = &listing;
  }
  Drop(oldest);
  return oldest;
}

// Reads the directory open as dir into a new listing (returned, or null when it could not be
// kept: no memory, or the directory changed too recently to be trusted later). -1 with errno
// when it cannot be read at all.
int Read(int dir, const struct stat &info, LISTING *into) {
  timespec began;
  clock_gettime(CLOCK_REALTIME_COARSE, &began);
  int listingFd = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listingFd < 0) return -1;
  DIR *stream = fdopendir(listingFd);
  if (!stream) {
    int why = errno;
    close(listingFd);
    errno = why;
    return -1;
  }
  memset(into, 0, sizeof *into);
  bool complete = true;
  while (dirent *entry = readdir(stream)) {
    const char *name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    if (!AddName(into, name)) {
      complete = false;
      break;
    }
  }
  closedir(stream);
  into->device = info.st_dev;
  into->inode = info.st_ino;
  into->modified = info.st_mtim;
  into->changed = info.st_ctim;
  // A change in the step the reading began in could come after it with the same times.
  into->used = complete && Before(info.st_mtim, began) && Before(info.st_ctim, began);
  return 0;
}

}  // namespace

int PlatDirectoryFindNoCase(int dir, const char *name, char *found, uint32_t size) {
  struct stat info;
  if (fstat(dir, &info) != 0) return -1;
  LOCK lock;
  LISTING *kept = Kept(info);
  if (kept && Fresh(*kept, info)) {
    kept->lastUse = ++s_uses;
    return Match(kept->names, kept->length, name, found, size);
  }
  if (kept) Drop(kept);
  LISTING read;
  if (Read(dir, info, &read) != 0) return -1;
  const int result = Match(read.names, read.length, name, found, size);
  if (read.used) {
    LISTING *slot = Slot();
    *slot = read;
    slot->lastUse = ++s_uses;
  } else {
    free(read.names);
  }
  return result;
}

int PlatDirectoryFindNoCaseAt(const char *path, const char *name, char *found, uint32_t size) {
  int dir = open(path[0] ? path : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return -1;
  int result = PlatDirectoryFindNoCase(dir, name, found, size);
  int why = errno;
  close(dir);
  errno = why;
  return result;
}

void PlatDirectoryBeginChange(int dir) {
  struct stat info;
  if (fstat(dir, &info) != 0) return;
  LOCK lock;
  LISTING *kept = Kept(info);
  if (kept && !Fresh(*kept, info)) Drop(kept);
}

namespace {

void Changed(int dir, const char *name, bool added) {
  struct stat info;
  bool known = fstat(dir, &info) == 0;
  LOCK lock;
  LISTING *kept = known ? Kept(info) : nullptr;
  if (!kept) return;
  if (added) {
    RemoveName(kept, name);  // a rename over an existing entry adds nothing new
    if (!AddName(kept, name)) {
      Drop(kept);
      return;
    }
  } else {
    RemoveName(kept, name);
  }
  kept->modified = info.st_mtim;
  kept->changed = info.st_ctim;
}

}  // namespace

void PlatDirectoryAdded(int dir, const char *name) {
  Changed(dir, name, true);
}

void PlatDirectoryRemoved(int dir, const char *name) {
  Changed(dir, name, false);
}

void PlatDirectoryForget(const char *path) {
  struct stat info;
  if (stat(path[0] ? path : ".", &info) != 0) return;
  LOCK lock;
  LISTING *kept = Kept(info);
  if (kept) Drop(kept);
}
