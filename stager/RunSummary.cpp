// The run's closing line on a terminal (RunSummary.h): two paths in the form the user types
// them, and the outcome in words.
#include "stager/RunSummary.h"

#include <stdio.h>

#include "kiln/util/KStr.h"
#include "platform/PlatConsole.h"
#include "platform/PlatFile.h"

namespace {

// path in the native form into native (size bytes): as it is when it has none ("" stays "").
void NativeForm(const char *path, char *native, uint32_t size) {
  if (!path || !path[0] || !PlatPathToNative(path, native, size)) {
    KStrCopyBounded(native, path ? path : "", size);
  }
}

}  // namespace

void RunSummaryLine(const char *installDir, const char *patch, int failed, int warned, char *line,
                    uint32_t size) {
  if (!line || size == 0) return;
  char dir[PLAT_MAX_PATH * 4];
  char program[PLAT_MAX_PATH * 4];
  NativeForm(installDir, dir, sizeof dir);
  NativeForm(patch, program, sizeof program);
  if (!program[0]) KStrCopyBounded(program, "this program", sizeof program);
  if (failed && !dir[0]) {
    // The registry's values come first: a run that failed on them never learned the directory.
    KStrFormat(line, size, "stager: failed to patch with %s (no installation directory found)",
               program);
  } else if (failed) {
    KStrFormat(line, size, "stager: failed to patch %s with %s", dir, program);
  } else {
    KStrFormat(line, size, "stager: patched %s with %s%s", dir, program,
               warned ? ", with warnings (see the log)" : "");
  }
}

void ReportRunSummary(const char *installDir, int failed, int warned) {
  if (!PlatStandardErrorIsTerminal()) return;
  // The program's path from the platform itself: the run's own way to it logs its failure, and
  // the log is closed by now.
  char patch[PLAT_MAX_PATH];
  if (!PlatPathExecutable(patch, sizeof patch)) patch[0] = '\0';
  char line[PLAT_MAX_PATH * 8 + 128];
  RunSummaryLine(installDir, patch, failed, warned, line, sizeof line);
  fprintf(stderr, "%s\n", line);
  fflush(stderr);
}
