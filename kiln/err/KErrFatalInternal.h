// Test seams of the fatal report and the handle-leak report.
#pragma once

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
