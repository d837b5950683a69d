// The running process: its error mode, its end, and the debugger that may watch it.
#include <stdlib.h>

#include "platform/PlatProcess.h"

#include "platform/win32/PlatWindows.h"

static_assert(PLAT_SEM_FAILCRITICALERRORS == SEM_FAILCRITICALERRORS,
              "the error mode's flags are the system's");

void PlatSetErrorMode(uint32_t mode) {
  SetErrorMode(mode);
}

void PlatProcessExit(uint32_t code) {
  // The C runtime's exit runs the exit handlers and static destructors, then ExitProcess.
  exit((int)code);
}

void PlatProcessTerminate(uint32_t code) {
  TerminateProcess(GetCurrentProcess(), code);
  // Not reached: the call ends this process. Should the system refuse, the process still ends,
  // though its DLLs hear of it.
  ExitProcess(code);
}

bool PlatDebuggerAttached(void) {
  return IsDebuggerPresent() != FALSE;
}

void PlatDebugBreak(void) {
  DebugBreak();
}
