// The dialog manager's model: a dialog record and its controls made from a parsed template, the
// operations a dialog procedure calls, the keyboard rules, and the headless dialogs the tests
// drive. The Linux screen side (fltk/PlatDialogFltk.cpp) builds widgets from the same records and
// receives every change through the dialog's PLATDIALOGSCREEN, so that a procedure behaves the
// same with and without a display. On Windows a dialog on the screen is the system's own window:
// an operation given a handle that is no live record hands it to the backend's PLATDIALOGSYSTEM,
// so that one procedure drives a headless dialog and a real one alike.
#include <stdlib.h>
#include <string.h>

#include "platform/PlatDialogInternal.h"
#include "platform/PlatError.h"

namespace {

// The live dialogs. A handle is checked against them before it is followed, so that a handle of
// a destroyed dialog fails with 1400 instead of reading freed memory.
PLATWINDOWREC *s_dialogs = nullptr;

// A WS_BORDER edit box loses a pixel on each side to its frame.
constexpr int32_t kEditBorderHeight = 2;

// Works on the addresses as integers and never follows window, which may be a stale or foreign
// pointer. With records of S bytes and three controls, offsets 0, S and 2S match, while S + 1
// (inside a record) and 3S (past the end) do not.
bool IsControlOf(const PLATWINDOWREC *dialog, PLATWINDOW window) {
  if (dialog->controlCount == 0) return false;
  uintptr_t base = reinterpret_cast<uintptr_t>(dialog->controls);
  uintptr_t at = reinterpret_cast<uintptr_t>(window);
  if (at < base) return false;
  uintptr_t offset = at - base;
  return offset % sizeof(PLATWINDOWREC) == 0 &&
         offset / sizeof(PLATWINDOWREC) < dialog->controlCount;
}

// Finds the live record behind a handle by comparing addresses across every live dialog and its
// control array. It sets no last error; the wrappers below do that, so SystemFor can probe a
// handle without side effects.
PLATWINDOWREC *Lookup(PLATWINDOW window) {
  if (window == nullptr) return nullptr;
  for (PLATWINDOWREC *dialog = s_dialogs; dialog != nullptr; dialog = dialog->nextDialog) {
    if (window == dialog || IsControlOf(dialog, window)) return window;
  }
  return nullptr;
}

// The backend's system windows for a handle that is no live record (none for a null handle,
// which stays the model's to refuse). The live records are looked through first, so that the
// handles of a headless dialog are always the model's.
const PLATDIALOGSYSTEM *SystemFor(PLATWINDOW window) {
  if (window == nullptr || Lookup(window) != nullptr) return nullptr;
  return PlatDialogSystem();
}

// Accepts a dialog or a control. The public operations call it after SystemFor has returned null,
// so a failure here means a null handle, or a dead one with no system backend to take it.
PLATWINDOWREC *AnyWindow(PLATWINDOW window) {
  PLATWINDOWREC *found = Lookup(window);
  if (found == nullptr) PlatSetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return found;
}

// A dialog record's dialog field points to itself and a control's points to its owner; that
// comparison is how the two kinds are told apart throughout.
PLATWINDOWREC *DialogOf(PLATWINDOW window) {
  PLATWINDOWREC *found = Lookup(window);
  if (found == nullptr || found->dialog != found) {
    PlatSetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  return found;
}

PLATWINDOWREC *ControlOf(PLATWINDOW window) {
  PLATWINDOWREC *found = Lookup(window);
  if (found == nullptr || found->dialog == found) {
    PlatSetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  return found;
}

PLATWINDOWREC *EditOf(PLATWINDOW window) {
  PLATWINDOWREC *found = Lookup(window);
  if (found == nullptr || !PlatDialogIsEdit(found)) {
    PlatSetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  return found;
}

// Works for dialogs and controls alike, because a dialog is its own owner. The screen is kept on
// the dialog record only; null means that nothing mirrors the model.
const PLATDIALOGSCREEN *ScreenOf(const PLATWINDOWREC *window) {
  return window->dialog->screen;
}

// Tests the control's own flags and not the dialog's. Statics and group boxes fail the last
// condition whatever their state.
bool CanTakeFocus(const PLATWINDOWREC *control) {
  return control->dialog != control && control->visible && control->enabled &&
         (PlatDialogIsPushButton(control) || PlatDialogIsEdit(control));
}

// Narrower than CanTakeFocus: a control without the tab stop style is skipped by Tab and by the
// initial focus, but a click or PlatWindowSetFocus can still give it the focus.
bool IsTabStop(const PLATWINDOWREC *control) {
  return CanTakeFocus(control) && (control->style & PLAT_WS_TABSTOP) != 0;
}

// A null control means that no control has the focus. The screen hears of real changes only, since
// setting the same focus again returns early.
void MoveFocus(PLATWINDOWREC *dialog, PLATWINDOWREC *control) {
  if (dialog->focus == control) return;
  dialog->focus = control;
  if (dialog->screen != nullptr) dialog->screen->focusChanged(dialog);
}

// Replaces a window's text with a copy of text; the old text stays when there is no memory.
bool StoreText(PLATWINDOWREC *window, const char *text) {
  if (text == nullptr) text = "";
  size_t length = strlen(text);
  // Keeps both the length and the length with its terminator within 32 bits, as textLength is a
  // uint32_t.
  if (length > UINT32_MAX - 1) {
    PlatSetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  char *copy = static_cast<char *>(malloc(length + 1));
  if (copy == nullptr) {
    PlatSetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  memcpy(copy, text, length + 1);
  // Freed only after the copy is made, so text may point into the window's own current text.
  free(window->text);
  window->text = copy;
  window->textLength = static_cast<uint32_t>(length);
  return true;
}

// Counts line feeds only, so CR LF is one break. An empty text has one line, and "a\r\nb\r\n" has
// three, the last of them empty.
uint32_t LineCount(const PLATWINDOWREC *edit) {
  uint32_t lines = 1;
  for (uint32_t i = 0; i < edit->textLength; ++i) {
    if (edit->text[i] == '\n') ++lines;
  }
  return lines;
}

// Counts whole lines only. With a line height of 13, a bordered box 54 pixels high shows (54 - 2)
// / 13 = 4 lines, and one of 53 pixels shows 3. A box too low for a line gives 0.
uint32_t VisibleLines(const PLATWINDOWREC *edit) {
  int64_t height = static_cast<int64_t>(edit->rect.bottom) - edit->rect.top;
  if (edit->style & PLAT_WS_BORDER) height -= kEditBorderHeight;
  int32_t lineHeight = edit->dialog->metrics.charHeight;
  if (height <= 0 || lineHeight <= 0) return 0;
  return static_cast<uint32_t>(height / lineHeight);
}

// The largest first line that still fills the box: 10 lines with 4 visible give 6. A text that
// fits entirely gives 0, so it cannot scroll.
uint32_t LastFirstLine(const PLATWINDOWREC *edit) {
  uint32_t lines = LineCount(edit), visible = VisibleLines(edit);
  return lines > visible ? lines - visible : 0;
}

void ScrollTo(PLATWINDOWREC *edit, int64_t line) {
  int64_t last = LastFirstLine(edit);
  if (line > last) line = last;
  if (line < 0) line = 0;
  edit->firstLine = static_cast<uint32_t>(line);
}

void MirrorScroll(PLATWINDOWREC *edit) {
  const PLATDIALOGSCREEN *screen = ScreenOf(edit);
  if (screen != nullptr) screen->scrolled(edit);
}

// The button type is a number in the low four bits, not a set of flags, so it is masked and
// compared whole: a group box (7) also has the bit of PLAT_BS_DEFPUSHBUTTON (1) set. The first
// match in template order wins, and its enabled state is left to PressId.
const PLATWINDOWREC *DefaultButton(const PLATWINDOWREC *dialog) {
  for (uint32_t i = 0; i < dialog->controlCount; ++i) {
    const PLATWINDOWREC *control = &dialog->controls[i];
    if (control->controlClass == PLAT_CLASS_BUTTON &&
        (control->style & PLAT_BS_TYPEMASK) == PLAT_BS_DEFPUSHBUTTON) {
      return control;
    }
  }
  return nullptr;
}

// Sends the command of id, unless the control that carries it is disabled: a key must not
// press a button that the mouse could not.
int PressId(PLATWINDOWREC *dialog, int id) {
  // Only the first control with the id decides. When no control carries it, the loop falls through
  // and the command is still sent, so Esc works in a dialog without a Cancel button.
  for (uint32_t i = 0; i < dialog->controlCount; ++i) {
    const PLATWINDOWREC *control = &dialog->controls[i];
    if (static_cast<int>(control->id) == id) {
      if (!control->enabled) return 0;
      break;
    }
  }
  // The key counts as used whatever the procedure answers.
  PlatDialogSendCommand(dialog, id);
  return 1;
}

int MoveTab(PLATWINDOWREC *dialog, bool backward) {
  int64_t count = dialog->controlCount;
  // Also keeps the modulo below from dividing by zero.
  if (count == 0) return 0;
  // Without a focus, Tab starts before the first control and Shift+Tab after the last.
  int64_t start = dialog->focus != nullptr ? dialog->focus - dialog->controls
                                           : (backward ? count : -1);
  // Runs up to count inclusive, so the last step comes back to the starting control; when that is
  // the only tab stop, the key still counts as used and the focus stays.
  for (int64_t step = 1; step <= count; ++step) {
    // The second modulo turns a negative remainder into a valid index. With 5 controls and the
    // focus on 1, the second step backward gives -1 % 5 = -1, then (-1 + 5) % 5 = 4. Without a
    // focus, the first step gives 0 forward and 4 backward.
    int64_t index = ((start + (backward ? -step : step)) % count + count) % count;
    PLATWINDOWREC *control = &dialog->controls[index];
    if (IsTabStop(control)) {
      MoveFocus(dialog, control);
      return 1;
    }
  }
  return 0;
}

// The codes 0x21 to 0x24 are left out because here they mean Page Up, Page Down, End and Home, not
// characters.
bool IsTyped(uint32_t key, uint32_t modifiers) {
  return (modifiers & PLAT_KEY_CONTROL) == 0 &&
         (key == PLAT_VK_SPACE || (key >= 0x25 && key <= 0x7E));
}

// Gets the keys that the dialog rules did not use. Scrolling comes before the read-only test, so a
// read-only box still scrolls; the return value says whether the key was used.
int EditKey(PLATWINDOWREC *edit, uint32_t key, uint32_t modifiers) {
  int64_t page = VisibleLines(edit);
  // A box too low to show a whole line still moves by one line per page key.
  if (page < 1) page = 1;
  bool control = (modifiers & PLAT_KEY_CONTROL) != 0;
  switch (key) {
    case PLAT_VK_PRIOR:
      ScrollTo(edit, static_cast<int64_t>(edit->firstLine) - page);
      MirrorScroll(edit);
      return 1;
    case PLAT_VK_NEXT:
      ScrollTo(edit, static_cast<int64_t>(edit->firstLine) + page);
      MirrorScroll(edit);
      return 1;
    case PLAT_VK_HOME:
    case PLAT_VK_END:
      if (!control) return 0;
      ScrollTo(edit, key == PLAT_VK_HOME ? 0 : LastFirstLine(edit));
      MirrorScroll(edit);
      return 1;
    default:
      break;
  }
  if (!IsTyped(key, modifiers) || (edit->style & PLAT_ES_READONLY)) return 0;
  // No caret in the model: what is typed goes to the end, where the caret of a box that was
  // just filled stands.
  size_t length = edit->textLength;
  // Room for the old text, the new character and the terminator. The old text is released only
  // once this succeeds, so a failed allocation leaves the box unchanged.
  char *grown = static_cast<char *>(malloc(length + 2));
  if (grown == nullptr) return 0;
  memcpy(grown, edit->text, length);
  grown[length] = static_cast<char>(key);
  grown[length + 1] = 0;
  free(edit->text);
  edit->text = grown;
  edit->textLength = static_cast<uint32_t>(length + 1);
  const PLATDIALOGSCREEN *screen = ScreenOf(edit);
  if (screen != nullptr) screen->textChanged(edit);
  return 1;
}

// Also frees a half-built dialog: the records come from calloc, so texts not stored yet are null,
// which free ignores. It does not touch the list of live dialogs, so a listed dialog must be
// unlinked first.
void FreeDialog(PLATWINDOWREC *dialog) {
  for (uint32_t i = 0; i < dialog->controlCount; ++i) free(dialog->controls[i].text);
  free(dialog->controls);
  free(dialog->text);
  free(dialog);
}

}  // namespace

// The class alone is not enough, because a group box is a button too.
int PlatDialogIsPushButton(const PLATWINDOWREC *control) {
  if (control->dialog == control || control->controlClass != PLAT_CLASS_BUTTON) return 0;
  uint32_t type = control->style & PLAT_BS_TYPEMASK;
  return type == PLAT_BS_PUSHBUTTON || type == PLAT_BS_DEFPUSHBUTTON;
}

int PlatDialogIsEdit(const PLATWINDOWREC *control) {
  return control->dialog != control && control->controlClass == PLAT_CLASS_EDIT;
}

// Builds the record and puts it on the live list without calling the procedure.
// PlatDialogInitialize does that as a separate step, which lets a screen be attached in between.
// The template and metrics must not be null; texts and metrics are copied, so neither is needed
// afterwards.
PLATWINDOW PlatDialogCreateModel(const PLATDIALOGTEMPLATE *dialogTemplate, PLATDLGPROC proc,
                                 const PLATDIALOGMETRICS *metrics) {
  PLATWINDOWREC *dialog = static_cast<PLATWINDOWREC *>(calloc(1, sizeof(PLATWINDOWREC)));
  uint32_t count = dialogTemplate->itemCount;
  if (dialog != nullptr && count > 0) {
    // One array for all controls, in template order: IsControlOf checks handles by their offset in
    // it, and MoveTab turns the focus pointer into an index. It must not be reallocated while
    // handles exist.
    dialog->controls = static_cast<PLATWINDOWREC *>(calloc(count, sizeof(PLATWINDOWREC)));
    if (dialog->controls == nullptr) {
      free(dialog);
      dialog = nullptr;
    }
  }
  if (dialog == nullptr) {
    PlatSetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  dialog->controlCount = count;
  dialog->dialog = dialog;
  dialog->style = dialogTemplate->style;
  dialog->proc = proc;
  dialog->metrics = *metrics;
  dialog->visible = 1;  // the modal call shows it
  dialog->enabled = (dialogTemplate->style & PLAT_WS_DISABLED) == 0;
  bool stored = StoreText(dialog, dialogTemplate->caption);

  int32_t width = PlatDialogUnitsToPixelsX(dialogTemplate->cx, metrics);
  int32_t height = PlatDialogUnitsToPixelsY(dialogTemplate->cy, metrics);
  int32_t left, top;
  // Centring ignores the template's own x and y. On a screen 1024 wide, a dialog of 300 pixels
  // starts at 362; one of 1100 would start at -38 and is moved to 0.
  if (dialogTemplate->style & PLAT_DS_CENTER) {
    // A dialog larger than the screen keeps its title bar on it.
    left = (metrics->screenWidth - width) / 2;
    top = (metrics->screenHeight - height) / 2;
    if (left < 0) left = 0;
    if (top < 0) top = 0;
  } else {
    left = PlatDialogUnitsToPixelsX(dialogTemplate->x, metrics);
    top = PlatDialogUnitsToPixelsY(dialogTemplate->y, metrics);
  }
  dialog->rect = {left, top, left + width, top + height};

  for (uint32_t i = 0; i < count && stored; ++i) {
    const PLATDIALOGITEMTEMPLATE *item = &dialogTemplate->items[i];
    PLATWINDOWREC *control = &dialog->controls[i];
    control->dialog = dialog;
    control->style = item->style;
    control->controlClass = item->controlClass;
    control->id = item->id;
    control->visible = (item->style & PLAT_WS_VISIBLE) != 0;
    control->enabled = (item->style & PLAT_WS_DISABLED) == 0;
    int32_t x = PlatDialogUnitsToPixelsX(item->x, metrics);
    int32_t y = PlatDialogUnitsToPixelsY(item->y, metrics);
    // Position and size are rounded separately. At a character width of 6, x = 1 and cx = 1 each
    // become 2 pixels (1.5 rounded), so right is 4, although 2 units converted at once would be 3.
    // The rectangle stays relative to the dialog.
    control->rect = {x, y, x + PlatDialogUnitsToPixelsX(item->cx, metrics),
                     y + PlatDialogUnitsToPixelsY(item->cy, metrics)};
    stored = StoreText(control, item->text);
  }
  if (!stored) {
    FreeDialog(dialog);
    PlatSetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // Linked only when complete, so no lookup can meet a partly built dialog and the failure path
  // above has nothing to unlink.
  dialog->nextDialog = s_dialogs;
  s_dialogs = dialog;
  return dialog;
}

void PlatDialogInitialize(PLATWINDOW dialog, intptr_t param) {
  // A zero answer leaves the focus as the procedure set it. After a nonzero one the first tab stop
  // replaces it, chosen from the state the procedure left, so controls it hid or disabled are
  // passed over.
  if (dialog->proc(dialog, PLAT_WM_INITDIALOG, 0, param) == 0) return;
  for (uint32_t i = 0; i < dialog->controlCount; ++i) {
    if (IsTabStop(&dialog->controls[i])) {
      MoveFocus(dialog, &dialog->controls[i]);
      return;
    }
  }
}

// Stores the two pointers only, so screen must stay valid for as long as the dialog can change.
// Earlier changes are not replayed to it.
void PlatDialogAttachScreen(PLATWINDOW dialog, const PLATDIALOGSCREEN *screen, void *screenData) {
  dialog->screen = screen;
  dialog->screenData = screenData;
}

// Applies the dialog-wide rules and returns 0 for a key they do not use, which PlatDialogSendKey
// then offers to a focused edit box.
int PlatDialogApplyDialogKey(PLATWINDOW dialog, uint32_t key, uint32_t modifiers) {
  PLATWINDOWREC *focus = dialog->focus;
  switch (key) {
    case PLAT_VK_ESCAPE:
      return PressId(dialog, PLAT_IDCANCEL);
    case PLAT_VK_RETURN: {
      // A focused push button takes Enter ahead of the default button. With the focus in an edit
      // box, Enter goes to the default button.
      if (focus != nullptr && PlatDialogIsPushButton(focus)) return PressId(dialog, focus->id);
      const PLATWINDOWREC *defaultButton = DefaultButton(dialog);
      return PressId(dialog, defaultButton != nullptr ? defaultButton->id : PLAT_IDOK);
    }
    case PLAT_VK_TAB:
      return MoveTab(dialog, (modifiers & PLAT_KEY_SHIFT) != 0);
    case PLAT_VK_SPACE:
      // With the focus in an edit box, Space is reported as unused here so that it can be typed.
      if (focus != nullptr && PlatDialogIsPushButton(focus)) return PressId(dialog, focus->id);
      return 0;
    default:
      return 0;
  }
}

// The button is followed without a lookup, so the caller must pass a live one. The focus moves
// first, so the procedure already finds it on the button when the command arrives.
void PlatDialogPressButton(PLATWINDOW button) {
  if (!PlatDialogIsPushButton(button) || !button->visible || !button->enabled) return;
  PLATWINDOWREC *dialog = button->dialog;
  MoveFocus(dialog, button);
  PlatDialogSendCommand(dialog, button->id);
}

// For a focus change that has already happened on the screen: the field is set directly rather
// than through MoveFocus, so the screen is not called back about it. A control that cannot take
// the focus leaves the model's focus as it was.
void PlatDialogNoteFocus(PLATWINDOW dialog, PLATWINDOW control) {
  if (control == nullptr || (control->dialog == dialog && CanTakeFocus(control))) {
    dialog->focus = control;
  }
}

// Stores the text without calling textChanged, and keeps the scroll position, unlike
// PlatWindowSetText.
int PlatDialogNoteText(PLATWINDOW control, const char *text) {
  return StoreText(control, text) ? 1 : 0;
}

PLATWINDOW PlatDialogCreateHeadless(PLATMODULE module, const char *name, PLATDLGPROC proc,
                                    intptr_t param, const PLATDIALOGMETRICS *metrics) {
  if (proc == nullptr || (metrics != nullptr &&
                          (metrics->charWidth <= 0 || metrics->charHeight <= 0))) {
    PlatSetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Static: the template is large for a stack frame, and dialogs are made on one thread.
  static PLATDIALOGTEMPLATE dialogTemplate;
  if (!PlatDialogTemplateLoad(module, name, &dialogTemplate)) return nullptr;
  PLATWINDOW dialog = PlatDialogCreateModel(
      &dialogTemplate, proc, metrics != nullptr ? metrics : &PLAT_DIALOG_DEFAULT_METRICS);
  if (dialog == nullptr) return nullptr;
  // The record holds its own copies by now, so the procedure may create another headless dialog
  // here and overwrite the static template.
  PlatDialogInitialize(dialog, param);
  return dialog;
}

// Uses Lookup directly so that an ignored handle sets no last error. A control's handle is ignored
// too; only the dialog's own frees anything.
void PlatDialogDestroy(PLATWINDOW dialog) {
  PLATWINDOWREC *found = Lookup(dialog);
  if (found == nullptr || found->dialog != found) return;
  // Walks the links rather than the records, so that removing the first dialog and removing a
  // later one are the same assignment.
  for (PLATWINDOWREC **link = &s_dialogs; *link != nullptr; link = &(*link)->nextDialog) {
    if (*link == found) {
      *link = found->nextDialog;
      break;
    }
  }
  FreeDialog(found);
}

PLATWINDOW PlatDialogGetItem(PLATWINDOW dialog, int id) {
  if (const PLATDIALOGSYSTEM *system = SystemFor(dialog)) return system->getItem(dialog, id);
  PLATWINDOWREC *found = DialogOf(dialog);
  if (found == nullptr) return nullptr;
  // When several controls share an id, the first in template order is returned.
  for (uint32_t i = 0; i < found->controlCount; ++i) {
    if (static_cast<int>(found->controls[i].id) == id) return &found->controls[i];
  }
  PlatSetLastError(ERROR_CONTROL_ID_NOT_FOUND);
  return nullptr;
}

int PlatWindowGetId(PLATWINDOW window) {
  if (const PLATDIALOGSYSTEM *system = SystemFor(window)) return system->getId(window);
  PLATWINDOWREC *found = AnyWindow(window);
  if (found == nullptr || found->dialog == found) return 0;
  return found->id;
}

int PlatWindowSetText(PLATWINDOW window, const char *text) {
  if (const PLATDIALOGSYSTEM *system = SystemFor(window)) return system->setText(window, text);
  PLATWINDOWREC *found = AnyWindow(window);
  if (found == nullptr || !StoreText(found, text)) return 0;
  if (PlatDialogIsEdit(found)) {
    // Back to the top, since the old first line may lie beyond the end of the new text.
    found->firstLine = 0;
  }
  const PLATDIALOGSCREEN *screen = ScreenOf(found);
  if (screen != nullptr) screen->textChanged(found);
  return 1;
}

uint32_t PlatWindowGetText(PLATWINDOW window, char *buffer, uint32_t size) {
  // Emptied before any check, so every failure decided here leaves an empty string in a usable
  // buffer.
  if (buffer != nullptr && size > 0) buffer[0] = 0;
  if (buffer == nullptr || size == 0) {
    PlatSetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (const PLATDIALOGSYSTEM *system = SystemFor(window)) {
    return system->getText(window, buffer, size);
  }
  PLATWINDOWREC *found = AnyWindow(window);
  if (found == nullptr) return 0;
  // One byte is kept for the terminator: "Cancel" into a buffer of 4 copies "Can" and returns 3,
  // while a size of 7 takes all six characters.
  uint32_t length = found->textLength < size - 1 ? found->textLength : size - 1;
  memcpy(buffer, found->text, length);
  buffer[length] = 0;
  return length;
}

int PlatWindowShow(PLATWINDOW window, int show) {
  if (const PLATDIALOGSYSTEM *system = SystemFor(window)) return system->show(window, show);
  PLATWINDOWREC *found = AnyWindow(window);
  if (found == nullptr) return 0;
  // The window's own flag, so a shown control in a hidden dialog counts as visible here, though
  // PlatWindowIsVisible answers 0 for it.
  int before = found->visible;
  found->visible = show ? 1 : 0;
  PLATWINDOWREC *dialog = found->dialog;
  if (before != found->visible && dialog->screen != nullptr) dialog->screen->shownChanged(found);
  if (!show && dialog->focus == found) MoveFocus(dialog, nullptr);
  return before;
}

int PlatWindowIsVisible(PLATWINDOW window) {
  if (const PLATDIALOGSYSTEM *system = SystemFor(window)) return system->isVisible(window);
  PLATWINDOWREC *found = AnyWindow(window);
  if (found == nullptr) return 0;
  return found->visible && found->dialog->visible;
}

int PlatWindowEnable(PLATWINDOW window, int enable) {
  if (const PLATDIALOGSYSTEM *system = SystemFor(window)) return system->enable(window, enable);
  PLATWINDOWREC *found = AnyWindow(window);
  if (found == nullptr) return 0;
  int wasDisabled = !found->enabled;
  found->enabled = enable ? 1 : 0;
  PLATWINDOWREC *dialog = found->dialog;
  // The two values have opposite senses, so being equal means that the state changed: disabled
  // before (1) and enabled now (1), or enabled before (0) and disabled now (0).
  if (wasDisabled == found->enabled && dialog->screen != nullptr) {
    dialog->screen->enabledChanged(found);
  }
  if (!enable && dialog->focus == found) MoveFocus(dialog, nullptr);
  return wasDisabled;
}

int PlatWindowIsEnabled(PLATWINDOW window) {
  if (const PLATDIALOGSYSTEM *system = SystemFor(window)) return system->isEnabled(window);
  PLATWINDOWREC *found = AnyWindow(window);
  if (found == nullptr) return 0;
  return found->enabled;
}

int PlatWindowGetRect(PLATWINDOW window, PLATRECT *rect) {
  if (rect != nullptr) memset(rect, 0, sizeof *rect);
  if (rect == nullptr) {
    PlatSetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (const PLATDIALOGSYSTEM *system = SystemFor(window)) return system->getRect(window, rect);
  PLATWINDOWREC *found = AnyWindow(window);
  if (found == nullptr) return 0;
  PLATWINDOWREC *dialog = found->dialog;
  // The window may have been moved on the screen, so the origin is read anew and stored. It starts
  // from the model's values, and the size is kept: (100, 50, 400, 250) with a new origin of (120,
  // 60) becomes (120, 60, 420, 260).
  if (dialog->screen != nullptr) {
    int32_t left = dialog->rect.left, top = dialog->rect.top;
    dialog->screen->readOrigin(dialog, &left, &top);
    dialog->rect = {left, top, left + (dialog->rect.right - dialog->rect.left),
                    top + (dialog->rect.bottom - dialog->rect.top)};
  }
  if (found == dialog) {
    *rect = dialog->rect;
  } else {
    *rect = {dialog->rect.left + found->rect.left, dialog->rect.top + found->rect.top,
             dialog->rect.left + found->rect.right, dialog->rect.top + found->rect.bottom};
  }
  return 1;
}

int PlatWindowMove(PLATWINDOW window, int32_t x, int32_t y, int32_t width, int32_t height,
                   int repaint) {
  if (const PLATDIALOGSYSTEM *system = SystemFor(window)) {
    return system->move(window, x, y, width, height, repaint);
  }
  PLATWINDOWREC *found = AnyWindow(window);
  if (found == nullptr) return 0;
  // The sums are made in 64 bits so that the test itself cannot overflow: x = 2147483600 with a
  // width of 100 gives 2147483700, above INT32_MAX, and is refused. Negative positions are
  // allowed.
  if (width < 0 || height < 0 || static_cast<int64_t>(x) + width > INT32_MAX ||
      static_cast<int64_t>(y) + height > INT32_MAX) {
    PlatSetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  found->rect = {x, y, x + width, y + height};
  if (PlatDialogIsEdit(found)) ScrollTo(found, found->firstLine);
  const PLATDIALOGSCREEN *screen = ScreenOf(found);
  if (screen != nullptr) screen->moved(found, repaint);
  return 1;
}

PLATWINDOW PlatWindowSetFocus(PLATWINDOW window) {
  if (const PLATDIALOGSYSTEM *system = SystemFor(window)) return system->setFocus(window);
  PLATWINDOWREC *found = AnyWindow(window);
  if (found == nullptr) return nullptr;
  PLATWINDOWREC *dialog = found->dialog;
  // Null is also the answer when no control had the focus, so a null return alone does not show a
  // failure.
  PLATWINDOWREC *before = dialog->focus;
  if (found == dialog) {
    MoveFocus(dialog, nullptr);
    return before;
  }
  if (!CanTakeFocus(found)) {
    PlatSetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  MoveFocus(dialog, found);
  return before;
}

PLATWINDOW PlatDialogGetFocus(PLATWINDOW dialog) {
  if (const PLATDIALOGSYSTEM *system = SystemFor(dialog)) return system->getFocus(dialog);
  PLATWINDOWREC *found = DialogOf(dialog);
  return found != nullptr ? found->focus : nullptr;
}

int PlatWindowSetIcon(PLATWINDOW dialog, PLATICON icon) {
  if (const PLATDIALOGSYSTEM *system = SystemFor(dialog)) return system->setIcon(dialog, icon);
  PLATWINDOWREC *found = DialogOf(dialog);
  if (found == nullptr) return 0;
  found->icon = icon;
  if (found->screen != nullptr) found->screen->iconChanged(found);
  return 1;
}

PLATICON PlatWindowGetIcon(PLATWINDOW dialog) {
  if (const PLATDIALOGSYSTEM *system = SystemFor(dialog)) return system->getIcon(dialog);
  PLATWINDOWREC *found = DialogOf(dialog);
  return found != nullptr ? found->icon : nullptr;
}

int PlatDialogEnd(PLATWINDOW dialog, intptr_t result) {
  if (const PLATDIALOGSYSTEM *system = SystemFor(dialog)) return system->end(dialog, result);
  PLATWINDOWREC *found = DialogOf(dialog);
  if (found == nullptr) return 0;
  // Only marks the dialog. The record and its handles stay usable for the rest of the procedure,
  // and a second call replaces the result.
  found->ended = 1;
  found->result = result;
  return 1;
}

// Reaches the model's dialogs only, with no hand-over to the system backend. The dialog rules come
// first, so an edit box sees just the keys they leave over.
int PlatDialogSendKey(PLATWINDOW dialog, uint32_t key, uint32_t modifiers) {
  PLATWINDOWREC *found = DialogOf(dialog);
  if (found == nullptr) return 0;
  if (PlatDialogApplyDialogKey(found, key, modifiers)) return 1;
  // The procedure may have ended or rearranged the dialog; the focus is read again.
  PLATWINDOWREC *focus = found->focus;
  if (focus != nullptr && PlatDialogIsEdit(focus)) return EditKey(focus, key, modifiers);
  return 0;
}

int PlatDialogClick(PLATWINDOW control) {
  PLATWINDOWREC *found = ControlOf(control);
  if (found == nullptr || !found->visible || !found->enabled) return 0;
  if (PlatDialogIsPushButton(found)) {
    PlatDialogPressButton(found);
    return 1;
  }
  if (PlatDialogIsEdit(found)) {
    MoveFocus(found->dialog, found);
    return 1;
  }
  // Statics and group boxes do not react to a click.
  return 0;
}

intptr_t PlatDialogSendCommand(PLATWINDOW dialog, int id) {
  PLATWINDOWREC *found = DialogOf(dialog);
  if (found == nullptr) return 0;
  // The cast to 16 bits comes first so that a negative id cannot spill into the notification word:
  // -1 becomes 0x0000FFFF. Unlike PressId, this does not ask whether a control with the id exists
  // or is enabled.
  uintptr_t wParam = static_cast<uintptr_t>(static_cast<uint16_t>(id)) |
                     (static_cast<uintptr_t>(PLAT_BN_CLICKED) << 16);
  return found->proc(found, PLAT_WM_COMMAND, wParam, 0);
}

int PlatDialogIsEnded(PLATWINDOW dialog, intptr_t *result) {
  // Cleared first, so a dialog that is still running or a bad handle leaves 0 and not an old
  // value.
  if (result != nullptr) *result = 0;
  PLATWINDOWREC *found = DialogOf(dialog);
  if (found == nullptr) return 0;
  if (result != nullptr && found->ended) *result = found->result;
  return found->ended;
}

uint32_t PlatEditGetLineCount(PLATWINDOW edit) {
  PLATWINDOWREC *found = EditOf(edit);
  // An edit box has at least one line, so 0 here can only mean a bad handle.
  return found != nullptr ? LineCount(found) : 0;
}

uint32_t PlatEditGetVisibleLines(PLATWINDOW edit) {
  PLATWINDOWREC *found = EditOf(edit);
  // A 0 can mean a bad handle or a box too low to show a whole line.
  return found != nullptr ? VisibleLines(found) : 0;
}

uint32_t PlatEditGetFirstVisibleLine(PLATWINDOW edit) {
  PLATWINDOWREC *found = EditOf(edit);
  return found != nullptr ? found->firstLine : 0;
}
