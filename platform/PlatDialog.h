// Dialogs: a small dialog manager that runs a dialog template (a resource of the program, see
// docs/dialog-template.md) modally, with a dialog procedure in the caller's code.
//
// The manager keeps a model of the dialog (the window's rectangle, each control's kind, id,
// text, rectangle, visibility and enabled state, and the focus). On a Linux screen it mirrors the
// model in toolkit windows (platform/posix/fltk/); on Windows a dialog on the screen is the
// system's own dialog window (platform/win32/), which the same operations reach through the
// system's calls. Positions and sizes in the template are dialog units: a horizontal unit is a
// quarter of the dialog font's average character width, a vertical unit an eighth of its height.
// A dialog's rectangle is its window as the system places it: on Linux the client area (the
// window manager's frame and title bar lie outside it), on Windows the whole window with its
// frame and caption. Either way PlatWindowMove takes the rectangle that PlatWindowGetRect gives,
// so a procedure that measures the dialog and its controls and resizes it works on both.
//
// The keyboard follows the classic dialog rules: Esc sends the command IDCANCEL (2); Enter
// presses the push button that has the focus, or else sends the default button's id (IDOK
// when there is no default button); Tab and Shift+Tab move the focus between the visible,
// enabled controls with WS_TABSTOP; Space presses the focused push button. The window has no
// close box.
//
// A headless dialog runs the same model without a display, for tests: keys and clicks are sent
// by calls, and every state can be read back.
//
// Every function runs on the thread that runs the dialog; none takes a lock. Failures return 0
// (or null, or -1 where stated) and set the last error (PlatError.h).
#pragma once
#include <stdint.h>

#include "platform/PlatError.h"
#include "platform/PlatMessageBox.h"
#include "platform/PlatModule.h"

// A dialog or one of its controls; valid until the dialog is destroyed.
typedef struct PLATWINDOWREC *PLATWINDOW;

// An icon image loaded from the program's resources; owned by the layer, never freed.
typedef const struct PLATICONREC *PLATICON;

// Messages the procedure receives.
constexpr uint32_t PLAT_WM_INITDIALOG = 0x0110;  // wParam: 0; lParam: the creation parameter
constexpr uint32_t PLAT_WM_COMMAND = 0x0111;     // low word of wParam: the control id;
                                                 // high word: PLAT_BN_CLICKED; lParam: 0
constexpr uint16_t PLAT_BN_CLICKED = 0;

// The command ids PLAT_IDOK (1) and PLAT_IDCANCEL (2) come from PlatMessageBox.h.

// The low and high word of a message parameter.
inline uint16_t PlatLowWord(uintptr_t value) { return static_cast<uint16_t>(value & 0xFFFF); }
inline uint16_t PlatHighWord(uintptr_t value) {
  return static_cast<uint16_t>((value >> 16) & 0xFFFF);
}

// The dialog procedure: nonzero when it handled the message. For PLAT_WM_INITDIALOG, nonzero
// asks the manager to give the focus to the first control that can take it; zero means the
// procedure set the focus itself.
typedef intptr_t (*PLATDLGPROC)(PLATWINDOW dialog, uint32_t message, uintptr_t wParam,
                                intptr_t lParam);

// Window and control styles, with the values of the system the templates come from.
constexpr uint32_t PLAT_WS_POPUP = 0x80000000;
constexpr uint32_t PLAT_WS_CHILD = 0x40000000;
constexpr uint32_t PLAT_WS_VISIBLE = 0x10000000;
constexpr uint32_t PLAT_WS_DISABLED = 0x08000000;
constexpr uint32_t PLAT_WS_CAPTION = 0x00C00000;
constexpr uint32_t PLAT_WS_BORDER = 0x00800000;
constexpr uint32_t PLAT_WS_VSCROLL = 0x00200000;
constexpr uint32_t PLAT_WS_GROUP = 0x00020000;
constexpr uint32_t PLAT_WS_TABSTOP = 0x00010000;
constexpr uint32_t PLAT_DS_SETFONT = 0x00000040;
constexpr uint32_t PLAT_DS_MODALFRAME = 0x00000080;
constexpr uint32_t PLAT_DS_CENTER = 0x00000800;
constexpr uint32_t PLAT_BS_PUSHBUTTON = 0x00000000;
constexpr uint32_t PLAT_BS_DEFPUSHBUTTON = 0x00000001;
constexpr uint32_t PLAT_BS_GROUPBOX = 0x00000007;
constexpr uint32_t PLAT_BS_TYPEMASK = 0x0000000F;
constexpr uint32_t PLAT_ES_MULTILINE = 0x00000004;
constexpr uint32_t PLAT_ES_AUTOVSCROLL = 0x00000040;
constexpr uint32_t PLAT_ES_READONLY = 0x00000800;
constexpr uint32_t PLAT_SS_LEFT = 0x00000000;

// Control classes, by the atoms of the classic template.
constexpr uint16_t PLAT_CLASS_BUTTON = 0x0080;
constexpr uint16_t PLAT_CLASS_EDIT = 0x0081;
constexpr uint16_t PLAT_CLASS_STATIC = 0x0082;

// The id of a control that has none (statics, frames).
constexpr uint16_t PLAT_ID_NONE = 0xFFFF;

// The most controls a template may hold.
constexpr uint32_t PLAT_DIALOG_MAX_ITEMS = 64;

// One control of a template. Texts point into the template's bytes and are NUL-terminated.
struct PLATDIALOGITEMTEMPLATE {
  uint32_t style;
  uint16_t controlClass;  // PLAT_CLASS_*
  uint16_t id;
  int16_t x, y, cx, cy;   // dialog units, relative to the client area
  const char *text;
};

// A parsed template: the window, then its controls in template (and tab) order.
struct PLATDIALOGTEMPLATE {
  uint32_t style;
  int16_t x, y, cx, cy;   // dialog units
  uint16_t pointSize;     // the font's size in points
  const char *font;       // the font's name
  const char *caption;
  uint32_t itemCount;
  PLATDIALOGITEMTEMPLATE items[PLAT_DIALOG_MAX_ITEMS];
};

// A rectangle in screen pixels; right and bottom lie just outside it.
struct PLATRECT {
  int32_t left, top, right, bottom;
};

// The dialog font's metrics and the screen, in pixels.
struct PLATDIALOGMETRICS {
  int32_t charWidth;    // average character width (of "A".."Z" and "a".."z")
  int32_t charHeight;   // line height
  int32_t screenWidth;
  int32_t screenHeight;
};

// Parses template bytes (docs/dialog-template.md) into *dialog; the texts point into bytes,
// which must outlive *dialog. 0 with ERROR_INVALID_DATA (13) for a damaged template (a field
// that runs past the end, a text without its terminator, too many controls, an unknown class or
// a control kind the manager cannot show, a negative size, bytes left over after the last
// control), 87 for null arguments.
int PlatDialogTemplateParse(const void *bytes, uint32_t size, PLATDIALOGTEMPLATE *dialog);

// Finds dialog resource name (an id through PlatResourceId, or a name) of module and parses
// it. 0 with the resource lookup's codes or those of PlatDialogTemplateParse.
int PlatDialogTemplateLoad(PLATMODULE module, const char *name, PLATDIALOGTEMPLATE *dialog);

// Converts dialog units to pixels with the font's metrics: units * charWidth / 4 and
// units * charHeight / 8, rounded to the nearest pixel with halves away from zero. 0 with 87 for
// null metrics; -1 when the result does not fit in 32 bits.
int32_t PlatDialogUnitsToPixelsX(int32_t units, const PLATDIALOGMETRICS *metrics);
int32_t PlatDialogUnitsToPixelsY(int32_t units, const PLATDIALOGMETRICS *metrics);

// True when windows can be shown: DISPLAY or WAYLAND_DISPLAY is set and the display opens. The
// answer is found once per process.
int PlatDisplayAvailable(void);

// Runs dialog template name of module modally on the screen, with no owner (owner must be
// null), sending proc PLAT_WM_INITDIALOG with param first. Returns the result passed to
// PlatDialogEnd once the dialog is closed, or -1 when it cannot be shown: 87 for a null proc or
// an owner, then ERROR_NOT_SUPPORTED (50) without a display, then the codes of
// PlatDialogTemplateLoad. A dialog that the procedure ends while it initialises is never shown.
// On Windows the dialog is the system's (DialogBoxParamA over the module's own template, which
// a table set for a test does not stand in for): the template is checked first, and without a
// display the code is the system's (Wine: ERROR_INVALID_WINDOW_HANDLE); a procedure's controls
// and the dialog are not visible before PLAT_WM_INITDIALOG returns.
intptr_t PlatDialogBoxParam(PLATMODULE module, const char *name, PLATWINDOW owner,
                            PLATDLGPROC proc, intptr_t param);

// The operations a dialog procedure uses. A window argument that is null or no longer alive, a
// control handle where a dialog is needed or a dialog where a control is, fails with
// ERROR_INVALID_WINDOW_HANDLE (1400).

// The control with id, or null with ERROR_CONTROL_ID_NOT_FOUND (1421).
PLATWINDOW PlatDialogGetItem(PLATWINDOW dialog, int id);
// The control's id (0 for a dialog, 65535 for a control without one); 0 on failure.
int PlatWindowGetId(PLATWINDOW window);
// Sets the text of a control, or the caption of a dialog; a null text is empty. The layer keeps
// its own copy. An edit box shows CR LF line ends as line breaks.
int PlatWindowSetText(PLATWINDOW window, const char *text);
// Copies the text into buffer (size bytes with the terminator, cut to fit) and returns the
// length of what it copied; 0 for an empty text or a failure (87 for a null buffer or a size
// of 0).
uint32_t PlatWindowGetText(PLATWINDOW window, char *buffer, uint32_t size);
// Shows (nonzero) or hides a window; returns nonzero when it was visible before. A hidden
// control that has the focus loses it to the dialog (on Windows the system's dialog passes it on
// to a control that can take it, as it does whenever it is given the focus).
int PlatWindowShow(PLATWINDOW window, int show);
// Nonzero when the window is shown: a control only while its dialog is shown too.
int PlatWindowIsVisible(PLATWINDOW window);
// Enables (nonzero) or disables a window; returns nonzero when it was disabled before. A
// disabled control that has the focus loses it to the dialog (on Windows: and on to a control).
int PlatWindowEnable(PLATWINDOW window, int enable);
int PlatWindowIsEnabled(PLATWINDOW window);
// The window's rectangle in screen pixels: a dialog's as the system places it (see above: the
// client area on Linux, the whole window on Windows), a control's place on the screen. 87 for a
// null rect.
int PlatWindowGetRect(PLATWINDOW window, PLATRECT *rect);
// Moves a dialog's rectangle to x, y (screen) or a control to x, y (relative to its dialog's
// client area) with the given size, and repaints it when repaint is nonzero. 87 for a negative
// size.
int PlatWindowMove(PLATWINDOW window, int32_t x, int32_t y, int32_t width, int32_t height,
                   int repaint);
// Gives the focus to a visible, enabled control (a push button or an edit box; the dialog
// itself takes it away from every control, but on Windows passes it on to one); returns the
// control that had it (may be null). Null with ERROR_INVALID_PARAMETER for a control that
// cannot take it.
PLATWINDOW PlatWindowSetFocus(PLATWINDOW window);
// The control of dialog that has the focus, or null.
PLATWINDOW PlatDialogGetFocus(PLATWINDOW dialog);
// Loads icon resource name of module (an image resource, docs/dialog-template.md; on Windows a
// module's own icon is the system's icon group of that name, and the icon carries the system's
// handle too); null with the resource lookup's codes, or ERROR_INVALID_DATA for a damaged image.
// Loading the same resource again gives the same icon.
PLATICON PlatIconLoad(PLATMODULE module, const char *name);

// One picture of an icon: RGBA bytes, four a pixel, rows top to bottom, owned by the icon.
struct PLATICONIMAGE {
  uint32_t width;
  uint32_t height;
  const unsigned char *rgba;
};

// The index-th picture of icon (in resource order, largest first by convention). 0 with 87 for
// a null icon or image, ERROR_NO_MORE_ITEMS (259) past the last picture.
int PlatIconGetImage(PLATICON icon, uint32_t index, PLATICONIMAGE *image);
// Sets the icon of the dialog's window (its title bar and task list); null takes it away. A
// system dialog (Windows) takes it on its window class, and only an icon loaded from a module:
// one from a table set for a test fails with ERROR_INVALID_PARAMETER there.
int PlatWindowSetIcon(PLATWINDOW dialog, PLATICON icon);
// The dialog's icon, or null (also for a failure).
PLATICON PlatWindowGetIcon(PLATWINDOW dialog);
// Ends a modal dialog with result once the procedure returns.
int PlatDialogEnd(PLATWINDOW dialog, intptr_t result);

// Headless dialogs, for tests.

// Keys and modifiers for PlatDialogSendKey.
constexpr uint32_t PLAT_VK_TAB = 0x09;
constexpr uint32_t PLAT_VK_RETURN = 0x0D;
constexpr uint32_t PLAT_VK_ESCAPE = 0x1B;
constexpr uint32_t PLAT_VK_SPACE = 0x20;
constexpr uint32_t PLAT_VK_PRIOR = 0x21;  // Page Up
constexpr uint32_t PLAT_VK_NEXT = 0x22;   // Page Down
constexpr uint32_t PLAT_VK_END = 0x23;
constexpr uint32_t PLAT_VK_HOME = 0x24;
constexpr uint32_t PLAT_KEY_SHIFT = 0x01;
constexpr uint32_t PLAT_KEY_CONTROL = 0x02;

// Creates dialog template name of module in memory, with metrics (null: 6 x 13 pixels on a
// 1024 x 768 screen), and sends proc PLAT_WM_INITDIALOG with param. Null on failure, with the
// codes of PlatDialogTemplateLoad. Free it with PlatDialogDestroy.
PLATWINDOW PlatDialogCreateHeadless(PLATMODULE module, const char *name, PLATDLGPROC proc,
                                    intptr_t param, const PLATDIALOGMETRICS *metrics);
// Sends a key to the dialog as the keyboard would: the dialog rules above, then the focused
// control (an edit box scrolls with Page Up, Page Down, Ctrl+Home and Ctrl+End, and a read-only
// one ignores typing). Space and the keys from 0x25 to 0x7E without Ctrl are typed as the
// characters they code; an edit box that is not read-only appends them to its text (a headless
// box keeps its caret at the end). Returns nonzero when the key was used.
int PlatDialogSendKey(PLATWINDOW dialog, uint32_t key, uint32_t modifiers);
// A mouse click on a control: a visible, enabled push button takes the focus and is pressed;
// an edit box takes the focus. Returns nonzero when the click did something.
int PlatDialogClick(PLATWINDOW control);
// Sends PLAT_WM_COMMAND for id, as a pressed button would; returns the procedure's answer (0
// with 1400 for a bad dialog).
intptr_t PlatDialogSendCommand(PLATWINDOW dialog, int id);
// Nonzero once PlatDialogEnd was called; *result (may be null) receives its result.
int PlatDialogIsEnded(PLATWINDOW dialog, intptr_t *result);
// An edit box's line count (lines end with CR LF or LF; no wrapping in a headless dialog), the
// number of lines it shows, and the first line shown.
uint32_t PlatEditGetLineCount(PLATWINDOW edit);
uint32_t PlatEditGetVisibleLines(PLATWINDOW edit);
uint32_t PlatEditGetFirstVisibleLine(PLATWINDOW edit);
// Frees a headless dialog and its controls; every handle of it is dead afterwards. A null or
// dead handle is ignored.
void PlatDialogDestroy(PLATWINDOW dialog);
