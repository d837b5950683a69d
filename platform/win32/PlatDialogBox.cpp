// The dialog manager's screen side on Windows: a dialog on the screen is the system's own.
// PlatDialogBoxParam runs the module's template with DialogBoxParamW (so that the dialog and its
// controls are Unicode windows, whose texts hold any name) and a dialog procedure of
// its own that hands the caller's PLATDLGPROC the dialog's window as its PLATWINDOW. The
// procedure then works on the real window through the same operations as on a headless dialog
// (PlatDialog.cpp hands them on to PlatDialogSystem.cpp), and the system's dialog manager does
// the rest: the keyboard rules, the font, the placement, the modal loop.
//
// The procedure gets what the manager sends on Linux too: PLAT_WM_INITDIALOG with the caller's
// parameter, and PLAT_WM_COMMAND for a pressed button (the low word its id, the high word
// BN_CLICKED, lParam 0). The controls' notifications (an edit box's, for instance) and every
// other message stay the system's.
//
// The dialogs being run are kept innermost first, so that a procedure may run another dialog
// while one is open; a window is a running dialog from the WM_INITDIALOG it was handed until
// its DialogBoxParamW returns. Like the rest of the manager, this runs on the one thread that
// shows dialogs and takes no lock.
#include "platform/PlatDialog.h"
#include "platform/PlatError.h"
#include "platform/PlatResourceInternal.h"

#include "platform/win32/PlatDialogBoxInternal.h"
#include "platform/win32/PlatWideInternal.h"

static_assert(PLAT_WM_INITDIALOG == WM_INITDIALOG && PLAT_WM_COMMAND == WM_COMMAND &&
                  PLAT_BN_CLICKED == BN_CLICKED,
              "the procedure's messages are the system's");
static_assert(PLAT_WS_POPUP == WS_POPUP && PLAT_WS_CHILD == WS_CHILD &&
                  PLAT_WS_VISIBLE == WS_VISIBLE && PLAT_WS_DISABLED == WS_DISABLED &&
                  PLAT_WS_CAPTION == WS_CAPTION && PLAT_WS_TABSTOP == WS_TABSTOP &&
                  PLAT_DS_SETFONT == DS_SETFONT && PLAT_DS_CENTER == DS_CENTER &&
                  PLAT_BS_DEFPUSHBUTTON == BS_DEFPUSHBUTTON && PLAT_BS_GROUPBOX == BS_GROUPBOX &&
                  PLAT_ES_READONLY == ES_READONLY,
              "the templates' styles are the system's");

namespace {

struct DIALOGRUN {
  PLATDLGPROC proc;
  intptr_t param;
  HWND window;  // null until WM_INITDIALOG
  DIALOGRUN *outer;
};

DIALOGRUN *s_innermost = nullptr;

INT_PTR CALLBACK DialogProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    DIALOGRUN *run = reinterpret_cast<DIALOGRUN *>(lParam);
    run->window = window;
    SetWindowLongPtrW(window, DWLP_USER, reinterpret_cast<LONG_PTR>(run));
    return run->proc(PlatWindowFromSystem(window), PLAT_WM_INITDIALOG, 0, run->param);
  }
  // Messages that come before WM_INITDIALOG (WM_SETFONT) find no run yet.
  DIALOGRUN *run = reinterpret_cast<DIALOGRUN *>(GetWindowLongPtrW(window, DWLP_USER));
  if (run == nullptr || message != WM_COMMAND || HIWORD(wParam) != BN_CLICKED) return FALSE;
  return run->proc(PlatWindowFromSystem(window), PLAT_WM_COMMAND, LOWORD(wParam), 0) != 0;
}

}  // namespace

bool PlatDialogBoxIsRunning(HWND window) {
  if (window == nullptr) return false;
  for (const DIALOGRUN *run = s_innermost; run != nullptr; run = run->outer) {
    if (run->window == window) return IsWindow(window) != 0;
  }
  return false;
}

intptr_t PlatDialogBoxParam(PLATMODULE module, const char *name, PLATWINDOW owner,
                            PLATDLGPROC proc, intptr_t param) {
  if (proc == nullptr || owner != nullptr) {
    PlatSetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  // The system trusts a template as it reads it: one that the manager's own reading refuses
  // never reaches it. Static: the template is large for a stack frame.
  static PLATDIALOGTEMPLATE checked;
  if (!PlatDialogTemplateLoadSystem(module, name, &checked)) return -1;
  PLATRESOURCEKEY key;
  PlatResourceParseKey(name, &key);  // the load above has checked it
  HMODULE system = PlatSystemModule(module);

  // The template load above found the resource by this name, so it converts and fits.
  wchar_t wideName[PLAT_WIDE_PATH_UNITS];
  if (key.id == 0 && !PlatWideFromUtf8(key.name, wideName, PLAT_WIDE_PATH_UNITS)) return -1;

  DIALOGRUN run = {proc, param, nullptr, s_innermost};
  s_innermost = &run;
  SetLastError(ERROR_SUCCESS);
  INT_PTR result =
      DialogBoxParamW(system, key.id != 0 ? MAKEINTRESOURCEW(key.id) : wideName, nullptr,
                      DialogProcedure, reinterpret_cast<LPARAM>(&run));
  s_innermost = run.outer;
  // -1 is also a result that a procedure may end with; only a dialog that was never made has
  // failed. The system names its reason (Wine without a display: ERROR_INVALID_WINDOW_HANDLE),
  // or else the dialog could not be shown for want of a screen.
  if (result == -1 && run.window == nullptr && GetLastError() == ERROR_SUCCESS) {
    SetLastError(ERROR_NOT_SUPPORTED);
  }
  return result;
}
