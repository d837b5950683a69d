// Writing a file in place of another without ever losing the old one. The new content goes into
// a new temporary file in the target's directory; only once it is wholly written and closed
// does one rename put it in the target's place. A write that fails (a full disk, a file-size
// limit) removes the temporary file and leaves the old file exactly as it was; no reader ever
// sees half a file under the target's name.
//
// Rules for the target, which replace those of PlatFileCreate:
// - A directory, a device or another special file is ERROR_ACCESS_DENIED; so is a read-only
//   file (PlatFile.h's rule), which stays as it was. On Windows a device is a reserved name
//   ("nul", "con.txt", "com1", "lpt²") in the last place, and a colon in the name (a stream) is refused
//   the same way.
// - Linux: a replaced file keeps its permission bits (and, where we may set them, its owner and
//   group). A new file gets the default mode as the umask allows, with the run bits only when
//   its first bytes are "\x7f" "ELF" or "#!", so that a patch can ship a program and start it.
//   Windows: the new file, replaced or not, gets the security its directory gives new files.
// - A link in the last place is replaced by the new file, never followed, unless the flag
//   PLAT_REPLACE_FOLLOW_LINK says to write through it (then only beneath base, PlatBeneath.h).
//   On Windows a followed link whose target does not exist is ERROR_ACCESS_DENIED, as nothing
//   shows that it stays beneath base.
#pragma once
#include <stdint.h>

#include "platform/PlatFile.h"

struct PLATREPLACEMENT;

// A link in the last place is followed, beneath base only; without it the link is replaced.
constexpr uint32_t PLAT_REPLACE_FOLLOW_LINK = 0x01;
// An existing target that another program of the system holds open (PlatFileOpenRead,
// PlatFileCreate) is ERROR_SHARING_VIOLATION, as a file the running game holds must not change
// under it. Without the flag, on Linux no lock of another process keeps the new file out; on
// Windows the file system itself refuses to move a file over one that is open, so the commit
// fails (ERROR_ACCESS_DENIED or ERROR_SHARING_VIOLATION) and the old file stays. On Windows any
// program's open counts, and the hold ends just before the move of the commit. On Linux only a
// program of our own user counts: another user's lock is passed over (its program keeps reading
// the old file, which the rename takes out of the name's place), and so is one whose holder the
// system cannot name.
constexpr uint32_t PLAT_REPLACE_EXCLUSIVE = 0x02;

// Begins writing the file name beneath the directory base (PlatBeneath.h's rules for the name),
// or, when base is null, the file at the full path name, whose directory is taken as it is and
// whose last component alone follows the rules above. Returns the replacement, or null with
// the last error (that of a create: ERROR_PATH_NOT_FOUND for a missing directory, ERROR_ACCESS_
// DENIED, ERROR_SHARING_VIOLATION, ERROR_DISK_FULL, ...). The caller owns it until it calls
// PlatFileReplaceCommit or PlatFileReplaceAbort, exactly one of them.
PLATREPLACEMENT *PlatFileReplaceBegin(const char *base, const char *name, uint32_t flags);

// The temporary file, for PlatFileWrite. It stays the replacement's: never closed by the caller.
PLATFILE PlatFileReplaceFile(const PLATREPLACEMENT *replacement);

// Closes the temporary file and renames it over the target. Returns 1 when the target now holds
// the new content; 0 with the last error when the close or the rename failed, the temporary file
// removed and the target as it was. Frees the replacement in either case.
int PlatFileReplaceCommit(PLATREPLACEMENT *replacement);

// Gives the replacement up: the temporary file is closed and removed, the target untouched and
// the last error left as it was, so a caller may log the failure that made it give up after
// this call. A null replacement is ignored.
void PlatFileReplaceAbort(PLATREPLACEMENT *replacement);

// Removes, from the directory where a replacement of name beneath base would write its
// temporary file (the lookup of PlatFileReplaceBegin with PLAT_REPLACE_FOLLOW_LINK), the
// temporary files of replacements whose process no longer runs, a run that was killed: on
// Linux ".kiln-PID-N.tmp" whose process is gone or started after the file was last written (its
// id taken again since); on Windows "~kstPID-N" (hex) that can be opened for deletion, which
// the open of a live writer forbids. Returns how many it removed; the last error is left as it
// was, and a lookup that fails removes nothing.
uint32_t PlatFileReplaceRemoveStale(const char *base, const char *name);
