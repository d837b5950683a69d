// The replaceable message box and its default: a window on a display, text on standard error
// without one.
#include "platform/PlatMessageBox.h"

#include <stdio.h>

#include "platform/PlatDialog.h"
#include "platform/PlatError.h"
#include "platform/PlatMessageBoxWindowInternal.h"

namespace {

int DefaultBox(const char *text, const char *caption, uint32_t style) {
  if (PlatDisplayAvailable()) {
    int answer = PlatMessageBoxWindow(text, caption, style);
    if (answer) return answer;
  } else {
    PlatSetLastError(ERROR_NOT_SUPPORTED);
  }
  // A box that could not be shown still leaves its text where someone may read it.
  fprintf(stderr, "%s\n%s\n", caption ? caption : "", text ? text : "");
  fflush(stderr);
  return 0;
}

PLATMESSAGEBOX g_box = DefaultBox;

}  // namespace

int PlatMessageBox(const char *text, const char *caption, uint32_t style) {
  return g_box(text, caption, style);
}

PLATMESSAGEBOX PlatSetMessageBox(PLATMESSAGEBOX box) {
  PLATMESSAGEBOX before = g_box;
  g_box = box ? box : DefaultBox;
  return before;
}
