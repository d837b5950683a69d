// The script interpreter: for each patch archive, open it, have its signature verified, load its
// script stager.lst and run it line by line (Delete, Extract, Execute, MakeDir, RemoveDir); then
// start the queued programs in the installation directory, or the updater QXUPDATE.EXE when
// none was queued. Every failure is a line in the run log. Main thread only.
#pragma once
#include <stdint.h>

// NextArgument and ScriptArgumentIsSafe, the rules the commands read their lines by.
#include "script/ScriptRules.h"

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

// The commands; rest is the line after the command word. Each returns 0 when the script must stop.
// Outside a run they touch nothing and return 0 with ERROR_INVALID_PARAMETER. An argument that
// ScriptArgumentIsSafe (script/ScriptRules.h) refuses is an invalid argument: nothing is
// touched and the script stops; so is one of Delete, Extract, MakeDir or RemoveDir whose join
// with the installation directory would not fit a path buffer (PLAT_MAX_PATH). They act
// beneath the installation directory (platform/PlatBeneath.h): a link that leads out of it is
// refused with ERROR_ACCESS_DENIED, logged as the command's usual failure. Extract replaces a
// file only once the whole new file is written (platform/PlatFileReplace.h), so a failed write
// keeps the old one. A target that cannot be created is logged with the create line; only when
// its directory does not exist (ERROR_PATH_NOT_FOUND, a part of the game this installation
// lacks) does the script go on. Any other reason (a file the running game holds, a read-only or
// unwritable one, a full file system, a link that leads out) stops it.
//
// MakeDir creates a directory and the missing ones above it (one that exists is fine); a
// failure, a file in the way say, stops the script. RemoveDir removes an empty directory; a
// failure (missing, not empty, a link in its place) is a warning and the script goes on.
//
// Extract loads a file whole, unless it is larger than SCRIPT_STREAM_THRESHOLD: then it reads
// the file through a buffer of bounded size and writes it piece by piece, since a 32-bit
// process may have no block of a gigabyte to give. Both give the same file and the same lines.
int CmdDelete(const char *rest);
int CmdExtract(const char *rest);
int CmdExecute(const char *rest);
int CmdMakeDir(const char *rest);
int CmdRemoveDir(const char *rest);

// Appends the installation directory joined with programName to the launch queue; returns 1.
// A join that would not fit a path buffer queues nothing and returns 0 with
// ERROR_FILENAME_EXCED_RANGE and "ERROR: unable to execute command" with the cut join in the
// log, which fails the run. Outside a run (no current installation directory) nothing is
// queued or logged: 0 with ERROR_INVALID_PARAMETER, and the queue holds no storage then.
int QueueCommand(const char *programName);

// Starts every queued program in turn, waiting up to 2000 ms for each; returns 0 at the first one
// that cannot be started (the rest are not started), with its line in the log. A program is
// found beneath the installation directory: one that a link leads out of it to is not started
// (ERROR_ACCESS_DENIED). Outside a run: 0 with ERROR_INVALID_PARAMETER.
int LaunchQueuedCommands(void);

// The launch queue, for tests.
const struct ByteBuffer *LaunchQueue(void);

// Test seam: sets the state a run gives the commands, the installation directory installDir
// (the caller's buffer, used until the next call) and the archive archive (may be null) that
// Extract reads, so that lines given to ExecuteScriptLine act as in a run while nothing is ever
// started. A null installDir ends that state and gives the launch queue's storage back.
void ScriptSetRunState(const char *installDir, ARCHIVEREC *archive);

// The size above which Extract streams a file rather than loading it whole.
constexpr uint32_t SCRIPT_STREAM_THRESHOLD = 64u << 20;

// Test seam: the stream threshold (0 restores SCRIPT_STREAM_THRESHOLD), so that a test can run
// the streamed extraction on small files.
void ScriptSetStreamThreshold(uint32_t size);
