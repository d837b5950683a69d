// The run log: the stager's one report to the user. Every message goes into one in-memory text
// that is saved as stager.log beside the program when the run ends, and shown in the error dialog
// when the run failed. The text is stored with CR LF line ends, the form the dialog's edit box
// and the system's text editors expect, while every message is written with LF alone.
#include "stager/RunLog.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kiln/err/KErr.h"
#include "kiln/mem/KMem.h"
#include "kiln/util/KStr.h"
#include "platform/PlatError.h"
#include "platform/PlatFile.h"
#include "platform/PlatFileReplace.h"
#include "platform/PlatInterrupt.h"
#include "stager/ByteBuffer.h"
#include "stager/ErrorDialog.h"
#include "stager/ErrorText.h"
#include "stager/ExecutablePath.h"
#include "stager/PathText.h"
#include "script/Version.h"

namespace {

// Large steps: a run writes a few kilobytes of log, a line at a time.
constexpr uint32_t kLogStep = 2048;

// printf output beyond this is cut; no message of the stager comes near it.
constexpr uint32_t kFormatSize = 1024;

ByteBuffer s_log;
int s_clean = 1;

LOGCLOCKFN s_clock = nullptr;
LOGWRITEFN s_write = nullptr;

void ReleaseLog(void) {
  Release(&s_log);
}

// Registered before the entry point runs, so the handler comes after everything the entry point
// does, the memory manager's shutdown included; by then FinishRun has left the log empty.
const int s_exitHandler = atexit(ReleaseLog);

// Says on standard error that the log could not be saved at path (system form), and why.
void ReportUnsavedLog(const char *path, uint32_t code) {
  char native[PLAT_MAX_PATH * 4];
  if (!PlatPathToNative(path, native, sizeof native)) KStrCopyBounded(native, path, sizeof native);
  fprintf(stderr, "The log of this run could not be saved as %s: %s\n", native,
          ErrorCodeText(code));
  fflush(stderr);
}

// Says on standard error that the log's path does not fit a path's length.
void ReportLogPathTooLong(void) {
  fputs("The log of this run could not be saved: its path is too long\n", stderr);
  fflush(stderr);
}

void AppendBytes(const char *bytes, uint32_t n) {
  if (n) Append(&s_log, n, bytes);
}

}  // namespace

int LogAppend(const char *text) {
  if (!text) {
    KErrSetCode(ERROR_INVALID_PARAMETER);
    return 0;
  }
  s_clean = 0;
  s_log.granularity = kLogStep;
  // Copied in runs between line breaks rather than a byte at a time; the stored text is the
  // same: every CR dropped, every LF stored as CR LF, so CR LF in a message stays CR LF.
  const char *run = text;
  for (const char *at = text; *at; ++at) {
    if (*at != '\r' && *at != '\n') continue;
    AppendBytes(run, (uint32_t)(at - run));
    if (*at == '\n') AppendBytes("\r\n", 2);
    run = at + 1;
  }
  AppendBytes(run, KStrLength(run));
  return 1;
}

int LogPrintf(const char *format, ...) {
  if (!format) {
    KErrSetCode(ERROR_INVALID_PARAMETER);
    return 0;
  }
  char text[kFormatSize];
  va_list arguments;
  va_start(arguments, format);
  KStrFormatV(text, sizeof text, format, arguments);
  va_end(arguments);
  return LogAppend(text);
}

char *LogCopyText(void) {
  char *copy = static_cast<char *>(KMemAlloc(s_log.count + 1, "Logfile", 88, 0));
  if (s_log.count) memcpy(copy, s_log.data, s_log.count);
  copy[s_log.count] = '\0';
  return copy;
}

void LogFreeCopy(char *copy) {
  if (copy) KMemFree(copy, "Logfile", 97, 0);
}

int LogSave(const char *path) {
  if (!path) {
    KErrSetCode(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Written beside the old log and renamed over it: a link there cannot aim the log at another
  // file, and a failed write leaves the old log rather than half a new one.
  PLATREPLACEMENT *replacement = PlatFileReplaceBegin(nullptr, path, 0);
  if (!replacement) return 0;
  uint32_t written = 0;
  int ok = (s_write ? s_write : PlatFileWrite)(PlatFileReplaceFile(replacement), s_log.data,
                                               s_log.count, &written);
  // A short write that reports success is a full disk in all but name.
  if (ok && written != s_log.count) {
    ok = 0;
    KErrSetCode(ERROR_DISK_FULL);
  }
  if (ok) ok = PlatFileReplaceCommit(replacement);
  else PlatFileReplaceAbort(replacement);
  if (!ok) {
    // The log of an earlier run would pass for this run's: a log that could not be written
    // leaves no log at all, as a read-only one (refused above) stays.
    uint32_t code = KErrGetCode();
    PlatFileDelete(path);
    KErrSetCode(code);
  }
  return ok;
}

void LogReset(void) {
  Clear(&s_log);
  s_clean = 1;
}

int LogIsClean(void) {
  return s_clean;
}

void LogMarkClean(void) {
  s_clean = 1;
}

void WriteLogHeader(void) {
  int wasClean = s_clean;
  LogAppend(STAGER_VERSION_LINE("Quenlin Stager") "\n");
  LogPrintf("This program patches %s\n\n", "Vorgath retail version");
  PLATTIME now;
  memset(&now, 0, sizeof now);
  (s_clock ? s_clock : PlatTimeLocal)(&now);
  // A 12-hour clock: hour 0 is 12 am, hour 12 is 12 pm, hour 13 is 1 pm.
  int hour12 = (now.hour + 11) % 12 + 1;
  const char *suffix = now.hour < 12 ? "am" : "pm";
  LogPrintf("Log created at %2d:%02d %s on %02d/%02d/%02d\n\n", hour12, now.minute, suffix,
            now.month, now.day, now.year);
  // The header is not a warning: a run that logs nothing else is a plain success.
  if (wasClean) s_clean = 1;
}

void FinishRun(int failed) {
  // Chosen before the line is appended, which clears the flag.
  const char *result = "RESULT: Stager succeeded with warnings noted above\n\n";
  if (failed) result = "RESULT: Stager failed\n\n";
  else if (s_clean) result = "RESULT: Stager successful\n\n";
  LogAppend(result);

  // Without the program's directory (its error line is in the log by now) the log goes to the
  // root of the current drive rather than nowhere; but a directory too long to be named, or one
  // that leaves no room for the log's name, saves no log at all: a cut path would name another
  // file.
  static const char kLogName[] = "stager.log";
  char path[PLAT_MAX_PATH];
  int tooLong = 0;
  if (!GetExecutableDir(path, sizeof path)) {
    tooLong = KErrGetCode() == ERROR_INSUFFICIENT_BUFFER;
    path[0] = '\0';
  } else {
    uint32_t length = KStrLength(path);
    while (length > 0 && path[length - 1] == '\\') --length;
    tooLong = length + 1 + sizeof kLogName > sizeof path;
  }
  // A log that cannot be saved changes nothing of the run, but standard error says so, and the
  // dialog's explanation no longer points at a file that is not there.
  int saved = 0;
  if (tooLong) {
    ReportLogPathTooLong();
  } else {
    AppendPathComponent(path, kLogName, sizeof path);
    saved = LogSave(path);
    if (!saved) ReportUnsavedLog(path, KErrGetCode());
  }
  SetErrorDialogLogSaved(saved);

  // The log is saved: a stop asked for from now on ends the process, while the dialog waits
  // too. A run that was stopped shows no dialog, as its user asked it to end.
  PlatInterruptRelease();
  if (failed && !PlatInterruptRequested()) {
    char *copy = LogCopyText();
    ShowErrorDialog(ERROR_DIALOG_TEMPLATE, copy);
    LogFreeCopy(copy);
  }
  // Nothing may stay allocated for the memory manager's shutdown, which comes next.
  LogReset();
}

const ByteBuffer *LogBuffer(void) {
  return &s_log;
}

void LogSetClock(LOGCLOCKFN clock) {
  s_clock = clock;
}

void LogSetWriteFunction(LOGWRITEFN write) {
  s_write = write;
}
