// Other programs' windows: finding a top-level window by its class, its newest popup and its
// top child, and bringing it to the front. The stager uses these to show the window of a copy
// of itself (or of the updater) that already runs, instead of a second. On Windows every call
// still fails with ERROR_CALL_NOT_IMPLEMENTED and finds no window. What follows is the Linux
// backend, over the X display.
//
// Each call opens its own connection to the display named by DISPLAY and closes it again, so
// nothing is kept between calls and no toolkit is needed. Without a display (DISPLAY unset, or
// the server unreachable) nothing is found and no message is shown; where a call fails it
// leaves ERROR_NOT_SUPPORTED. A window that does not exist when a call looks at it is 1400,
// ERROR_INVALID_WINDOW_HANDLE (declared with the dialogs, PlatDialog.h). X errors about windows
// that vanish later in the call are caught for the call's duration and ignored; the previous X
// error handler is restored after. That handler is process-wide, so these calls are made from
// one thread at a time; none takes a lock.
#pragma once
#include <stdint.h>

// An X window id; 0 is no window.
typedef uint32_t PLATHWND;

// The topmost top-level window whose WM_CLASS class (its second string) is exactly className,
// whatever its title or instance name and whether or not it is mapped. A top-level window is a
// child of the root window or, under a window manager, the client inside the manager's frame
// (one level down, when the root's child has no WM_CLASS). 0 when there is none (1400), or
// with ERROR_INVALID_PARAMETER for a null or empty className.
PLATHWND PlatWindowFindByClass(const char *className);

// The newest mapped popup of window: of the viewable windows whose WM_TRANSIENT_FOR is window,
// the topmost in stacking order. window itself when it has none; 0 (1400) when window does not
// exist.
PLATHWND PlatWindowLastActivePopup(PLATHWND window);

// The child of window at the top of its stacking order, or window itself when it has no
// children; 0 (1400) when window does not exist.
PLATHWND PlatWindowTopChild(PLATHWND window);

// Shows window normally (mapped, raised, de-iconified) and brings it to the front: through
// the window manager (a _NET_ACTIVE_WINDOW request) when one runs that supports it, else by
// raising it and giving the input focus to focus (window itself when focus is 0; a focus
// window that is gone is passed over). Returns 1, or 0 with 1400 when window does not exist.
int PlatWindowBringToFront(PLATHWND window, PLATHWND focus);
