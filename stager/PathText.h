// Paths in the system's backslash form: the file-name part, cutting it off, joining a name to a
// directory, and the stager's own path and directory. Every result is bounded by the buffer's
// size: an over-long path is cut, never written past the buffer. Main thread only: no locks.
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

// The program's full path in buffer, at most size bytes (a path that does not fit is a failure,
// ERROR_INSUFFICIENT_BUFFER). On failure buffer holds the empty text, and
// "ERROR: Unable to get executable name\n%s\n\n" with the last error's text is appended to the
// run log; returns 0. A null buffer or size 0 fails that way with ERROR_INVALID_PARAMETER.
int GetExecutableName(char *buffer, uint32_t size);

// GetExecutableName, then CutFileName: the program's directory without a trailing backslash.
// Returns 0 (the log line written) when the name could not be had.
int GetExecutableDir(char *buffer, uint32_t size);

// Test seam: where GetExecutableName takes the program's path from, in the form of
// PlatPathExecutable (the length stored, 0 with the last error on failure). Null restores
// PlatPathExecutable.
typedef uint32_t (*EXECUTABLEPATHFN)(char *buffer, uint32_t size);
void SetExecutablePathFunction(EXECUTABLEPATHFN source);
