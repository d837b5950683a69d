// Whether this process can show windows: the display is opened once, by us rather than by the
// toolkit, because the toolkit ends the process when its own attempt fails, and a run without a
// screen must go on (the dialog and the message box then write to standard error).
#include <stdlib.h>

#include <FL/Fl.H>
#include <FL/x.H>

#include "platform/PlatDialog.h"

namespace {

int OpenDisplay(void) {
  const char *x = getenv("DISPLAY");
  const char *wayland = getenv("WAYLAND_DISPLAY");
  if ((!x || !*x) && (!wayland || !*wayland)) return 0;
  // Under Wayland alone XOpenDisplay finds no server and the answer is "no display": the
  // toolkit speaks X11 only.
  Display *display = XOpenDisplay(nullptr);
  if (!display) return 0;
  fl_open_display(display);
  return 1;
}

}  // namespace

int PlatDisplayAvailable(void) {
  static const int available = OpenDisplay();  // the language makes the first call the only one
  return available;
}
