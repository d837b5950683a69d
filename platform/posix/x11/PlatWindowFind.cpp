// Other programs' windows over Xlib: a short-lived connection per call, the root's stacking
// order read with XQueryTree (bottom first), the ICCCM properties WM_CLASS and
// WM_TRANSIENT_FOR, and the EWMH request to activate a window when a window manager runs.
// Another program's windows can vanish at any moment; while a call runs, an error handler of
// ours swallows the X errors of its own connection (and passes every other connection's on to
// the handler it replaced), so a vanished window reads as missing instead of ending us.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <string.h>

#include "platform/PlatError.h"
#include "platform/PlatWindowFind.h"

namespace {


// The EWMH source indication of a normal application (a pager would be 2).
constexpr long kSourceApplication = 1;

// More atoms than any window manager lists in _NET_SUPPORTED.
constexpr long kSupportedAtomsMax = 4096;

Display *s_display = nullptr;
XErrorHandler s_previous = nullptr;

int CatchError(Display *display, XErrorEvent *error) {
  if (display == s_display) return 0;
  return s_previous ? s_previous(display, error) : 0;
}

// The connection of one call, with our error handler in place; null with ERROR_NOT_SUPPORTED
// when there is no display.
Display *Connect(void) {
  Display *display = XOpenDisplay(nullptr);
  if (!display) {
    PlatSetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  s_display = display;
  s_previous = XSetErrorHandler(CatchError);
  return display;
}

void Disconnect(Display *display) {
  // Errors of the last requests come in with the sync, while our handler still catches them.
  XSync(display, False);
  XSetErrorHandler(s_previous);
  s_previous = nullptr;
  s_display = nullptr;
  XCloseDisplay(display);
}

bool Attributes(Display *display, Window window, XWindowAttributes *attributes) {
  return window != 0 && XGetWindowAttributes(display, window, attributes) != 0;
}

// The children of window, bottom first; *children is freed with XFree (when not null).
bool Children(Display *display, Window window, Window **children, unsigned *count) {
  Window root = 0, parent = 0;
  *children = nullptr;
  *count = 0;
  if (!XQueryTree(display, window, &root, &parent, children, count)) return false;
  if (*count == 0 && *children) {
    XFree(*children);
    *children = nullptr;
  }
  return true;
}

bool HasClass(Display *display, Window window) {
  XClassHint hint = {nullptr, nullptr};
  if (!XGetClassHint(display, window, &hint)) return false;
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return true;
}

bool ClassIs(Display *display, Window window, const char *className) {
  XClassHint hint = {nullptr, nullptr};
  if (!XGetClassHint(display, window, &hint)) return false;
  bool same = hint.res_class && strcmp(hint.res_class, className) == 0;
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return same;
}

bool HasOwner(Display *display, Window window) {
  Window owner = 0;
  return XGetTransientForHint(display, window, &owner) != 0;
}

// The client behind a child of the root: the child itself when it is marked, else (a window
// manager's frame) the topmost of its own children that is; 0 when neither is.
Window ClientOf(Display *display, Window top, bool (*marked)(Display *, Window)) {
  if (marked(display, top)) return top;
  Window *inner = nullptr;
  unsigned count = 0;
  Window client = 0;
  if (Children(display, top, &inner, &count)) {
    for (unsigned i = count; i-- > 0 && !client;) {
      if (marked(display, inner[i])) client = inner[i];
    }
  }
  if (inner) XFree(inner);
  return client;
}

bool MarkedAsClient(Display *display, Window window) {
  return HasClass(display, window);
}

bool MarkedAsClientOrPopup(Display *display, Window window) {
  return HasClass(display, window) || HasOwner(display, window);
}

// Reads a 32-bit property of up to max items; *items is freed with XFree (when not null).
bool Property(Display *display, Window window, Atom name, Atom type, long max,
              unsigned long **items, unsigned long *count) {
  Atom actualType = 0;
  int actualFormat = 0;
  unsigned long after = 0;
  unsigned char *data = nullptr;
  *items = nullptr;
  *count = 0;
  if (XGetWindowProperty(display, window, name, 0, max, False, type, &actualType,
                         &actualFormat, count, &after, &data) != Success) {
    return false;
  }
  if (actualType != type || actualFormat != 32 || *count == 0) {
    if (data) XFree(data);
    *count = 0;
    return false;
  }
  // Xlib hands 32-bit items out as longs.
  *items = reinterpret_cast<unsigned long *>(data);
  return true;
}

// True when a window manager runs that activates windows on request. A manager that has gone
// leaves _NET_SUPPORTED behind on the root, so its check window must still name itself too;
// otherwise the request would go to nobody and the window would stay where it is.
bool ManagerActivates(Display *display, Window root) {
  Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
  Atom supported = XInternAtom(display, "_NET_SUPPORTED", True);
  Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", True);
  if (check == None || supported == None || active == None) return false;

  unsigned long *items = nullptr;
  unsigned long count = 0;
  if (!Property(display, root, check, XA_WINDOW, 1, &items, &count)) return false;
  Window manager = (Window)items[0];
  XFree(items);
  if (!Property(display, manager, check, XA_WINDOW, 1, &items, &count)) return false;
  bool alive = (Window)items[0] == manager;
  XFree(items);
  if (!alive) return false;

  if (!Property(display, root, supported, XA_ATOM, kSupportedAtomsMax, &items, &count)) {
    return false;
  }
  bool listed = false;
  for (unsigned long i = 0; i < count && !listed; ++i) listed = (Atom)items[i] == active;
  XFree(items);
  return listed;
}

}  // namespace

PLATHWND PlatWindowFindByClass(const char *className) {
  if (!className || !className[0]) {
    PlatSetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  Display *display = Connect();
  if (!display) return 0;
  Window *tops = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (Children(display, DefaultRootWindow(display), &tops, &count)) {
    for (unsigned i = count; i-- > 0 && !found;) {
      Window client = ClientOf(display, tops[i], MarkedAsClient);
      if (client && ClassIs(display, client, className)) found = client;
    }
  }
  if (tops) XFree(tops);
  Disconnect(display);
  if (!found) PlatSetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return (PLATHWND)found;
}

PLATHWND PlatWindowLastActivePopup(PLATHWND window) {
  Display *display = Connect();
  if (!display) return 0;
  XWindowAttributes attributes;
  if (!Attributes(display, window, &attributes)) {
    Disconnect(display);
    PlatSetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  Window *tops = nullptr;
  unsigned count = 0;
  Window popup = 0;
  if (Children(display, attributes.root, &tops, &count)) {
    for (unsigned i = count; i-- > 0 && !popup;) {
      Window client = ClientOf(display, tops[i], MarkedAsClientOrPopup);
      Window owner = 0;
      if (!client || client == window || !XGetTransientForHint(display, client, &owner) ||
          owner != window) {
        continue;
      }
      // Viewable takes in the frame and every other ancestor: a popup of an iconified owner
      // is not viewable either.
      XWindowAttributes shown;
      if (Attributes(display, client, &shown) && shown.map_state == IsViewable) popup = client;
    }
  }
  if (tops) XFree(tops);
  Disconnect(display);
  return (PLATHWND)(popup ? popup : window);
}

PLATHWND PlatWindowTopChild(PLATHWND window) {
  Display *display = Connect();
  if (!display) return 0;
  Window *children = nullptr;
  unsigned count = 0;
  bool exists = window != 0 && Children(display, window, &children, &count);
  Window top = count > 0 ? children[count - 1] : window;
  if (children) XFree(children);
  Disconnect(display);
  if (!exists) {
    PlatSetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return (PLATHWND)top;
}

int PlatWindowBringToFront(PLATHWND window, PLATHWND focus) {
  Display *display = Connect();
  if (!display) return 0;
  XWindowAttributes attributes;
  if (!Attributes(display, window, &attributes)) {
    Disconnect(display);
    PlatSetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (!focus) focus = window;
  // Mapping an iconified window asks its window manager for the normal state; without one it
  // simply maps it. Either way it also goes to the top of its siblings.
  XMapRaised(display, window);
  if (ManagerActivates(display, attributes.root)) {
    // The manager raises it and gives it the focus itself; setting the focus behind its back
    // would race with it.
    XEvent request;
    memset(&request, 0, sizeof request);
    request.xclient.type = ClientMessage;
    request.xclient.window = window;
    request.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    request.xclient.format = 32;
    request.xclient.data.l[0] = kSourceApplication;
    request.xclient.data.l[1] = CurrentTime;
    request.xclient.data.l[2] = 0;
    XSendEvent(display, attributes.root, False, SubstructureRedirectMask | SubstructureNotifyMask,
               &request);
  } else {
    // The focus may go only to a viewable window, so it follows the map in the same stream.
    XSetInputFocus(display, focus, RevertToParent, CurrentTime);
  }
  Disconnect(display);
  return 1;
}
