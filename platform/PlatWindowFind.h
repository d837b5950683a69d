// Other programs' windows: finding a top-level window by its class, its newest popup and its
// top child, and bringing it to the front. The stager uses these to show the window of a copy
// of itself (or of the updater) that already runs, instead of a second. A window that does not
// exist when a call looks at it is 1400, ERROR_INVALID_WINDOW_HANDLE (PlatError.h).
//
// Windows: the system's own windows (FindWindowA, GetLastActivePopup, GetTopWindow,
// SetForegroundWindow, SetFocus, ShowWindow), on the calling thread's desktop; a PLATHWND is
// the HWND itself, which is 32 bits wide in the 32-bit build. The calls keep no state; the
// system's window manager serves any thread.
//
// Linux: the X display. Each call opens its own connection to the display named by DISPLAY
// and closes it again, so nothing is kept between calls and no toolkit is needed. Without a
// display (DISPLAY unset, or the server unreachable) nothing is found and no message is shown;
// where a call fails it leaves ERROR_NOT_SUPPORTED. X errors about windows that vanish later
// in the call are caught for the call's duration and ignored; the previous X error handler is
// restored after. That handler is process-wide, so these calls are made from one thread at a
// time; none takes a lock.
#pragma once
#include <stdint.h>

// A window: an X window id on Linux, an HWND on Windows; 0 is no window.
typedef uint32_t PLATHWND;

// The topmost top-level window of class className, whatever its title and whether or not it
// is shown. 0 when there is none (1400), or with ERROR_INVALID_PARAMETER for a null or empty
// className.
//   Windows: FindWindowA; classes are compared blind to case, as the system registers them.
//   Linux: the WM_CLASS class (its second string) is exactly className, whatever the instance
//   name. A top-level window is a child of the root window or, under a window manager, the
//   client inside the manager's frame (one level down, when the root's child has no WM_CLASS).
PLATHWND PlatWindowFindByClass(const char *className);

// The newest popup of window, window itself when it has none; 0 (1400) when window does not
// exist.
//   Windows: the popup owned by window that was active last (GetLastActivePopup).
//   Linux: of the viewable windows whose WM_TRANSIENT_FOR is window, the topmost in stacking
//   order.
PLATHWND PlatWindowLastActivePopup(PLATHWND window);

// The child of window at the top of its stacking order (on Windows GetTopWindow: a new child
// goes below its siblings, so this is the first one made unless another was raised), or window
// itself when it has no children; 0 (1400) when window does not exist.
PLATHWND PlatWindowTopChild(PLATHWND window);

// Shows window normally and brings it to the front with the input focus on focus (window
// itself when focus is 0). Returns 1, or 0 with 1400 when window does not exist.
//   Windows: SetForegroundWindow(window), SetFocus(focus), then ShowWindow(SW_SHOWNORMAL),
//   which also restores a minimized window. Each is a request the system may turn down: the
//   foreground while another program holds it, and the focus for a window of another thread,
//   as another program's windows are; such a window then gets the focus its own program gives
//   it on its activation.
//   Linux: mapped, raised and de-iconified through the window manager (a _NET_ACTIVE_WINDOW
//   request) when one runs that supports it, else by raising it and giving the input focus to
//   focus (a focus window that is gone is passed over).
int PlatWindowBringToFront(PLATHWND window, PLATHWND focus);
