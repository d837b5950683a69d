// What the debugger output (PlatDebugOutput.cpp) needs from each backend's PlatDebug.cpp: the
// writing of one line where the system puts it. Not for use outside platform/.
#pragma once

// Writes text (not null) as one line, adding a line end when it has none, so that lines from
// several threads do not interleave.
void PlatDebugWriteLine(const char *text);
