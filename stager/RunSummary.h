// The one line a run started from a terminal ends with on standard error, after everything else
// the run printed: which patch ran on which installation directory and how it ended, so that a
// player who pastes the terminal to support shows what ran. It never goes into the log, which
// stays as it always was. Main thread only: no locks.
#pragma once
#include <stdint.h>

// The line (without its line end) into line (size bytes, cut to fit) for the patch at patch, in
// the installation directory installDir (both in the system's form, shown in the native one;
// either may be empty when the run never learned it), for a run that failed or not, with or
// without warnings:
//   stager: patched /opt/vorgath with /srv/vorgath-1.01
//   stager: patched /opt/vorgath with /srv/vorgath-1.01, with warnings (see the log)
//   stager: failed to patch /opt/vorgath with /srv/vorgath-1.01
//   stager: failed to patch with /srv/vorgath-1.01 (no installation directory found)
void RunSummaryLine(const char *installDir, const char *patch, int failed, int warned, char *line,
                    uint32_t size);

// Writes the line for this program (its own path as the patch) to standard error when standard
// error is a terminal (PlatStandardErrorIsTerminal); nothing otherwise.
void ReportRunSummary(const char *installDir, int failed, int warned);
