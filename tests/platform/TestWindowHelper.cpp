// A program for the window search tests: it puts windows on the test's virtual screen and
// keeps them there until it is killed. It prints one line per window it made ("KIND ID", the
// id in decimal, as xdotool prints it) and then "ready", once the server has them all.
//   test_window_helper window CLASS TITLE [--instance NAME] [--children N] [--popups KINDS]
//                      [--raise-first-popup] [--framed]
//     a top-level window 200 x 150 at 0,0 with WM_CLASS (NAME, CLASS) and WM_NAME TITLE;
//     N child windows (each above the one before); for each letter of KINDS a popup
//     (WM_TRANSIENT_FOR the window), "m" mapped or "u" left unmapped, each above the one
//     before; --raise-first-popup then raises the first popup above the others; --framed puts
//     the window inside a plain parent without WM_CLASS, as a window manager's frame does.
//     Prints "window ID", "frame ID", "child ID" and "popup ID" lines.
//   test_window_helper manager [--stale]
//     stands in for a window manager: it announces _NET_ACTIVE_WINDOW through
//     _NET_SUPPORTED and a _NET_SUPPORTING_WM_CHECK window, takes the root's substructure
//     redirection, maps what asks to be mapped, and prints "check ID" (its check window), then
//     "activate ID SOURCE" for each activation request and "map ID" for each map request.
//     With --stale it only leaves the lists behind, as a manager that has gone does when its
//     check window's id has been taken by another window: the root names a window of the
//     helper's whose own _NET_SUPPORTING_WM_CHECK names the root, and nothing is redirected.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

int Usage(void) {
  fprintf(stderr,
          "usage: test_window_helper window CLASS TITLE [--instance NAME] [--children N]\n"
          "                          [--popups KINDS] [--raise-first-popup] [--framed]\n"
          "       test_window_helper manager [--stale]\n");
  return 2;
}

Window Plain(Display *display, Window parent, int width, int height) {
  int screen = DefaultScreen(display);
  return XCreateSimpleWindow(display, parent, 0, 0, (unsigned)width, (unsigned)height, 0,
                             BlackPixel(display, screen), WhitePixel(display, screen));
}

void Classify(Display *display, Window window, const char *instance, const char *className) {
  XClassHint hint;
  hint.res_name = const_cast<char *>(instance);
  hint.res_class = const_cast<char *>(className);
  XSetClassHint(display, window, &hint);
}

void Report(const char *kind, Window window) {
  printf("%s %lu\n", kind, (unsigned long)window);
}

[[noreturn]] void Ready(Display *display) {
  XSync(display, False);
  printf("ready\n");
  fflush(stdout);
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
  }
}

int ShowWindow(Display *display, int argc, char **argv) {
  if (argc < 4) return Usage();
  const char *className = argv[2];
  const char *title = argv[3];
  const char *instance = "kiln-helper";
  const char *popups = "";
  int children = 0;
  bool raiseFirstPopup = false, framed = false;
  for (int i = 4; i < argc; ++i) {
    if (strcmp(argv[i], "--instance") == 0 && i + 1 < argc) instance = argv[++i];
    else if (strcmp(argv[i], "--children") == 0 && i + 1 < argc) children = atoi(argv[++i]);
    else if (strcmp(argv[i], "--popups") == 0 && i + 1 < argc) popups = argv[++i];
    else if (strcmp(argv[i], "--raise-first-popup") == 0) raiseFirstPopup = true;
    else if (strcmp(argv[i], "--framed") == 0) framed = true;
    else return Usage();
  }
  Window root = DefaultRootWindow(display);
  Window frame = 0;
  if (framed) {
    frame = Plain(display, root, 200, 150);
    XStoreName(display, frame, "frame");
  }
  Window window = Plain(display, framed ? frame : root, 200, 150);
  Classify(display, window, instance, className);
  XStoreName(display, window, title);
  Report("window", window);
  if (framed) Report("frame", frame);
  for (int i = 0; i < children; ++i) {
    Window child = Plain(display, window, 100, 50);
    XMapWindow(display, child);
    Report("child", child);
  }
  XMapWindow(display, window);
  if (framed) XMapWindow(display, frame);

  Window first = 0;
  for (const char *kind = popups; *kind; ++kind) {
    // No WM_CLASS: a popup is known by its owner alone.
    Window popup = Plain(display, root, 120, 80);
    XStoreName(display, popup, "popup");
    XSetTransientForHint(display, popup, window);
    if (*kind == 'm') XMapWindow(display, popup);
    if (!first) first = popup;
    Report("popup", popup);
  }
  if (raiseFirstPopup && first) XRaiseWindow(display, first);
  Ready(display);
}

int StandInManager(Display *display, bool stale) {
  Window root = DefaultRootWindow(display);
  Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  Atom supported = XInternAtom(display, "_NET_SUPPORTED", False);
  Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  Window self = Plain(display, root, 1, 1);
  // A stale one names another window, as whatever now holds the id may well do.
  Window named = stale ? root : self;
  XChangeProperty(display, self, check, XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<unsigned char *>(&named), 1);
  XChangeProperty(display, root, check, XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<unsigned char *>(&self), 1);
  Atom list[] = {check, active};
  XChangeProperty(display, root, supported, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char *>(list), 2);
  if (stale) {
    Report("check", self);
    Ready(display);
  }
  XSelectInput(display, root, SubstructureRedirectMask | SubstructureNotifyMask);
  XSync(display, False);
  Report("check", self);
  printf("ready\n");
  fflush(stdout);
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == MapRequest) {
      XMapWindow(display, event.xmaprequest.window);
      Report("map", event.xmaprequest.window);
    } else if (event.type == ConfigureRequest) {
      XWindowChanges changes;
      changes.x = event.xconfigurerequest.x;
      changes.y = event.xconfigurerequest.y;
      changes.width = event.xconfigurerequest.width;
      changes.height = event.xconfigurerequest.height;
      changes.border_width = event.xconfigurerequest.border_width;
      changes.sibling = event.xconfigurerequest.above;
      changes.stack_mode = event.xconfigurerequest.detail;
      XConfigureWindow(display, event.xconfigurerequest.window,
                       (unsigned)event.xconfigurerequest.value_mask, &changes);
    } else if (event.type == ClientMessage && event.xclient.message_type == active) {
      printf("activate %lu %ld\n", (unsigned long)event.xclient.window, event.xclient.data.l[0]);
    }
    fflush(stdout);
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) return Usage();
  Display *display = XOpenDisplay(nullptr);
  if (!display) {
    fprintf(stderr, "test_window_helper: no display\n");
    return 1;
  }
  if (strcmp(argv[1], "window") == 0) return ShowWindow(display, argc, argv);
  if (strcmp(argv[1], "manager") == 0) {
    if (argc > 3 || (argc == 3 && strcmp(argv[2], "--stale") != 0)) return Usage();
    return StandInManager(display, argc == 3);
  }
  return Usage();
}
