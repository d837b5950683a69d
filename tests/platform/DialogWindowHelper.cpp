// Runs a dialog on the screen for the window tests and reports on standard output what its
// procedure saw, one line at a time as it happens.
//
//   DialogWindowHelper test   the tests' own template (below, as dialog 100): prints
//                             "window L T R B" and "button L T R B" (control 11) at
//                             initialisation, then "command N" for every command, the window's
//                             rectangle again after command 11 and "typed TEXT" (the text of
//                             the editable box 14) after command 10; IDCANCEL ends it with 42
//   DialogWindowHelper 113    the program's error dialog with a log of 40 lines and the
//                             "&Hide Details <<" button hidden; IDOK and IDCANCEL end it with 0
//
// Once the dialog call returns it prints "result R" (R is -1 and the last error follows when
// the dialog could not be shown).
#include <stdio.h>
#include <string.h>

#include <string>

#include "platform/PlatDialog.h"
#include "platform/PlatResource.h"
#include "tests/support/DialogTemplateBytes.h"

namespace {

void PrintRect(const char *what, PLATWINDOW window) {
  PLATRECT rect = {0, 0, 0, 0};
  PlatWindowGetRect(window, &rect);
  printf("%s %d %d %d %d\n", what, rect.left, rect.top, rect.right, rect.bottom);
  fflush(stdout);
}

intptr_t TestProc(PLATWINDOW dialog, uint32_t message, uintptr_t wParam, intptr_t) {
  if (message == PLAT_WM_INITDIALOG) {
    PlatWindowSetText(PlatDialogGetItem(dialog, 12),
                      "The first line of the log\r\nthe second line\r\nand a third one\r\n");
    PlatWindowSetIcon(dialog, PlatIconLoad(nullptr, PlatResourceId(1)));
    PrintRect("window", dialog);
    PrintRect("button", PlatDialogGetItem(dialog, 11));
    return 1;
  }
  if (message != PLAT_WM_COMMAND) return 0;
  int id = PlatLowWord(wParam);
  printf("command %d\n", id);
  fflush(stdout);
  if (id == 11) PrintRect("window", dialog);
  if (id == 10) {
    char typed[256];
    PlatWindowGetText(PlatDialogGetItem(dialog, 14), typed, sizeof typed);
    printf("typed %s\n", typed);
    fflush(stdout);
  }
  if (id == PLAT_IDCANCEL) PlatDialogEnd(dialog, 42);
  return 1;
}

intptr_t ErrorDialogProc(PLATWINDOW dialog, uint32_t message, uintptr_t wParam, intptr_t) {
  if (message == PLAT_WM_INITDIALOG) {
    std::string log;
    for (int i = 1; i <= 40; ++i) {
      log += "Line " + std::to_string(i) + " of the run log, long enough to wrap at the edge of "
             "the box when the font is as wide as the dialog expects it to be\r\n";
    }
    PlatWindowSetText(PlatDialogGetItem(dialog, 1001), log.c_str());
    PlatWindowShow(PlatDialogGetItem(dialog, 1003), 0);
    PlatWindowSetIcon(dialog, PlatIconLoad(nullptr, PlatResourceId(1)));
    return 1;
  }
  if (message == PLAT_WM_COMMAND &&
      (PlatLowWord(wParam) == PLAT_IDOK || PlatLowWord(wParam) == PLAT_IDCANCEL)) {
    PlatDialogEnd(dialog, 0);
    return 1;
  }
  return 0;
}

// 200 x 120 units: multiples of 4 and 8, so that the window's pixel size gives the font's
// metrics exactly.
TESTDIALOG TestDialog() {
  TESTDIALOG dialog = {PLAT_WS_POPUP | PLAT_WS_CAPTION | PLAT_DS_MODALFRAME | PLAT_DS_SETFONT |
                           PLAT_DS_CENTER,
                       0, 0, 200, 120, 8, "MS Sans Serif", "Dialog Window Test", {}};
  dialog.items = {
      TestDefaultButton(10, 10, 98, 50, 14, "&Apply", PLAT_WS_GROUP | PLAT_WS_TABSTOP),
      TestButton(11, 70, 98, 60, 14, "&Press me"),
      TestButton(PLAT_IDCANCEL, 140, 98, 50, 14, "Cancel"),
      TestStatic(14, 18, 172, 16,
                 "Two lines of static text, wrapped at the right edge of the box, with @ and "
                 "&& drawn as themselves."),
      TestEdit(12, 14, 38, 172, 30),
      TestEdit(14, 14, 70, 172, 12, PLAT_WS_BORDER | PLAT_WS_TABSTOP),
      TestGroup(13, 7, 6, 186, 84, "Group &box"),
  };
  return dialog;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2 || (strcmp(argv[1], "test") != 0 && strcmp(argv[1], "113") != 0)) {
    fprintf(stderr, "usage: %s test|113\n", argv[0]);
    return 2;
  }
  intptr_t result;
  if (strcmp(argv[1], "test") == 0) {
    TestResources resources;
    resources.Add(PLAT_RT_DIALOG, 100, TestDialogBytes(TestDialog()));
    resources.Add(PLAT_RT_ICON, 1, TestIconBytes({32, 16}));
    resources.Install();
    result = PlatDialogBoxParam(nullptr, PlatResourceId(100), nullptr, TestProc, 0);
  } else {
    result = PlatDialogBoxParam(PlatModuleSelf(), PlatResourceId(113), nullptr, ErrorDialogProc,
                                0);
  }
  if (result == -1) {
    printf("result -1 %u\n", PlatGetLastError());
  } else {
    printf("result %ld\n", static_cast<long>(result));
  }
  return 0;
}
