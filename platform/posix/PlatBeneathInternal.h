// What the confined file operations share: a name from outside (a patch script's) looked up
// beneath a directory that is already open, so that no link, absolute or through "..", can lead
// the operation out of it. The lookup hands back the directory that holds the last component,
// open, and that component's name there; the caller acts on it relative to that descriptor,
// never by path, so a link swapped in after the lookup is acted on as a link, not followed.
#pragma once
#include <stdint.h>
#include <sys/stat.h>

// The names a lookup hands back fit here: a component of this file system is at most 255 bytes.
constexpr uint32_t PLAT_BENEATH_NAME_SIZE = 256;

// The physical path below the base, with the case each component has on disk: room for a
// path that links have made longer than the name was.
constexpr uint32_t PLAT_BENEATH_PATH_SIZE = 4096;

struct BENEATHTARGET {
  int directory;                        // holds the last component; the caller closes it
  char name[PLAT_BENEATH_NAME_SIZE];    // the last component, as on disk when it exists
  bool exists;                          // the last component exists (info is its lstat)
  struct stat info;
  char physical[PLAT_BENEATH_PATH_SIZE];  // directory then name, from the base, '/' between
};

// Looks name (backslashes or slashes; leading ones skipped) up beneath the directory open as
// base. Every component is matched as spelled first, then without regard to ASCII case. A link
// on the way is followed when its text is relative and leads to a place beneath base; an
// absolute link, one that climbs above base, a magic link and a chain of more than 40 links
// are ERROR_ACCESS_DENIED. The last component is followed the same way when followLast is set;
// otherwise a link there is the target itself. Returns 1 with *target filled (its directory
// open) also when the last component does not exist; 0 with the last error otherwise:
// ERROR_PATH_NOT_FOUND when a directory on the way is missing or no directory, and
// ERROR_ACCESS_DENIED as above or when the last component is "." or "..", ERROR_INVALID_NAME
// when it ends in a dot or a blank (a name that Windows would take as another file's).
int PlatBeneathLookup(int base, const char *name, bool followLast, BENEATHTARGET *target);

// Opens the directory at the system path path for PlatBeneathLookup; -1 with the last error.
int PlatBeneathOpenBase(const char *path);
