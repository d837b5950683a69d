// The running process over exit, _exit and /proc/self/status.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "platform/PlatProcess.h"

// Process-wide controls over signals, exit and procfs; with SIGXFSZ ignored, a write past the
// file-size limit fails with EFBIG instead of killing the process.
void PlatSetErrorMode(uint32_t mode) {
  signal(SIGXFSZ, (mode & PLAT_SEM_FAILCRITICALERRORS) ? SIG_IGN : SIG_DFL);
}

void PlatProcessExit(uint32_t code) {
  exit((int)code);
}

// Skips atexit handlers and stdio flushing, unlike PlatProcessExit.
void PlatProcessTerminate(uint32_t code) {
  _exit((int)code);
}

bool PlatDebuggerAttached(void) {
  FILE *status = fopen("/proc/self/status", "re");
  if (!status) return false;
  char line[256];
  long tracer = 0;
  while (fgets(line, sizeof line, status)) {
    if (strncmp(line, "TracerPid:", 10) == 0) {
      // Parsing starts after the 10-character label; 0 means no tracer.
      tracer = strtol(line + 10, nullptr, 10);
      break;
    }
  }
  fclose(status);
  return tracer != 0;
}

// With no debugger or handler, SIGTRAP ends the process.
void PlatDebugBreak(void) {
  raise(SIGTRAP);
}
