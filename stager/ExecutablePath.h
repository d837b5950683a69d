// Where the stager's own program lies: its full path, which the updater is told as the one patch
// archive, and its directory, which receives stager.log. A failure leaves its line in the run log.
// Main thread only: no locks.
#pragma once
#include <stdint.h>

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
