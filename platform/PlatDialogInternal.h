// The dialog manager's records, shared by the model (PlatDialog.cpp) and the screen sides: on
// Linux the toolkit's (fltk/PlatDialogFltk.cpp), which builds widgets from a record and fills a
// PLATDIALOGSCREEN through which the model mirrors each change it makes; on Windows the system's
// own dialog windows (win32/), which are no records at all and which the model's operations
// reach through a PLATDIALOGSYSTEM. Nothing here takes a lock: a dialog lives on one thread.
#pragma once
#include <stdint.h>

#include "platform/PlatDialog.h"

// The most images an icon resource may hold.
constexpr uint32_t PLAT_ICON_MAX_IMAGES = 8;

struct PLATICONREC {
  uint32_t imageCount;
  PLATICONIMAGE images[PLAT_ICON_MAX_IMAGES];  // the pixels point into the resource's bytes
                                               // (a system icon's: into copies of its own)
  const void *source;                          // the resource's bytes, which identify the icon
  uint32_t sourceSize;
  const void *system;                          // the system's icon handle (Windows), or null
  PLATICONREC *next;                           // the loaded icons, kept for the process's life
};

// The icon of an image resource's bytes in the layout of docs/dialog-template.md: the one kept
// for those bytes, its pictures read again, or a new one. Null with ERROR_INVALID_DATA for a
// damaged image, ERROR_NOT_ENOUGH_MEMORY. Defined in PlatIcon.cpp.
PLATICON PlatIconFromImage(const void *bytes, uint32_t size);

// The icon or dialog template name of module as an image or template resource in the layouts of
// docs/dialog-template.md (the resource table's form), with the codes of PlatIconLoad and
// PlatDialogTemplateLoad. Defined in PlatIcon.cpp and PlatDialogTemplate.cpp; the Windows
// backend takes them where a test's resource table stands in for the program's resources.
PLATICON PlatIconLoadImageResource(PLATMODULE module, const char *name);
int PlatDialogTemplateLoadResource(PLATMODULE module, const char *name,
                                   PLATDIALOGTEMPLATE *dialog);

// What the screen side does when the model changes; a headless dialog has none. Every function
// is called after the record holds its new state, and none may be null.
struct PLATDIALOGSCREEN {
  void (*textChanged)(PLATWINDOW window);     // a control's text or the dialog's caption
  void (*shownChanged)(PLATWINDOW window);    // visible
  void (*enabledChanged)(PLATWINDOW window);  // enabled
  void (*moved)(PLATWINDOW window, int repaint);
  void (*focusChanged)(PLATWINDOW dialog);    // the dialog's focus (null: the dialog itself)
  void (*iconChanged)(PLATWINDOW dialog);
  void (*scrolled)(PLATWINDOW edit);          // an edit box's first visible line
  // Reads the dialog's client-area origin from the real window, which the user may have moved.
  void (*readOrigin)(PLATWINDOW dialog, int32_t *left, int32_t *top);
};

// A dialog or one of its controls. A dialog's controls are one array in template order, so a
// handle is a control exactly when it points at an element of a live dialog's array.
struct PLATWINDOWREC {
  PLATWINDOWREC *dialog;  // the dialog (itself for a dialog)
  uint32_t style;
  uint16_t controlClass;  // PLAT_CLASS_*; 0 for a dialog
  uint16_t id;
  char *text;             // malloc'd, never null
  uint32_t textLength;
  PLATRECT rect;          // a dialog: screen pixels; a control: relative to the client area
  int visible;
  int enabled;
  uint32_t firstLine;     // an edit box's first visible line
  void *widget;           // the screen side's widget, or null

  // A dialog's own fields.
  PLATWINDOWREC *controls;
  uint32_t controlCount;
  PLATWINDOWREC *focus;
  int ended;
  intptr_t result;
  PLATDLGPROC proc;
  PLATICON icon;
  PLATDIALOGMETRICS metrics;
  const PLATDIALOGSCREEN *screen;
  void *screenData;
  PLATWINDOWREC *nextDialog;  // the live dialogs, which is how handles are checked
};

// The system's own dialog windows, for a backend whose dialogs on the screen are the system's
// windows rather than records of the model (Windows). Each operation of PlatDialog.h that a
// dialog procedure uses hands a window that is no live record of the model to the function of
// the same name here, which keeps the operation's contract (ERROR_INVALID_WINDOW_HANDLE for a
// handle that is no window of a running dialog either). None may be null.
struct PLATDIALOGSYSTEM {
  PLATWINDOW (*getItem)(PLATWINDOW dialog, int id);
  int (*getId)(PLATWINDOW window);
  int (*setText)(PLATWINDOW window, const char *text);
  uint32_t (*getText)(PLATWINDOW window, char *buffer, uint32_t size);
  int (*show)(PLATWINDOW window, int show);
  int (*isVisible)(PLATWINDOW window);
  int (*enable)(PLATWINDOW window, int enable);
  int (*isEnabled)(PLATWINDOW window);
  int (*getRect)(PLATWINDOW window, PLATRECT *rect);
  int (*move)(PLATWINDOW window, int32_t x, int32_t y, int32_t width, int32_t height,
              int repaint);
  PLATWINDOW (*setFocus)(PLATWINDOW window);
  PLATWINDOW (*getFocus)(PLATWINDOW dialog);
  int (*setIcon)(PLATWINDOW dialog, PLATICON icon);
  PLATICON (*getIcon)(PLATWINDOW dialog);
  int (*end)(PLATWINDOW dialog, intptr_t result);
};

// The backend's system windows, or null where every dialog is a record of the model (Linux).
// Defined in each backend's PlatDialogSystem.cpp.
const PLATDIALOGSYSTEM *PlatDialogSystem(void);

// The metrics of a headless dialog created without any.
constexpr PLATDIALOGMETRICS PLAT_DIALOG_DEFAULT_METRICS = {6, 13, 1024, 768};

// Builds the record of a parsed template with metrics (window and controls in pixels, centred for
// DS_CENTER) without sending anything to proc. Null with ERROR_NOT_ENOUGH_MEMORY. Free it with
// PlatDialogDestroy.
PLATWINDOW PlatDialogCreateModel(const PLATDIALOGTEMPLATE *dialogTemplate, PLATDLGPROC proc,
                                 const PLATDIALOGMETRICS *metrics);

// Sends PLAT_WM_INITDIALOG with param and, when the procedure answers nonzero, gives the focus
// to the first control that can take it from the keyboard.
void PlatDialogInitialize(PLATWINDOW dialog, intptr_t param);

// Connects a dialog to its screen side (null: headless again).
void PlatDialogAttachScreen(PLATWINDOW dialog, const PLATDIALOGSCREEN *screen, void *screenData);

// The dialog's keyboard rules alone (Esc, Enter, Tab and Shift+Tab, Space on a push button),
// without the focused control's own keys; nonzero when the key was used. The screen side leaves
// the other keys to its widgets.
int PlatDialogApplyDialogKey(PLATWINDOW dialog, uint32_t key, uint32_t modifiers);

// A push button pressed by the mouse: it takes the focus, then its command goes to the
// procedure. Nothing for a hidden or disabled button.
void PlatDialogPressButton(PLATWINDOW button);

// Records that the screen moved the focus to control (null: to the dialog) without mirroring
// it back. Ignored for a control that cannot hold the focus.
void PlatDialogNoteFocus(PLATWINDOW dialog, PLATWINDOW control);

// Records text that the user typed into an editable edit box on the screen, without mirroring
// it back; 0 with ERROR_NOT_ENOUGH_MEMORY (the old text stays).
int PlatDialogNoteText(PLATWINDOW control, const char *text);

// Whether a control is a push button (default or not), an edit box, or can take the focus.
int PlatDialogIsPushButton(const PLATWINDOWREC *control);
int PlatDialogIsEdit(const PLATWINDOWREC *control);
