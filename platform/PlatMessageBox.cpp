// The replaceable message box and its text-only default.
#include "platform/PlatMessageBox.h"

#include <stdio.h>

namespace {

int TextBox(const char *text, const char *caption, uint32_t) {
  fprintf(stderr, "%s\n%s\n", caption ? caption : "", text ? text : "");
  fflush(stderr);
  return 0;
}

PLATMESSAGEBOX g_box = TextBox;

}  // namespace

int PlatMessageBox(const char *text, const char *caption, uint32_t style) {
  return g_box(text, caption, style);
}

PLATMESSAGEBOX PlatSetMessageBox(PLATMESSAGEBOX box) {
  PLATMESSAGEBOX before = g_box;
  g_box = box ? box : TextBox;
  return before;
}
