// The operations of PlatDialog.h on the system's own dialog windows: a dialog that
// PlatDialogBoxParam runs, and the controls in it. The model (PlatDialog.cpp) hands every
// handle that is none of its records here. Each operation keeps the contract that the model
// keeps for a headless dialog, over the system's calls:
//
//   controls         GetDlgItem, GetDlgCtrlID
//   texts            SetWindowTextW, GetWindowTextW, from and to UTF-8 (an edit box shows CR LF
//                    as line breaks; a text read back is cut only between characters)
//   shown, enabled   ShowWindow, IsWindowVisible, EnableWindow, IsWindowEnabled
//   place and size   GetWindowRect, SetWindowPos: a dialog's rectangle is its whole window on the
//                    screen, frame and caption included; a control's is its place on the screen
//                    and moves relative to the dialog's client area, as SetWindowPos takes it
//   focus            SetFocus, GetFocus
//   icon             the dialog class's icon (SetClassLongPtrA, GCLP_HICON): only an icon that
//                    PlatIconLoad made from a module, which has the system's handle
//   end              EndDialog
//
// The focus follows the system's dialogs, which never keep it themselves: a dialog given the
// focus passes it on to the control that had it last, or else to its first tab stop. So a
// control that loses the focus by being hidden or disabled leaves it to the dialog and thereby
// to another control (a disabled one would otherwise leave it to no window at all), and the
// dialog given the focus hands it on. Only a visible, enabled push button or edit box takes the
// focus, as in the model.
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "platform/PlatDialog.h"
#include "platform/PlatError.h"

#include "platform/win32/PlatDialogBoxInternal.h"
#include "platform/win32/PlatWideInternal.h"

namespace {

HWND RunningDialog(PLATWINDOW window) {
  HWND handle = PlatSystemWindow(window);
  if (!PlatDialogBoxIsRunning(handle)) {
    PlatSetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  return handle;
}

bool IsControlOf(HWND dialog, HWND window) {
  return window != nullptr && IsWindow(window) &&
         (GetWindowLongA(window, GWL_STYLE) & WS_CHILD) != 0 && GetParent(window) == dialog;
}

bool IsControl(HWND window) {
  return window != nullptr && IsWindow(window) &&
         (GetWindowLongA(window, GWL_STYLE) & WS_CHILD) != 0 &&
         PlatDialogBoxIsRunning(GetParent(window));
}

// A running dialog or a control of one; *dialog (may be null) receives the dialog.
HWND AnyWindow(PLATWINDOW window, HWND *dialog = nullptr) {
  HWND handle = PlatSystemWindow(window);
  HWND owner = nullptr;
  if (PlatDialogBoxIsRunning(handle)) {
    owner = handle;
  } else if (IsControl(handle)) {
    owner = GetParent(handle);
  } else {
    PlatSetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if (dialog != nullptr) *dialog = owner;
  return handle;
}

// The control of dialog that has the focus, or null.
HWND FocusIn(HWND dialog) {
  HWND focus = GetFocus();
  return IsControlOf(dialog, focus) ? focus : nullptr;
}

bool IsClass(HWND window, const char *name) {
  char found[16];
  return GetClassNameA(window, found, sizeof found) > 0 && lstrcmpiA(found, name) == 0;
}

bool CanTakeFocus(HWND control) {
  LONG style = GetWindowLongA(control, GWL_STYLE);
  // The control's own flag: during WM_INITDIALOG the dialog itself is not shown yet.
  if ((style & WS_VISIBLE) == 0 || !IsWindowEnabled(control)) return false;
  if (IsClass(control, "Edit")) return true;
  LONG type = style & BS_TYPEMASK;
  return IsClass(control, "Button") && (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON);
}

PLATWINDOW SystemGetItem(PLATWINDOW dialog, int id) {
  HWND handle = RunningDialog(dialog);
  if (handle == nullptr) return nullptr;
  HWND control = GetDlgItem(handle, id);
  if (control == nullptr) {
    PlatSetLastError(ERROR_CONTROL_ID_NOT_FOUND);
    return nullptr;
  }
  return PlatWindowFromSystem(control);
}

int SystemGetId(PLATWINDOW window) {
  HWND dialog;
  HWND handle = AnyWindow(window, &dialog);
  if (handle == nullptr || handle == dialog) return 0;
  return GetDlgCtrlID(handle);
}

int SystemSetText(PLATWINDOW window, const char *text) {
  HWND handle = AnyWindow(window);
  if (handle == nullptr) return 0;
  if (text == nullptr) text = "";
  // A UTF-8 text takes no more units than it has bytes. One that is not UTF-8 (a name of the
  // ANSI code page, say) is shown as the ANSI call shows it rather than not at all.
  const size_t length = strlen(text);
  wchar_t *wide = static_cast<wchar_t *>(malloc((length + 1) * sizeof(wchar_t)));
  if (wide == nullptr) {
    PlatSetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  BOOL set = length < INT_MAX && PlatWideFromUtf8(text, wide, (uint32_t)length + 1)
                 ? SetWindowTextW(handle, wide)
                 : SetWindowTextA(handle, text);
  free(wide);
  return set ? 1 : 0;
}

uint32_t SystemGetText(PLATWINDOW window, char *buffer, uint32_t size) {
  if (buffer != nullptr && size > 0) buffer[0] = 0;
  if (buffer == nullptr || size == 0) {
    PlatSetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  HWND handle = AnyWindow(window);
  if (handle == nullptr) return 0;
  // Read whole, then cut to the caller's room between characters.
  const int units = GetWindowTextLengthW(handle);
  if (units <= 0) return 0;
  wchar_t *wide = static_cast<wchar_t *>(malloc(((size_t)units + 1) * sizeof(wchar_t)));
  if (wide == nullptr) {
    PlatSetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  const int copied = GetWindowTextW(handle, wide, units + 1);
  const uint32_t stored = copied > 0 ? PlatUtf8FromWideCut(wide, copied, buffer, size) : 0;
  free(wide);
  return stored;
}

int SystemShow(PLATWINDOW window, int show) {
  HWND dialog;
  HWND handle = AnyWindow(window, &dialog);
  if (handle == nullptr) return 0;
  bool hadFocus = handle != dialog && GetFocus() == handle;
  int before = ShowWindow(handle, show ? SW_SHOW : SW_HIDE) ? 1 : 0;
  if (!show && hadFocus) SetFocus(dialog);
  return before;
}

int SystemIsVisible(PLATWINDOW window) {
  HWND handle = AnyWindow(window);
  return handle != nullptr && IsWindowVisible(handle) ? 1 : 0;
}

int SystemEnable(PLATWINDOW window, int enable) {
  HWND dialog;
  HWND handle = AnyWindow(window, &dialog);
  if (handle == nullptr) return 0;
  bool hadFocus = handle != dialog && GetFocus() == handle;
  int wasDisabled = EnableWindow(handle, enable ? TRUE : FALSE) ? 1 : 0;
  if (!enable && hadFocus) SetFocus(dialog);
  return wasDisabled;
}

int SystemIsEnabled(PLATWINDOW window) {
  HWND handle = AnyWindow(window);
  return handle != nullptr && IsWindowEnabled(handle) ? 1 : 0;
}

int SystemGetRect(PLATWINDOW window, PLATRECT *rect) {
  if (rect != nullptr) memset(rect, 0, sizeof *rect);
  if (rect == nullptr) {
    PlatSetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  HWND handle = AnyWindow(window);
  RECT found;
  if (handle == nullptr || !GetWindowRect(handle, &found)) return 0;
  *rect = {found.left, found.top, found.right, found.bottom};
  return 1;
}

int SystemMove(PLATWINDOW window, int32_t x, int32_t y, int32_t width, int32_t height,
               int repaint) {
  HWND handle = AnyWindow(window);
  if (handle == nullptr) return 0;
  if (width < 0 || height < 0 || static_cast<int64_t>(x) + width > INT32_MAX ||
      static_cast<int64_t>(y) + height > INT32_MAX) {
    PlatSetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  UINT flags = SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW);
  return SetWindowPos(handle, nullptr, x, y, width, height, flags) ? 1 : 0;
}

PLATWINDOW SystemSetFocus(PLATWINDOW window) {
  HWND dialog;
  HWND handle = AnyWindow(window, &dialog);
  if (handle == nullptr) return nullptr;
  if (handle != dialog && !CanTakeFocus(handle)) {
    PlatSetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HWND before = FocusIn(dialog);
  SetFocus(handle);
  return PlatWindowFromSystem(before);
}

PLATWINDOW SystemGetFocus(PLATWINDOW dialog) {
  HWND handle = RunningDialog(dialog);
  return handle != nullptr ? PlatWindowFromSystem(FocusIn(handle)) : nullptr;
}

int SystemSetIcon(PLATWINDOW dialog, PLATICON icon) {
  HWND handle = RunningDialog(dialog);
  if (handle == nullptr) return 0;
  if (icon != nullptr && icon->system == nullptr) {
    PlatSetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The class's old icon may be none, which is also how the call reports a failure.
  SetLastError(ERROR_SUCCESS);
  LONG_PTR handleValue = reinterpret_cast<LONG_PTR>(icon != nullptr ? icon->system : nullptr);
  if (SetClassLongPtrA(handle, GCLP_HICON, handleValue) == 0 && GetLastError() != ERROR_SUCCESS) {
    return 0;
  }
  return 1;
}

PLATICON SystemGetIcon(PLATWINDOW dialog) {
  HWND handle = RunningDialog(dialog);
  if (handle == nullptr) return nullptr;
  return PlatIconFromSystem(reinterpret_cast<HICON>(GetClassLongPtrA(handle, GCLP_HICON)));
}

int SystemEnd(PLATWINDOW dialog, intptr_t result) {
  HWND handle = RunningDialog(dialog);
  if (handle == nullptr) return 0;
  return EndDialog(handle, result) ? 1 : 0;
}

const PLATDIALOGSYSTEM kSystem = {
    SystemGetItem, SystemGetId,     SystemSetText,   SystemGetText, SystemShow,
    SystemIsVisible, SystemEnable,  SystemIsEnabled, SystemGetRect, SystemMove,
    SystemSetFocus, SystemGetFocus, SystemSetIcon,   SystemGetIcon, SystemEnd,
};

}  // namespace

const PLATDIALOGSYSTEM *PlatDialogSystem(void) {
  return &kSystem;
}
