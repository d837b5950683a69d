// Other programs' windows through the system's own window manager: FindWindowA by class,
// GetLastActivePopup, GetTopWindow, and SetForegroundWindow with SetFocus and ShowWindow. The
// calls see the windows of the calling thread's desktop. A PLATHWND is the HWND itself.
#include <stdint.h>

#include "platform/PlatError.h"
#include "platform/PlatWindowFind.h"

#include "platform/win32/PlatWindows.h"

// Window handles are 32 bits wide on 32-bit Windows, the only build of this backend; a 64-bit
// one would need a wider PLATHWND.
static_assert(sizeof(HWND) <= sizeof(PLATHWND), "a window handle fits a PLATHWND");

namespace {

HWND HandleOf(PLATHWND window) {
  return reinterpret_cast<HWND>((uintptr_t)window);
}

PLATHWND WindowOf(HWND window) {
  return (PLATHWND)reinterpret_cast<uintptr_t>(window);
}

// window when it is one (and not 0); else 0 with ERROR_INVALID_WINDOW_HANDLE.
HWND Existing(PLATHWND window) {
  HWND handle = HandleOf(window);
  if (window == 0 || !IsWindow(handle)) {
    PlatSetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  return handle;
}

}  // namespace

PLATHWND PlatWindowFindByClass(const char *className) {
  if (!className || !className[0]) {
    PlatSetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  HWND found = FindWindowA(className, nullptr);
  // The system leaves a code of its own when nothing is found (ERROR_CANNOT_FIND_WND_CLASS for
  // a class nobody registered, or none at all); every backend says the same.
  if (!found) PlatSetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return WindowOf(found);
}

PLATHWND PlatWindowLastActivePopup(PLATHWND window) {
  HWND owner = Existing(window);
  if (!owner) return 0;
  // The system gives the window itself when it has no popup.
  HWND popup = GetLastActivePopup(owner);
  return WindowOf(popup ? popup : owner);
}

PLATHWND PlatWindowTopChild(PLATHWND window) {
  HWND parent = Existing(window);
  if (!parent) return 0;
  HWND top = GetTopWindow(parent);
  return WindowOf(top ? top : parent);
}

int PlatWindowBringToFront(PLATHWND window, PLATHWND focus) {
  HWND target = Existing(window);
  if (!target) return 0;
  // Each is a request that the system may turn down: the foreground while another program
  // holds it, the focus for a window of another thread. The window's own program then gives
  // the focus on its activation; the window is shown either way. The show comes last: for
  // another program's window it is a message sent to that program, which answers it after the
  // activation it was told of first, so the window is in front when the call returns.
  SetForegroundWindow(target);
  SetFocus(focus ? HandleOf(focus) : target);
  ShowWindow(target, SW_SHOWNORMAL);
  return 1;
}
