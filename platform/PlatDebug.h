// Debugger output: the line the library writes for each fatal report.
#pragma once

// Writes text to standard error as one line (a line end is added when text has none).
void PlatDebugOutput(const char *text);
