// The search for other programs' windows comes with the next stage of this backend
// (FindWindowA by class, GetLastActivePopup, GetTopWindow, SetForegroundWindow). Until then
// each call fails cleanly with ERROR_CALL_NOT_IMPLEMENTED and finds no window.
#include "platform/PlatError.h"
#include "platform/PlatWindowFind.h"

PLATHWND PlatWindowFindByClass(const char *className) {
  (void)className;
  PlatSetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}

PLATHWND PlatWindowLastActivePopup(PLATHWND window) {
  (void)window;
  PlatSetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}

PLATHWND PlatWindowTopChild(PLATHWND window) {
  (void)window;
  PlatSetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}

int PlatWindowBringToFront(PLATHWND window, PLATHWND focus) {
  (void)window;
  (void)focus;
  PlatSetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}
