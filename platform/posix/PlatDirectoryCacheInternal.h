// The case-blind search of a directory, over listings kept for the last few directories read.
// A name that does not exist as spelled must be compared with every entry of its directory; a
// patch run does that once for every new file, so the listing is kept and checked against the
// directory's modification and change times before each use, and this process's own changes
// are applied to the kept listing as it makes them. Only the choice of spelling rests on it:
// every name it gives is looked up again by the caller.
#pragma once
#include <stdint.h>

// Finds the entry of the directory open as dir whose name equals name without regard to ASCII
// case; when several do, the smallest by byte order, so that the choice does not depend on the
// order the system lists them in. 1 with found (size bytes) filled, 0 when none does (or the
// only match does not fit), -1 with errno when the directory cannot be read. Thread-safe.
int PlatDirectoryFindNoCase(int dir, const char *name, char *found, uint32_t size);

// The same for the directory at the native path path ("" for the current directory).
int PlatDirectoryFindNoCaseAt(const char *path, const char *name, char *found, uint32_t size);

// Around a change this process makes to the directory open as dir: BeginChange right before it
// (a kept listing that is no longer fresh is dropped), then Added or Removed with the entry's
// name once it is made (a kept listing takes the change and the directory's new times, instead
// of being read again). A rename within the directory is a Removed and an Added.
void PlatDirectoryBeginChange(int dir);
void PlatDirectoryAdded(int dir, const char *name);
void PlatDirectoryRemoved(int dir, const char *name);

// Drops the kept listing of the directory at the native path path, which this process changed
// by path.
void PlatDirectoryForget(const char *path);
