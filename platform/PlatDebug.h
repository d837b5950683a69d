// Debugger output: the line the library writes for each fatal report.
#pragma once

// Writes text to standard error as one line (a line end is added when text has none); on
// Windows the line also goes to an attached debugger (OutputDebugStringA).
void PlatDebugOutput(const char *text);

// Where the lines go instead of standard error, for a program that tells its user in words of
// its own (a command-line tool around a read that may end in the fatal report); null restores
// standard error. Returns the sink that was set before. Not meant to change while other
// threads write lines.
typedef void (*PLATDEBUGOUTPUTFN)(const char *text);
PLATDEBUGOUTPUTFN PlatDebugSetOutput(PLATDEBUGOUTPUTFN output);
