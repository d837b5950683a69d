// A program for the message box window tests.
//   message_box_helper box BUTTONS CAPTION [TEXT]
//     shows the default message box with the fatal report's style (error icon, task modal,
//     foreground, topmost) and BUTTONS (ok, okcancel, yesnocancel, yesno), then prints
//     "answer N", and for a box that did not appear also the last error: "answer 0 error E".
//   message_box_helper close WINDOW
//     sends WINDOW (an X window id) the close request that a window manager sends when its
//     close box is pressed, since the test screen has no window manager to do it.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <X11/Xlib.h>

#include "platform/PlatError.h"
#include "platform/PlatMessageBox.h"

namespace {

const char kExample[] =
    "This application has encountered a critical error:\n\nNot enough memory...\r\n\n"
    "Program:\t/opt/x/stager\nFile:\tKFile\nLine:\t1514\n\n\n\n"
    "Press OK to terminate the application.";

int ShowBox(const char *buttons, const char *caption, const char *text) {
  struct {
    const char *name;
    uint32_t style;
  } const sets[] = {
      {"ok", PLAT_MB_OK},
      {"okcancel", PLAT_MB_OKCANCEL},
      {"yesnocancel", PLAT_MB_YESNOCANCEL},
      {"yesno", PLAT_MB_YESNO},
  };
  for (const auto &set : sets) {
    if (strcmp(set.name, buttons) != 0) continue;
    uint32_t style = set.style | PLAT_MB_ICONERROR | PLAT_MB_TASKMODAL | PLAT_MB_SETFOREGROUND |
                     PLAT_MB_TOPMOST;
    int answer = PlatMessageBox(text, caption, style);
    if (answer) {
      printf("answer %d\n", answer);
    } else {
      printf("answer 0 error %u\n", PlatGetLastError());
    }
    return 0;
  }
  fprintf(stderr, "unknown buttons %s\n", buttons);
  return 2;
}

int SendCloseRequest(const char *window) {
  Display *display = XOpenDisplay(nullptr);
  if (!display) {
    fprintf(stderr, "no display\n");
    return 2;
  }
  XEvent event;
  memset(&event, 0, sizeof event);
  event.xclient.type = ClientMessage;
  event.xclient.window = (Window)strtoul(window, nullptr, 0);
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
  event.xclient.data.l[1] = CurrentTime;
  Status sent = XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
  XSync(display, False);
  XCloseDisplay(display);
  return sent ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc >= 4 && strcmp(argv[1], "box") == 0) {
    return ShowBox(argv[2], argv[3], argc > 4 ? argv[4] : kExample);
  }
  if (argc == 3 && strcmp(argv[1], "close") == 0) return SendCloseRequest(argv[2]);
  fprintf(stderr, "usage: %s box BUTTONS CAPTION [TEXT] | close WINDOW\n", argv[0]);
  return 2;
}
