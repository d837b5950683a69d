// The script interpreter and its commands. A run (RunArchiveList) sets the module's state:
// the installation directory the commands act in, the archive whose script runs, and the launch
// queue of programs to start once every script has run. Deletions and extractions happen at
// once; programs start only at the end, so that a failing script (in any archive) starts
// nothing. The queue's storage comes from the memory manager and is given back before every
// return of RunArchiveList, because the manager shuts down before the exit handlers run.
#include "stager/Script.h"

#include <stdlib.h>

#include "kiln/archive/KArchive.h"
#include "kiln/err/KErr.h"
#include "kiln/mem/KMem.h"
#include "kiln/util/KStr.h"
#include "platform/PlatError.h"
#include "platform/PlatBeneath.h"
#include "platform/PlatFile.h"
#include "platform/PlatFileReplace.h"
#include "platform/PlatProcess.h"
#include "script/ScriptCheck.h"
#include "script/ScriptLines.h"
#include "script/ScriptRules.h"
#include "stager/ByteBuffer.h"
#include "stager/ErrorText.h"
#include "stager/PathText.h"
#include "stager/RunLog.h"

namespace {

constexpr uint32_t kArgumentSize = PLAT_MAX_PATH;

// The launched program gets this long to settle (to take its own instance lock, say) before the
// next one starts; it is never waited for to the end, since the updater outlives the stager.
constexpr uint32_t kLaunchWaitMs = 2000;

// Room for a program's path once links are resolved, which may make it longer than the name.
constexpr uint32_t kResolvedSize = PLAT_MAX_PATH * 4;

// The program started when no script asked for one.
constexpr char kUpdaterName[] = "QXUPDATE.EXE";

// A file above the stream threshold is extracted through a buffer of this size, a run of whole
// sectors for every sector size up to 1 MiB, so the reads go straight into it.
constexpr uint32_t kExtractChunkSize = 1u << 20;

// The lines of a failed extraction; a streamed one gives the same lines as a loaded one.
constexpr const char *kLoadFailedLine = SCRIPT_LINE_LOAD_FAILED;
constexpr const char *kCreateFailedLine = SCRIPT_LINE_CREATE_FAILED;
constexpr const char *kWriteFailedLine = SCRIPT_LINE_WRITE_FAILED;
constexpr const char *kOutputFailedLine = SCRIPT_LINE_OUTPUT_FAILED;

uint32_t g_streamThreshold = SCRIPT_STREAM_THRESHOLD;

const char *g_installDir = nullptr;  // the caller's buffer, during a run only
ARCHIVEREC *g_archive = nullptr;     // the archive whose script runs
ByteBuffer g_launchQueue;            // NUL-terminated full paths, then an empty one

// Where the name starts in a queued path: after the installation directory without its trailing
// backslashes and the one backslash the join put there.
uint32_t QueuedNameOffset(void) {
  return ScriptDirectoryLength(g_installDir) + 1;
}

void ReleaseLaunchQueue(void) {
  Release(&g_launchQueue);
}

// Registered before main, so that the handler runs after main has returned. Every way out of
// RunArchiveList has emptied the queue by then, so the handler frees nothing after the memory
// manager's shutdown; it is there for a process that never reaches the end of a run.
struct LaunchQueueExitHook {
  LaunchQueueExitHook() { atexit(ReleaseLaunchQueue); }
};
LaunchQueueExitHook g_launchQueueExitHook;

// The installation directory joined with name. False outside a run, where the join would give
// a path at the root, and with ERROR_FILENAME_EXCED_RANGE when the join does not fit the path
// buffer: a cut path names another file than the script did ("old.txt.bak" cut to "old.txt"),
// and a cut "..." becomes "..", which leads out of the directory. The cut join is in path then,
// for the log.
bool BuildTargetPath(const char *name, char path[PLAT_MAX_PATH]) {
  if (!g_installDir) {
    KErrSetCode(ERROR_INVALID_PARAMETER);
    return false;
  }
  name = ScriptRelativeName(name);
  KStrCopyBounded(path, g_installDir, PLAT_MAX_PATH);
  // AppendPathComponent joins what ScriptJoinFits counts: the directory without its trailing
  // backslashes, one backslash, the name.
  AppendPathComponent(path, name, PLAT_MAX_PATH);
  if (!ScriptJoinFits(ScriptDirectoryLength(g_installDir), name)) {
    KErrSetCode(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  return true;
}

// The argument of a command that works on a path in the installation directory; false (with
// the command's own line in the log) when there is none or it would lead out of the directory.
bool ReadPathArgument(const char *rest, char argument[kArgumentSize], const char *invalidLine) {
  if (!NextArgument(&rest, argument, kArgumentSize) || !ScriptArgumentIsSafe(argument)) {
    LogAppend(invalidLine);
    return false;
  }
  return true;
}

// The same, and its join with the installation directory, which must fit a path buffer.
bool ReadTargetArgument(const char *rest, char argument[kArgumentSize], char path[PLAT_MAX_PATH],
                        const char *invalidLine) {
  if (!ReadPathArgument(rest, argument, invalidLine)) return false;
  if (!BuildTargetPath(argument, path)) {
    LogAppend(invalidLine);
    return false;
  }
  return true;
}

// Begins the replacement of name beneath the installation directory. A file the running game
// holds must not change under it, and a link in the target's place is written through only
// while it stays inside the installation directory.
PLATREPLACEMENT *BeginReplacement(const char *name) {
  return PlatFileReplaceBegin(g_installDir, ScriptRelativeName(name),
                              PLAT_REPLACE_FOLLOW_LINK | PLAT_REPLACE_EXCLUSIVE);
}

// Writes size bytes of data to the replacement's file; 0 with the code in the last error. A short
// write that reports success would leave the previous call's code in the log line, so it is a
// write fault.
int WriteWhole(PLATREPLACEMENT *replacement, const void *data, uint32_t size) {
  uint32_t written = 0;
  if (!PlatFileWrite(PlatFileReplaceFile(replacement), data, size, &written)) return 0;
  if (written == size) return 1;
  KErrSetCode(ERROR_WRITE_FAULT);
  return 0;
}

// Writes data to name beneath the installation directory (target is its full path, for the
// log), replacing any file there only once the whole of data is written: a failure keeps the
// old file. Returns 0 when the script must stop; a target whose directory is missing is only
// logged (CreateFailureIsOptional).
int WriteExtractedFile(const char *name, const char *target, const void *data, uint32_t size) {
  PLATREPLACEMENT *replacement = BeginReplacement(name);
  if (!replacement) {
    const uint32_t code = KErrGetCode();
    LogPrintf(kCreateFailedLine, target, LastErrorText());
    return ScriptCreateFailureIsWarning(code) ? 1 : 0;
  }
  if (!WriteWhole(replacement, data, size)) {
    PlatFileReplaceAbort(replacement);
    LogPrintf(kWriteFailedLine, target, LastErrorText());
    return 0;
  }
  if (!PlatFileReplaceCommit(replacement)) {
    LogPrintf(kOutputFailedLine, target, LastErrorText());
    return 0;
  }
  return 1;
}

// Extracts the open file (size bytes) through a buffer of bounded size: each piece is read,
// deciphered and decoded into it, then written to the replacement's temporary file. The lines
// and the result are those of a whole load followed by WriteExtractedFile: a file that cannot be
// read whole is a failed load whatever else failed, so when the target cannot be created or a
// write fails the file is still read to its end (and only then is the other failure logged); a
// read that fails midway gives the replacement up, leaving the target as it was.
int ExtractStreamed(const char *name, const char *target, FILEREC *file, uint32_t size) {
  uint32_t chunk = size < kExtractChunkSize ? size : kExtractChunkSize;
  uint8_t *buffer = static_cast<uint8_t *>(KMemAlloc(chunk, "Stager", __LINE__, 0));
  PLATREPLACEMENT *replacement = BeginReplacement(name);
  const char *failedLine = replacement ? nullptr : kCreateFailedLine;
  uint32_t failure = replacement ? 0 : KErrGetCode();
  bool readWhole = true;
  for (uint32_t done = 0; done < size;) {
    uint32_t count = size - done < chunk ? size - done : chunk;
    if (!KArchiveReadFile(file, buffer, count, nullptr, nullptr)) {
      readWhole = false;
      break;
    }
    done += count;
    if (failedLine) continue;
    if (!WriteWhole(replacement, buffer, count)) {
      failure = KErrGetCode();
      failedLine = kWriteFailedLine;
      PlatFileReplaceAbort(replacement);
      replacement = nullptr;
    }
  }
  KMemFree(buffer, "Stager", __LINE__, 0);
  if (!readWhole) {
    PlatFileReplaceAbort(replacement);
    LogPrintf(kLoadFailedLine, name, LastErrorText());
    return 0;
  }
  if (failedLine) {
    KErrSetCode(failure);
    LogPrintf(failedLine, target, LastErrorText());
    // A target whose directory is missing is a file the game does not need; every other
    // failure stops.
    return failedLine == kCreateFailedLine && ScriptCreateFailureIsWarning(failure);
  }
  if (!PlatFileReplaceCommit(replacement)) {
    LogPrintf(kOutputFailedLine, target, LastErrorText());
    return 0;
  }
  return 1;
}

// The check pass over the whole script before its first line acts (script/ScriptCheck.h): 0 when
// it foresees a failure, whose lines it has logged as the run would have.
int CheckScript(const char *script, ARCHIVEREC *archive) {
  if (!g_installDir) return 1;  // outside a run every command refuses on its own
  static const SCRIPTCHECKLOG kLog = {LogPrintf, ErrorCodeText};
  return ScriptCheckRun(script, g_installDir, archive, &kLog);
}

}  // namespace

void ScriptSetStreamThreshold(uint32_t size) {
  g_streamThreshold = size ? size : SCRIPT_STREAM_THRESHOLD;
}

int CmdDelete(const char *rest) {
  if (!g_installDir) {
    KErrSetCode(ERROR_INVALID_PARAMETER);
    return 0;
  }
  char argument[kArgumentSize];
  char path[PLAT_MAX_PATH];
  if (!ReadTargetArgument(rest, argument, path,
                          SCRIPT_LINE_DELETE_INVALID)) {
    return 0;
  }
  // Scripts delete files that an older version had, whether or not this installation has them.
  if (!PlatFileDeleteBeneath(g_installDir, ScriptRelativeName(argument))) {
    LogPrintf(SCRIPT_LINE_DELETE_FAILED, path, LastErrorText());
  }
  return 1;
}

int CmdExtract(const char *rest) {
  if (!g_installDir || !g_archive) {
    KErrSetCode(ERROR_INVALID_PARAMETER);
    return 0;
  }
  char argument[kArgumentSize];
  char target[PLAT_MAX_PATH];
  if (!ReadTargetArgument(rest, argument, target,
                          SCRIPT_LINE_EXTRACT_INVALID)) {
    return 0;
  }
  // The file is opened first in either case, so that a name the archive lacks fails as a load
  // before anything is created.
  FILEREC *file = nullptr;
  if (!KArchiveOpenFile(g_archive, argument, 0, &file)) {
    LogPrintf(kLoadFailedLine, argument, LastErrorText());
    return 0;
  }
  uint32_t size = KArchiveGetFileSize(file, nullptr);
  if (size > g_streamThreshold) {
    int result = ExtractStreamed(argument, target, file, size);
    KArchiveCloseFile(file);
    return result;
  }
  KArchiveCloseFile(file);
  void *data = nullptr;
  if (!KArchiveLoadFile(g_archive, argument, &data, &size, 0, 0, nullptr)) {
    LogPrintf(kLoadFailedLine, argument, LastErrorText());
    return 0;
  }
  int result = WriteExtractedFile(argument, target, data, size);
  KMemFree(data, "Stager", 157, 0);
  return result;
}

int CmdMakeDir(const char *rest) {
  if (!g_installDir) {
    KErrSetCode(ERROR_INVALID_PARAMETER);
    return 0;
  }
  char argument[kArgumentSize];
  char path[PLAT_MAX_PATH];
  if (!ReadTargetArgument(rest, argument, path, SCRIPT_LINE_MAKEDIR_INVALID)) return 0;
  // The files the next lines extract go into it: a directory that cannot be made stops here.
  if (!PlatDirectoryCreateBeneath(g_installDir, ScriptRelativeName(argument))) {
    LogPrintf(SCRIPT_LINE_MAKEDIR_FAILED, path, LastErrorText());
    return 0;
  }
  return 1;
}

int CmdRemoveDir(const char *rest) {
  if (!g_installDir) {
    KErrSetCode(ERROR_INVALID_PARAMETER);
    return 0;
  }
  char argument[kArgumentSize];
  char path[PLAT_MAX_PATH];
  if (!ReadTargetArgument(rest, argument, path, SCRIPT_LINE_REMOVEDIR_INVALID)) return 0;
  // A directory an older version had, which this installation may lack or still fill with
  // files of the player's own: neither stops the script.
  if (!PlatDirectoryRemoveBeneath(g_installDir, ScriptRelativeName(argument))) {
    LogPrintf(SCRIPT_LINE_REMOVEDIR_FAILED, path, LastErrorText());
  }
  return 1;
}

int CmdExecute(const char *rest) {
  if (!g_installDir) {
    KErrSetCode(ERROR_INVALID_PARAMETER);
    return 0;
  }
  char argument[kArgumentSize];
  if (!ReadPathArgument(rest, argument, SCRIPT_LINE_EXECUTE_INVALID)) {
    return 0;
  }
  return QueueCommand(argument);
}

int QueueCommand(const char *programName) {
  if (!programName) {
    KErrSetCode(ERROR_INVALID_PARAMETER);
    return 0;
  }
  char path[PLAT_MAX_PATH];
  if (!BuildTargetPath(programName, path)) {
    // Outside a run there is nothing to say; a join cut to fit would start another program
    // than the one named, or none, while the run reported success.
    if (g_installDir) {
      LogPrintf(SCRIPT_LINE_EXECUTE_FAILED, path, LastErrorText());
    }
    return 0;
  }
  Append(&g_launchQueue, KStrLength(path) + 1, path);
  return 1;
}

int LaunchQueuedCommands(void) {
  if (!g_installDir) {
    KErrSetCode(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const char *queue = (const char *)g_launchQueue.data;
  uint32_t count = g_launchQueue.count;
  uint32_t at = 0;
  // Every entry went in with its NUL, but the walk stays inside the bytes in use all the same.
  while (at < count && queue[at] != '\0') {
    const char *command = queue + at;
    uint32_t length = 0;
    while (at + length < count && command[length] != '\0') ++length;
    if (at + length == count) break;
    // The program is found beneath the installation directory, through links that stay inside
    // it only; the queued path is the directory, one backslash and the name.
    const uint32_t offset = QueuedNameOffset();
    const char *name = length > offset ? command + offset : command;
    char program[kResolvedSize];
    PLATPROCESS *process = nullptr;
    if (!PlatPathResolveBeneath(g_installDir, name, program, sizeof program) ||
        !PlatProcessStart(program, g_installDir, &process)) {
      LogPrintf(SCRIPT_LINE_EXECUTE_FAILED, command, LastErrorText());
      return 0;
    }
    PlatProcessWait(process, kLaunchWaitMs);
    PlatProcessClose(process);
    at += length + 1;
  }
  return 1;
}

int ExecuteScriptLine(char **cursor) {
  if (!cursor || !*cursor) {
    KErrSetCode(ERROR_INVALID_PARAMETER);
    return 0;
  }
  char *line = *cursor;
  const char *next = nullptr;
  const uint32_t length = ScriptLineSplit(line, &next, nullptr);
  *cursor = next ? line + (next - line) : nullptr;
  line[length] = '\0';

  const char *rest = line;
  char command[SCRIPT_COMMAND_WORD_SIZE];
  if (!NextArgument(&rest, command, sizeof command)) return 1;
  switch (ScriptCommandOf(command)) {
    case SCRIPT_DELETE: return CmdDelete(rest);
    case SCRIPT_EXTRACT: return CmdExtract(rest);
    case SCRIPT_EXECUTE: return CmdExecute(rest);
    case SCRIPT_MAKEDIR: return CmdMakeDir(rest);
    case SCRIPT_REMOVEDIR: return CmdRemoveDir(rest);
    case SCRIPT_UNKNOWN: break;
  }
  LogPrintf(SCRIPT_LINE_UNKNOWN_COMMAND, command);
  return 0;
}

int RunArchiveScript(const char *archivePath) {
  if (!archivePath) {
    KErrSetCode(ERROR_INVALID_PARAMETER);
    return 0;
  }
  ARCHIVEREC *archive = nullptr;
  char *script = nullptr;
  int succeeded = 0;
  if (!KArchiveOpen(archivePath, 0, 0, &archive)) {
    LogPrintf("ERROR: unable to open patch archive '%s'\n%s\n\n", archivePath, LastErrorText());
  } else {
    g_archive = archive;
    uint32_t verdict = KARCHIVE_AUTH_NO_VERDICT;
    KArchiveAuthenticate(archive, &verdict);
    if (verdict != KARCHIVE_AUTH_VERIFIED) {
      LogAppend("ERROR: unable to authenticate archive\n\n");
    } else if (KArchiveLoadFile(archive, "stager.lst", (void **)&script, nullptr, 1, 0,
                                nullptr)) {
      // The extra zero byte terminates the text; the script also ends at an earlier NUL.
      char *cursor = script;
      succeeded = 1;
      if (!CheckScript(script, archive)) {
        cursor = nullptr;
        succeeded = 0;
      }
      while (cursor) {
        if (!ExecuteScriptLine(&cursor)) {
          succeeded = 0;
          break;
        }
      }
    }
  }
  if (script) KMemFree(script, "Stager", 295, 0);
  if (archive) KArchiveClose(archive);
  g_archive = nullptr;
  return succeeded;
}

int RunArchiveList(const char *archives, const char *installDir) {
  if (!archives || !installDir) {
    KErrSetCode(ERROR_INVALID_PARAMETER);
    return 0;
  }
  g_installDir = installDir;
  g_launchQueue.granularity = 1024;

  int succeeded = 1;
  for (const char *path = archives; *path != '\0'; path += KStrLength(path) + 1) {
    if (!RunArchiveScript(path)) {
      succeeded = 0;
      break;
    }
  }
  if (succeeded) {
    if (g_launchQueue.count == 0) succeeded = QueueCommand(kUpdaterName);
    if (succeeded) {
      const char end = '\0';
      Append(&g_launchQueue, 1, &end);
      succeeded = LaunchQueuedCommands();
    }
  }

  g_installDir = nullptr;
  Clear(&g_launchQueue);
  return succeeded;
}

const ByteBuffer *LaunchQueue(void) {
  return &g_launchQueue;
}

void ScriptSetRunState(const char *installDir, ARCHIVEREC *archive) {
  g_installDir = installDir;
  g_archive = installDir ? archive : nullptr;
  g_launchQueue.granularity = 1024;
  if (!installDir) Clear(&g_launchQueue);
}
