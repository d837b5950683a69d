// The script interpreter: for each patch archive, open it, have its signature verified, load its
// script stager.lst and run it line by line (Delete, Extract, Execute); then start the queued
// programs in the installation directory, or the updater QXUPDATE.EXE when none was queued.
// Every failure is a line in the run log. Main thread only.
#pragma once
#include <stdint.h>

struct ARCHIVEREC;

// Runs the script of every archive in archives (NUL-terminated paths ended by an empty string)
// into installDir (no trailing backslash), then starts the queued programs. Returns 1 when every
// script ran and every queued program was started; nothing starts when a script failed. A null
// argument: 0 with ERROR_INVALID_PARAMETER. The launch queue is empty again on every way out.
int RunArchiveList(const char *archives, const char *installDir);

// Runs the script of one archive; returns 1 on success. The archive is open (and the current
// archive) only during the call.
int RunArchiveScript(const char *archivePath);

// Runs the line at *cursor, moves *cursor to the next line (null at the script's end) and returns
// 0 when the line failed. The line's separator in the text is overwritten with NUL. A null cursor
// or *cursor: 0 with ERROR_INVALID_PARAMETER.
int ExecuteScriptLine(char **cursor);

// The next word of the line at *rest into buffer (size bytes); 1 when the word is not empty.
int NextArgument(const char **rest, char *buffer, uint32_t size);

// The commands; rest is the line after the command word. Each returns 0 when the script must stop.
// Outside a run they touch nothing and return 0 with ERROR_INVALID_PARAMETER. An argument that
// ScriptArgumentIsSafe refuses, or whose join with the installation directory would not fit a
// path buffer (PLAT_MAX_PATH), is an invalid argument: nothing is touched and the script stops.
int CmdDelete(const char *rest);
int CmdExtract(const char *rest);
int CmdExecute(const char *rest);

// Appends the installation directory joined with programName to the launch queue. Outside a
// run (no current installation directory) nothing is queued: the queue holds no storage then;
// nor is a join that would not fit a path buffer (ERROR_FILENAME_EXCED_RANGE).
void QueueCommand(const char *programName);

// True when name, joined to the installation directory, stays inside it: not empty, no leading
// backslash or slash, no colon, and no ".." component (separated by backslashes or slashes).
// The commands refuse any other argument as invalid.
int ScriptArgumentIsSafe(const char *name);

// Starts every queued program in turn, waiting up to 2000 ms for each; returns 0 at the first one
// that cannot be started (the rest are not started).
int LaunchQueuedCommands(void);

// The launch queue, for tests.
const struct ByteBuffer *LaunchQueue(void);

// Test seam: sets the state a run gives the commands, the installation directory installDir
// (the caller's buffer, used until the next call) and the archive archive (may be null) that
// Extract reads, so that lines given to ExecuteScriptLine act as in a run while nothing is ever
// started. A null installDir ends that state and gives the launch queue's storage back.
void ScriptSetRunState(const char *installDir, ARCHIVEREC *archive);
