// A Windows program always has its desktop to show windows on: the dialog and the message box
// never fall back to standard error for want of a screen.
#include "platform/PlatDialog.h"

int PlatDisplayAvailable(void) {
  return 1;
}
