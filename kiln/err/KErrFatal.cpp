// The fatal error report: the library's last-resort display.
//
// All text is composed in fixed buffers of the report's own, because the memory manager may be
// the part that failed. The reporting flag keeps reports from nesting: one requested while another
// is shown, from any thread, returns 0 at once; the terminating flag silences every report once
// one has decided to end the process.
#include "kiln/err/KErr.h"
#include "kiln/err/KErrFatalInternal.h"
#include "kiln/err/KErrInternal.h"
#include "kiln/util/KStr.h"
#include "platform/PlatDebug.h"
#include "platform/PlatFile.h"
#include "platform/PlatMessageBox.h"
#include "platform/PlatProcess.h"

namespace {

volatile int32_t g_reporting = 0;
volatile int32_t g_terminating = 0;
KERRDEBUGGERHOOKS g_debugger = {PlatDebuggerAttached, PlatDebugBreak};
KERRTERMINATEHOOK g_terminateHook = nullptr;

constexpr uint32_t kDescriptionSize = 256;
constexpr uint32_t kShownTagSize = 256;
constexpr uint32_t kTextSize = 1024;

// The decorated form of a record type's name: ".?AU" + name + "@@", at least 6 characters, with a
// '?' or '@' after the fourth.
bool IsDecorated(const char *tag) {
  uint32_t length = KStrLength(tag);
  if (length < 6 || tag[0] != '.' || tag[3] != 'U') return false;
  for (uint32_t i = 4; i < length; ++i) {
    if (tag[i] == '?' || tag[i] == '@') return true;
  }
  return false;
}

// The tag as the report shows it: a decorated type name becomes "NAME (tag)".
void ShowTag(const char *tag, int32_t line, char *shown) {
  KStrCopyBounded(shown, tag, kShownTagSize);
  if ((line != -2 && line != -3) || !IsDecorated(tag)) return;
  char name[kShownTagSize];
  uint32_t length = 0;
  for (const char *c = tag + 4; *c && *c != '?' && *c != '@' && length + 1 < sizeof name; ++c) {
    name[length++] = *c;
  }
  while (length > 0 && name[length - 1] == '_') --length;
  name[length] = '\0';
  KStrFormat(shown, kShownTagSize, "%s (%s)", name, tag);
}

// The program's file name without its extension; empty when the file cannot be found.
void Caption(const char *program, char *caption, uint32_t size) {
  caption[0] = '\0';
  if (!program[0] || PlatFileAttributes(program) == PLAT_ATTR_INVALID) return;
  const char *slash = KStrFindLastChar(program, '\\');
  KStrCopyBounded(caption, slash ? slash + 1 : program, size);
  char *dot = KStrFindLastChar(caption, '.');
  if (dot) *dot = '\0';
}

// Appends one formatted piece to text, cut where it would overflow.
void AppendPiece(char *text, const char *format, const char *value) {
  char piece[kTextSize];
  KStrFormat(piece, sizeof piece, format, value);
  KStrAppendBounded(text, piece, kTextSize);
}

}  // namespace

int KErrShowFatal(uint32_t code, const char *tag, int32_t line, const char *extra, int ask,
                  uint32_t exitCode) {
  if (g_terminating || g_reporting) return 0;
  g_reporting = 1;
  KErrLockEnter();

  char program[PLAT_MAX_PATH * 4];
  if (!PlatPathExecutable(program, sizeof program)) program[0] = '\0';
  program[PLAT_MAX_PATH - 1] = '\0';
  char caption[PLAT_MAX_PATH];
  Caption(program, caption, sizeof caption);

  char description[kDescriptionSize];
  if (!KErrCodeText(code, description, sizeof description) || !description[0]) {
    KStrFormat(description, sizeof description, "ERROR #%u (0x%08x)", code & 0xFFFF, code);
  }

  bool hasTag = tag && tag[0];
  char shown[kShownTagSize] = "";
  if (hasTag) ShowTag(tag, line, shown);

  // The debugger line and the box text share one buffer, one after the other.
  char text[kTextSize];
  KStrCopyBounded(text, shown, sizeof text);
  char number[32];
  if (line > 0) {
    KStrFormat(number, sizeof number, "(%u)", (uint32_t)line);
    KStrAppendBounded(text, number, sizeof text);
  }
  KStrFormat(number, sizeof number, " : error %u: ", code & 0xFFFF);
  KStrAppendBounded(text, number, sizeof text);
  KStrAppendBounded(text, description, sizeof text);
  PlatDebugOutput(text);

  text[0] = '\0';
  AppendPiece(text, "This application has encountered a critical error:\n\n%s\n", description);
  AppendPiece(text, "Program:\t%s\n", program);
  if (hasTag) {
    switch (line) {
      case -1: AppendPiece(text, "Function:\t%s\n", shown); break;
      case -2: AppendPiece(text, "Object:\t%s\n", shown); break;
      case -3: AppendPiece(text, "Handle:\t%s\n", shown); break;
      case -4: AppendPiece(text, "File:\t%s\n", shown); break;
      default: {
        char piece[kTextSize];
        KStrFormat(piece, sizeof piece, "File:\t%s\nLine:\t%d\n", shown, line);
        KStrAppendBounded(text, piece, sizeof text);
      }
    }
  }
  const char *more = extra ? extra : "";
  AppendPiece(text, code == KILN_ERROR_ASSERTION ? "Expr:\t%s\n\n" : "\n%s\n\n", more);
  KStrAppendBounded(text, ask ? "Do you wish to terminate the application?"
                              : "Press OK to terminate the application.", sizeof text);

  uint32_t style = PLAT_MB_ICONERROR | PLAT_MB_TASKMODAL | PLAT_MB_SETFOREGROUND | PLAT_MB_TOPMOST |
                   (ask ? PLAT_MB_YESNOCANCEL : PLAT_MB_OKCANCEL);
  int answer = PlatMessageBox(text, caption, style);
  KErrLockLeave();

  if (ask && answer == PLAT_IDNO) {
    g_reporting = 0;
    return 1;
  }
  // Cancel asks for debugging; afterwards, or without a debugger, it ends the process like OK.
  if (answer == PLAT_IDCANCEL && g_debugger.attached()) g_debugger.breakpoint();
  if (g_terminateHook) {
    g_reporting = 0;
    g_terminateHook(code, exitCode);
    return 0;
  }
  g_terminating = 1;
  PlatProcessTerminate(exitCode);
}

void KErrFatalSetDebuggerHooks(const KERRDEBUGGERHOOKS *hooks) {
  g_debugger.attached = hooks && hooks->attached ? hooks->attached : PlatDebuggerAttached;
  g_debugger.breakpoint = hooks && hooks->breakpoint ? hooks->breakpoint : PlatDebugBreak;
}

void KErrFatalSetTerminateHook(KERRTERMINATEHOOK hook) {
  g_terminateHook = hook;
}
