// Test seams of the fatal report and the handle-leak report.
#pragma once
#include <stdint.h>

// How the report finds and calls a debugger for the Cancel answer. Null members (or a null
// argument) restore the platform's own functions.
struct KERRDEBUGGERHOOKS {
  bool (*attached)(void);
  void (*breakpoint)(void);
};
void KErrFatalSetDebuggerHooks(const KERRDEBUGGERHOOKS *hooks);

// Forgets the handle-leak report's copy of "Debug Memory", so that the next report reads the
// registry again. The system itself reads the switch once per process.
void KErrHandleLeakForgetSwitch(void);

// Replaces the end of the process that a report decides on: hook(code, exitCode) is called in its
// place, after the report has closed, and when the hook returns the report returns 0, as a
// suppressed one does, and the next report shows again. Null restores the platform's
// termination. A fuzz target installs one so that the report that damaged data brings is an
// outcome it can return from, while a report of anything else still ends the run.
typedef void (*KERRTERMINATEHOOK)(uint32_t code, uint32_t exitCode);
void KErrFatalSetTerminateHook(KERRTERMINATEHOOK hook);
