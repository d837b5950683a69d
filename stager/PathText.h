// Paths in the system's backslash form: the file-name part, cutting it off, and joining a name to
// a directory (the stager's own path and directory are in ExecutablePath.h). Every result is
// bounded by the buffer's size: an over-long path is cut, never written past the buffer. Main
// thread only: no locks.
#pragma once
#include <stdint.h>

// The file-name part of path: the text after its last colon, and within that after its last
// backslash (a pointer into path; the end of path when it ends with a separator). Null path:
// null with ERROR_INVALID_PARAMETER.
char *FileNamePart(char *path);

// Cuts path just before its file-name part: the backslash or colon before the name becomes NUL,
// or the whole text becomes empty when the name starts it. Null path: 0 with
// ERROR_INVALID_PARAMETER; else 1.
int CutFileName(char *path);

// Removes every trailing backslash of path, appends one backslash, and appends name without its
// leading backslashes; both appends are bounded by size, so a result that does not fit is cut.
// A null path or name, or size 0, changes nothing and sets ERROR_INVALID_PARAMETER.
void AppendPathComponent(char *path, const char *name, uint32_t size);
