// The dialog manager's screen side on Windows. The next stage of this backend puts the real
// dialog here: DialogBoxParamA over the program's own dialog template (the error dialog, 113),
// with a dialog procedure that forwards to the caller's PLATDLGPROC. Until then a dialog is
// never shown: the call checks its arguments as the contract says and then fails cleanly with
// ERROR_CALL_NOT_IMPLEMENTED, so that a caller treats it as a dialog that could not be shown.
// The headless dialogs of the portable model (platform/PlatDialog.cpp) work on this build too.
#include "platform/PlatDialog.h"
#include "platform/PlatError.h"

intptr_t PlatDialogBoxParam(PLATMODULE module, const char *name, PLATWINDOW owner,
                            PLATDLGPROC proc, intptr_t param) {
  (void)module;
  (void)name;
  (void)param;
  if (!proc || owner) {
    PlatSetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  PlatSetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return -1;
}
