// Files named from outside, kept inside a directory. A patch script names files relative to the
// game's installation directory; anyone who can write that directory can also put links in it,
// so a name that stays inside on its text may still lead out on the file system. A name that
// leads out is refused with ERROR_ACCESS_DENIED; each backend decides it its own way:
// - Linux resolves the name one component at a time from the directory itself: a link that
//   stays inside is followed, a link that leads out (an absolute one, or one that climbs above
//   the directory through "..") is refused, and each component is matched as spelled first,
//   then without regard to ASCII case (PlatFile.h).
// - Windows lets the file system resolve the name (it takes "." and ".." out on the text, then
//   follows links) and compares where it ended up: the final path of the directory that holds
//   the last component (and of the last component itself when it exists and is no link the
//   file system flags as one, as Wine shows a link to a file; for a resolve, always) must be
//   the directory's own final path or lie below it. A link that leads out and back in is
//   accepted there. A colon in the name (a stream or a drive) and a device name in the last
//   place are refused as well. The checked directory is held, and the last component is then
//   reached relative to it only, so a directory on the way swapped for a link since the check
//   does not redirect the act.
//
// base is the directory in the system's path form; name is relative to it, with backslashes or
// slashes, leading ones skipped. Each call fails with the last error set and returns 0:
// ERROR_INVALID_PARAMETER for a null or empty argument, ERROR_PATH_NOT_FOUND when base or a
// directory on the way is missing, ERROR_ACCESS_DENIED for a way out, ERROR_INVALID_NAME for a
// last component that ends in a dot or a blank (Windows drops them and would open another
// file than Linux; both refuse such a name, so that a name means the same file on both). No
// call takes a lock.
#pragma once
#include <stdint.h>

// Deletes the file name beneath base. A link in the last place is itself deleted, never
// followed, so whatever it points to stays. ERROR_FILE_NOT_FOUND when there is no such file;
// ERROR_ACCESS_DENIED for a directory or a read-only file (PlatFile.h's rule), and on Windows
// for a link to a directory (the system would remove the directory it leads to) and a link that
// the system shows as its target.
int PlatFileDeleteBeneath(const char *base, const char *name);

// Creates the directory name beneath base, each missing directory on the way first, in the
// order of the name; 1 also when it exists already (an existing component is matched as a
// lookup matches it, so "DATA" is the "Data" on disk). Trailing separators are taken away. A
// link on the way or in the last place is followed while it stays beneath base and leads to a
// directory; one that leads out is ERROR_ACCESS_DENIED. ERROR_ALREADY_EXISTS when a file (or a
// link that leads to no directory) holds a component's place; what was created before the
// failure stays. The last component "." or ".." is ERROR_ACCESS_DENIED before anything is made.
int PlatDirectoryCreateBeneath(const char *base, const char *name);

// Removes the empty directory name beneath base. A link in the last place is neither followed
// nor removed: it is no directory (ERROR_DIRECTORY, as for a file). ERROR_FILE_NOT_FOUND when
// there is no such entry, ERROR_DIR_NOT_EMPTY when the directory holds anything.
int PlatDirectoryRemoveBeneath(const char *base, const char *name);

// The full path, in the system's form, of the existing file name beneath base, with every link
// on the way and in the last place resolved, for a call that opens it by path (starting a
// program). ERROR_FILE_NOT_FOUND when it does not exist; ERROR_FILENAME_EXCED_RANGE when the
// path does not fit size bytes. On Windows a last component without an extension that names no
// file is tried with ".exe" added, as the system finds a program named on a command line.
int PlatPathResolveBeneath(const char *base, const char *name, char *resolved, uint32_t size);

// Test seam: 0 makes every lookup take the walk that serves a kernel without openat2, 1 gives
// the kernel's lookup back. The answers are the same either way. Windows has one way of lookup
// and ignores it.
void PlatBeneathSetKernelLookup(int enabled);
