// The run log: one in-memory text that records everything a run did, saved as stager.log beside
// the program at the end and shown in the error dialog when the run failed.
//
// Entries are written with LF line ends and stored with CR LF; the text holds no NUL. A clean
// flag tells whether anything was appended since it was last set (the header does not count), which
// turns a success into a success with warnings. All of this belongs to the main thread: no locks.
#pragma once
#include <stdint.h>

#include "platform/PlatFile.h"
#include "platform/PlatTime.h"

// Appends text, storing each LF as CR LF and dropping every CR; clears the clean flag. A null
// text sets ERROR_INVALID_PARAMETER, appends nothing and returns 0; else returns 1.
int LogAppend(const char *text);

// Formats by printf rules into 1024 bytes (at most 1023 characters; longer output is cut) and
// appends the result with LogAppend; returns what LogAppend returns. A null format sets
// ERROR_INVALID_PARAMETER and returns 0.
int LogPrintf(const char *format, ...) __attribute__((format(printf, 1, 2)));

// A new NUL-terminated copy of the whole log (count + 1 bytes, tag "Logfile", line 88), owned
// by the caller; free it with LogFreeCopy (tag "Logfile", line 97), which does nothing for null.
// Never null: running out of memory ends the process through the fatal report.
char *LogCopyText(void);
void LogFreeCopy(char *copy);

// Writes the log text to the file path in one write, into a new temporary file beside it that
// then replaces path in one rename (platform/PlatFileReplace.h); returns 1 when every byte was
// written and the file is in place. A link at path is replaced, never followed, and no lock of
// another program keeps the new log out; a read-only file there (no write bit) stays as it was:
// 0 with ERROR_ACCESS_DENIED. A failed or short write leaves no log at all, neither a partial
// one nor an earlier run's, which would pass for this run's: 0 with the write's code
// (ERROR_DISK_FULL for a short one). Null path: 0 with ERROR_INVALID_PARAMETER.
int LogSave(const char *path);

// Empties the log (its storage freed) and sets the clean flag.
void LogReset(void);

// The clean flag: nonzero when nothing was appended since the start, LogReset or LogMarkClean.
int LogIsClean(void);
void LogMarkClean(void);

// Appends the header: the program and its build date (as the compiler gives it, "Mar 17 2000"),
// the target, and the local time on a 12-hour clock ("Log created at  3:07 pm on 03/17/2000").
// The header never clears the clean flag when it was set.
void WriteLogHeader(void);

// Ends the run: appends the result line (failed, successful, or with warnings), saves the log as
// stager.log in the program's directory (the root of the current drive when that is unknown;
// nowhere when the directory is too long to be named or to take the name, which standard error
// then says), shows the error dialog with a copy of the log when failed is nonzero (modal: it
// returns once the dialog is closed, at once without a screen) unless the run was stopped from
// outside (PlatInterrupt.h, whose requests end the process again once the log is saved), and
// empties the log. A log that cannot be saved changes neither the result nor the exit code;
// standard error says that it could not be saved and why, and the dialog's explanation without
// a screen then names no log file.
void FinishRun(int failed);

// The log's buffer, for tests (its capacity shows the growth steps).
const struct ByteBuffer *LogBuffer(void);

// Test seams. The clock that WriteLogHeader reads, in the form of PlatTimeLocal, and the write
// under LogSave, in the form of PlatFileWrite; null restores the platform's own.
typedef void (*LOGCLOCKFN)(PLATTIME *time);
void LogSetClock(LOGCLOCKFN clock);
typedef int (*LOGWRITEFN)(PLATFILE file, const void *data, uint32_t size, uint32_t *bytesWritten);
void LogSetWriteFunction(LOGWRITEFN write);
