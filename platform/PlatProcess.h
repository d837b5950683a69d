// The running process: ending it, and whether a debugger watches it.
#pragma once
#include <stdint.h>

// Ends the process with code after running its exit handlers, as a normal exit does.
[[noreturn]] void PlatProcessExit(uint32_t code);

// Ends the process at once with code: no exit handlers, no flushing of buffered output.
[[noreturn]] void PlatProcessTerminate(uint32_t code);

// True when a debugger (a tracer) is attached to the process.
bool PlatDebuggerAttached(void);

// Hands control to the attached debugger with a breakpoint trap.
void PlatDebugBreak(void);
