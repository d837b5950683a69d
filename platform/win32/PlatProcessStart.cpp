// Starting other programs comes with the next stage of this backend (CreateProcessA with the
// working directory given, WaitForSingleObject and GetExitCodeProcess). Until then each call fails
// cleanly with ERROR_CALL_NOT_IMPLEMENTED: a program that is asked for is never taken for
// started.
#include "platform/PlatError.h"
#include "platform/PlatProcess.h"

int PlatProcessStart(const char *path, const char *workingDirectory, PLATPROCESS **process) {
  if (process) *process = nullptr;
  (void)path;
  (void)workingDirectory;
  PlatSetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}

int PlatProcessWait(PLATPROCESS *process, uint32_t milliseconds) {
  (void)process;
  (void)milliseconds;
  PlatSetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}

int PlatProcessExitCode(PLATPROCESS *process, uint32_t *code) {
  (void)process;
  (void)code;
  PlatSetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}

void PlatProcessClose(PLATPROCESS *process) {
  // No start succeeds yet, so there is never a handle to give up.
  (void)process;
}
