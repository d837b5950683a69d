// The message box is the system's own, MessageBoxW with no owner window, its texts converted
// from UTF-8; the styles and answers of PlatMessageBox.h are the system's values, so they pass
// unchanged.
#include "platform/PlatError.h"
#include "platform/PlatMessageBox.h"
#include "platform/PlatMessageBoxWindowInternal.h"

#include "platform/win32/PlatWideInternal.h"

#include "platform/win32/PlatWindows.h"

static_assert(PLAT_MB_OKCANCEL == MB_OKCANCEL && PLAT_MB_YESNOCANCEL == MB_YESNOCANCEL &&
                  PLAT_MB_YESNO == MB_YESNO && PLAT_MB_ICONERROR == MB_ICONERROR &&
                  PLAT_MB_TASKMODAL == MB_TASKMODAL && PLAT_MB_SETFOREGROUND == MB_SETFOREGROUND &&
                  PLAT_MB_TOPMOST == MB_TOPMOST,
              "the message box's styles are the system's");
static_assert(PLAT_IDOK == IDOK && PLAT_IDCANCEL == IDCANCEL && PLAT_IDYES == IDYES &&
                  PLAT_IDNO == IDNO,
              "the message box's answers are the system's");

int PlatMessageBoxWindow(const char *text, const char *caption, uint32_t style) {
  // The same button sets as the box of the Linux build, so that a caller meets one contract.
  uint32_t buttons = style & PLAT_MB_TYPEMASK;
  if (buttons != PLAT_MB_OK && buttons != PLAT_MB_OKCANCEL && buttons != PLAT_MB_YESNOCANCEL &&
      buttons != PLAT_MB_YESNO) {
    PlatSetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The box's texts are the fatal report's and a caption: a little over 1 KiB at most. A box
  // that must be shown is never lost to its text: one that is not UTF-8 (or is longer) goes to
  // the ANSI box as it is.
  wchar_t wideText[2048], wideCaption[PLAT_WIDE_PATH_UNITS];
  const bool wide =
      PlatWideFromUtf8(text ? text : "", wideText, sizeof wideText / sizeof wideText[0]) &&
      PlatWideFromUtf8(caption ? caption : "", wideCaption, PLAT_WIDE_PATH_UNITS);
  SetLastError(ERROR_SUCCESS);  // so that a failure without a reason of its own is told apart
  int answer = wide ? MessageBoxW(nullptr, wideText, wideCaption, style)
                    : MessageBoxA(nullptr, text ? text : "", caption ? caption : "", style);
  // Without a desktop to show it on (a service, or Wine without a display) the box fails at
  // once, with the system's reason as the last error.
  if (answer != PLAT_IDOK && answer != PLAT_IDCANCEL && answer != PLAT_IDYES &&
      answer != PLAT_IDNO) {
    if (GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_NOT_SUPPORTED);
    return 0;
  }
  return answer;
}
