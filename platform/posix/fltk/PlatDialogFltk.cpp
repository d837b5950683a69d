// The dialog manager's screen side over FLTK: PlatDialogBoxParam builds the model of a template
// (PlatDialog.cpp), lets the procedure initialise it, then shows one double-buffered window with
// a widget per control and runs it modally until the procedure ends it. The model stays the
// truth: every change a procedure makes reaches the widgets through the PLATDIALOGSCREEN below,
// and the dialog keys (Esc, Enter, Tab, Space) go to the model's rules through an event filter,
// so that a window and a headless dialog answer a key the same way. The dialog font is FLTK's
// sans font at the template's point size on a 96 dpi screen.
#include <stdlib.h>
#include <string.h>

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/Fl_Text_Buffer.H>
#include <FL/Fl_Text_Display.H>
#include <FL/Fl_Text_Editor.H>
#include <FL/Fl_Widget.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include "platform/PlatDialogInternal.h"
#include "platform/PlatError.h"

namespace {

constexpr Fl_Font kFont = FL_HELVETICA;
constexpr uint16_t kDefaultPointSize = 8;  // a template without DS_SETFONT
constexpr int kScreenDpi = 96;

// The motif window manager hints: move the window, draw its border and title, nothing else (no
// close, resize, minimise or maximise).
constexpr long kMwmHintsFunctions = 1L << 0;
constexpr long kMwmHintsDecorations = 1L << 1;
constexpr long kMwmFuncMove = 1L << 2;
constexpr long kMwmDecorBorder = 1L << 1;
constexpr long kMwmDecorTitle = 1L << 3;

// One dialog on the screen. Sessions nest when a procedure runs another dialog.
struct SESSION {
  PLATWINDOWREC *dialog;
  Fl_Double_Window *window;
  Fl_Fontsize fontSize;
  Fl_Event_Dispatch previousDispatch;
  SESSION *outer;
  Fl_Text_Buffer *buffers[PLAT_DIALOG_MAX_ITEMS];
  uint32_t bufferCount;
};

SESSION *s_innermost = nullptr;

void SetWindowManagerHints(Fl_Window *window);

SESSION *SessionOf(const PLATWINDOWREC *dialog) {
  return static_cast<SESSION *>(dialog->screenData);
}

// Draws text with '&' shown as the underlined mnemonic and '@' as itself.
void DrawText(const char *text, int x, int y, int w, int h, Fl_Align align, Fl_Color colour) {
  char savedShortcut = fl_draw_shortcut;
  fl_draw_shortcut = 1;
  fl_color(colour);
  fl_draw(text, x, y, w, h, align, nullptr, 0);
  fl_draw_shortcut = savedShortcut;
}

Fl_Color TextColour(const Fl_Widget *widget) {
  return widget->active_r() ? FL_BLACK : fl_inactive(FL_BLACK);
}

// A push button; the default one carries a black frame around its bevel.
class DialogButton : public Fl_Button {
 public:
  DialogButton(PLATWINDOWREC *control, Fl_Fontsize size)
      : Fl_Button(control->rect.left, control->rect.top, control->rect.right - control->rect.left,
                  control->rect.bottom - control->rect.top),
        control_(control),
        size_(size) {
    copy_label(control->text);  // for the toolkit's mnemonic keys; drawn below
    labelfont(kFont);
    labelsize(size);
  }

  void draw() override {
    bool isDefault = (control_->style & PLAT_BS_TYPEMASK) == PLAT_BS_DEFPUSHBUTTON;
    int inset = isDefault ? 1 : 0;
    int bx = x() + inset, by = y() + inset, bw = w() - 2 * inset, bh = h() - 2 * inset;
    draw_box(value() ? FL_DOWN_BOX : FL_UP_BOX, bx, by, bw, bh, color());
    if (isDefault) {
      fl_color(FL_BLACK);
      fl_rect(x(), y(), w(), h());
    }
    int pressed = value() ? 1 : 0;  // the label sinks with the button
    fl_font(kFont, size_);
    DrawText(control_->text, bx + pressed, by + pressed, bw, bh, FL_ALIGN_CENTER, TextColour(this));
    if (Fl::focus() == this) draw_focus(FL_UP_BOX, bx, by, bw, bh);
  }

 private:
  PLATWINDOWREC *control_;
  Fl_Fontsize size_;
};

// Left-aligned static text, wrapped at its box. Drawn here rather than as a label: a label
// keeps a margin of three pixels at each side, which the template's sizes leave no room for, and
// would read '@' as the start of a symbol.
class StaticText : public Fl_Widget {
 public:
  StaticText(PLATWINDOWREC *control, Fl_Fontsize size)
      : Fl_Widget(control->rect.left, control->rect.top, control->rect.right - control->rect.left,
                  control->rect.bottom - control->rect.top),
        control_(control),
        size_(size) {
    box(FL_FLAT_BOX);
    clear_visible_focus();
  }

  void draw() override {
    draw_box(FL_FLAT_BOX, color());
    fl_push_clip(x(), y(), w(), h());
    fl_font(kFont, size_);
    DrawText(control_->text, x(), y(), w(), h(),
             FL_ALIGN_TOP_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_WRAP, TextColour(this));
    fl_pop_clip();
  }

  int handle(int) override { return 0; }

 private:
  PLATWINDOWREC *control_;
  Fl_Fontsize size_;
};

// A group box: an engraved frame whose top runs through the middle of the title's line, and the
// title at the top left on a cleared strip. The inside is left alone and no event is taken,
// because group boxes come after the controls they surround and would otherwise cover them.
class GroupFrame : public Fl_Widget {
 public:
  GroupFrame(PLATWINDOWREC *control, Fl_Fontsize size, int titleIndent)
      : Fl_Widget(control->rect.left, control->rect.top, control->rect.right - control->rect.left,
                  control->rect.bottom - control->rect.top),
        control_(control),
        size_(size),
        indent_(titleIndent) {
    box(FL_NO_BOX);
    clear_visible_focus();
  }

  void draw() override {
    fl_font(kFont, size_);
    int lineHeight = fl_height();
    int top = y() + lineHeight / 2;
    fl_draw_box(FL_ENGRAVED_FRAME, x(), top, w(), h() - (top - y()), color());
    if (control_->text[0] == 0) return;
    int titleWidth = 0, titleHeight = 0;
    fl_measure(control_->text, titleWidth, titleHeight, 0);
    int titleX = x() + indent_;
    int room = w() - 2 * indent_;
    if (titleWidth > room) titleWidth = room > 0 ? room : 0;
    fl_color(color());
    fl_rectf(titleX - 2, y(), titleWidth + 4, lineHeight);
    fl_push_clip(titleX, y(), titleWidth, lineHeight);
    DrawText(control_->text, titleX, y(), titleWidth, lineHeight,
             FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_TOP, TextColour(this));
    fl_pop_clip();
  }

  int handle(int) override { return 0; }

 private:
  PLATWINDOWREC *control_;
  Fl_Fontsize size_;
  int indent_;
};

// A read-only edit box. Page Up and Page Down scroll a page, Ctrl+Home and Ctrl+End to the top
// and the bottom, Up and Down a line, as the headless model does; the rest (selection, Ctrl+C)
// is the toolkit's.
class ReadOnlyBox : public Fl_Text_Display {
 public:
  ReadOnlyBox(int x, int y, int w, int h) : Fl_Text_Display(x, y, w, h) {}

  int handle(int event) override {
    if (event == FL_KEYBOARD && Scroll(Fl::event_key(), Fl::event_state(FL_CTRL) != 0)) return 1;
    return Fl_Text_Display::handle(event);
  }

  void ScrollToLine(uint32_t line) { scroll(static_cast<int>(line) + 1, 0); }

 private:
  bool Scroll(int key, bool control) {
    int page = mNVisibleLines > 1 ? mNVisibleLines - 1 : 1;
    switch (key) {
      case FL_Page_Up:
        scroll(mTopLineNum - page, 0);
        return true;
      case FL_Page_Down:
        scroll(mTopLineNum + page, 0);
        return true;
      case FL_Up:
        scroll(mTopLineNum - 1, 0);
        return true;
      case FL_Down:
        scroll(mTopLineNum + 1, 0);
        return true;
      case FL_Home:
      case FL_End:
        if (!control) return false;
        scroll(key == FL_Home ? 1 : mNBufferLines + 1, 0);
        return true;
      default:
        return false;
    }
  }
};

// The toolkit shows a CR as a character of its own: CR LF becomes LF.
void FillBuffer(Fl_Text_Buffer *buffer, const char *text) {
  size_t length = strlen(text);
  char *copy = static_cast<char *>(malloc(length + 1));
  if (copy == nullptr) {
    buffer->text(text);
    return;
  }
  size_t out = 0;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] == '\r' && text[i + 1] == '\n') continue;
    copy[out++] = text[i];
  }
  copy[out] = 0;
  buffer->text(copy);
  free(copy);
}

// What the user typed in an editable box goes back to the model with CR LF line ends, the form
// a procedure reads from an edit box.
bool s_fillingBuffer = false;

void EditModified(int, int, int, int, const char *, void *data) {
  if (s_fillingBuffer) return;
  PLATWINDOWREC *control = static_cast<PLATWINDOWREC *>(data);
  Fl_Text_Display *box = static_cast<Fl_Text_Display *>(control->widget);
  char *text = box->buffer()->text();
  if (text == nullptr) return;
  size_t length = strlen(text), breaks = 0;
  for (size_t i = 0; i < length; ++i) breaks += text[i] == '\n';
  char *crlf = static_cast<char *>(malloc(length + breaks + 1));
  if (crlf != nullptr) {
    size_t out = 0;
    for (size_t i = 0; i < length; ++i) {
      if (text[i] == '\n') crlf[out++] = '\r';
      crlf[out++] = text[i];
    }
    crlf[out] = 0;
    PlatDialogNoteText(control, crlf);
    free(crlf);
  }
  free(text);
}

void SetBufferText(PLATWINDOWREC *control) {
  Fl_Text_Display *box = static_cast<Fl_Text_Display *>(control->widget);
  s_fillingBuffer = true;
  FillBuffer(box->buffer(), control->text);
  s_fillingBuffer = false;
  box->scroll(1, 0);
  if (!(control->style & PLAT_ES_READONLY)) {
    static_cast<Fl_Text_Editor *>(box)->insert_position(box->buffer()->length());
  }
}

Fl_Widget *MakeEdit(SESSION *session, PLATWINDOWREC *control) {
  int x = control->rect.left, y = control->rect.top;
  int w = control->rect.right - x, h = control->rect.bottom - y;
  bool readOnly = (control->style & PLAT_ES_READONLY) != 0;
  Fl_Text_Display *box = readOnly ? static_cast<Fl_Text_Display *>(new ReadOnlyBox(x, y, w, h))
                                  : new Fl_Text_Editor(x, y, w, h);
  Fl_Text_Buffer *buffer = new Fl_Text_Buffer();
  session->buffers[session->bufferCount++] = buffer;
  box->buffer(buffer);
  box->box((control->style & PLAT_WS_BORDER) ? FL_DOWN_BOX : FL_FLAT_BOX);
  // A read-only box keeps the dialog's face, which tells it from one that takes typing (white).
  box->color(readOnly ? FL_BACKGROUND_COLOR : FL_BACKGROUND2_COLOR);
  box->textfont(kFont);
  box->textsize(session->fontSize);
  box->textcolor(FL_BLACK);
  // There is no horizontal scrolling in the template, so long lines wrap at the box.
  box->wrap_mode(Fl_Text_Display::WRAP_AT_BOUNDS, 0);
  box->scrollbar_align(FL_ALIGN_RIGHT);
  control->widget = box;
  SetBufferText(control);
  if (!readOnly) buffer->add_modify_callback(EditModified, control);
  return box;
}

void ButtonPressed(Fl_Widget *, void *data) {
  PlatDialogPressButton(static_cast<PLATWINDOWREC *>(data));
}

// The window manager's close request: the dialog has no close box, and only its procedure
// closes it.
void CloseRequested(Fl_Widget *, void *) {}

Fl_Widget *WidgetOf(const PLATWINDOWREC *window) {
  return static_cast<Fl_Widget *>(window->widget);
}

// The screen side's answers to the model.

void ScreenTextChanged(PLATWINDOW window) {
  SESSION *session = SessionOf(window->dialog);
  if (window == window->dialog) {
    session->window->copy_label(window->text);
    return;
  }
  if (PlatDialogIsEdit(window)) {
    SetBufferText(window);
    return;
  }
  Fl_Widget *widget = WidgetOf(window);
  if (PlatDialogIsPushButton(window)) widget->copy_label(window->text);
  // A group box paints only its frame and title: what a longer title covered comes back only
  // with the window behind it.
  session->window->redraw();
}

void ScreenShownChanged(PLATWINDOW window) {
  SESSION *session = SessionOf(window->dialog);
  Fl_Widget *widget = window == window->dialog ? session->window : WidgetOf(window);
  if (window->visible) {
    widget->show();
    // The toolkit makes a new system window each time it shows one, without the old hints.
    if (window == window->dialog) SetWindowManagerHints(session->window);
  } else {
    widget->hide();
  }
  if (window != window->dialog) session->window->redraw();
}

void ScreenEnabledChanged(PLATWINDOW window) {
  SESSION *session = SessionOf(window->dialog);
  Fl_Widget *widget = window == window->dialog ? session->window : WidgetOf(window);
  if (window->enabled) {
    widget->activate();
  } else {
    widget->deactivate();
  }
}

void ScreenMoved(PLATWINDOW window, int repaint) {
  SESSION *session = SessionOf(window->dialog);
  const PLATRECT &rect = window->rect;
  int w = rect.right - rect.left, h = rect.bottom - rect.top;
  if (window == window->dialog) {
    session->window->resize(rect.left, rect.top, w, h);
    session->window->size_range(w, h, w, h);  // still not resizable by the user
  } else {
    WidgetOf(window)->resize(rect.left, rect.top, w, h);
  }
  if (repaint) session->window->redraw();
}

void ScreenFocusChanged(PLATWINDOW dialog) {
  SESSION *session = SessionOf(dialog);
  if (dialog->focus == nullptr) {
    // The window itself, without the FL_FOCUS that would pass the focus on to a child.
    Fl::focus(session->window);
    return;
  }
  Fl_Widget *widget = WidgetOf(dialog->focus);
  if (!widget->take_focus()) Fl::focus(widget);
}

void ApplyIcon(SESSION *session) {
  PLATICON icon = session->dialog->icon;
  const Fl_RGB_Image *images[PLAT_ICON_MAX_IMAGES];
  int count = 0;
  PLATICONIMAGE image;
  while (icon != nullptr && count < static_cast<int>(PLAT_ICON_MAX_IMAGES) &&
         PlatIconGetImage(icon, static_cast<uint32_t>(count), &image)) {
    images[count++] = new Fl_RGB_Image(image.rgba, static_cast<int>(image.width),
                                       static_cast<int>(image.height), 4);
  }
  // The window keeps copies of its icons.
  session->window->icons(images, count);
  for (int i = 0; i < count; ++i) delete images[i];
}

void ScreenIconChanged(PLATWINDOW dialog) {
  ApplyIcon(SessionOf(dialog));
}

void ScreenScrolled(PLATWINDOW edit) {
  if (edit->style & PLAT_ES_READONLY) {
    static_cast<ReadOnlyBox *>(WidgetOf(edit))->ScrollToLine(edit->firstLine);
  } else {
    static_cast<Fl_Text_Display *>(WidgetOf(edit))->scroll(static_cast<int>(edit->firstLine) + 1,
                                                           0);
  }
}

void ScreenReadOrigin(PLATWINDOW dialog, int32_t *left, int32_t *top) {
  SESSION *session = SessionOf(dialog);
  if (!session->window->shown()) return;
  *left = session->window->x();
  *top = session->window->y();
}

const PLATDIALOGSCREEN kScreen = {
    ScreenTextChanged,  ScreenShownChanged, ScreenEnabledChanged, ScreenMoved,
    ScreenFocusChanged, ScreenIconChanged,  ScreenScrolled,       ScreenReadOrigin,
};

// The control whose widget holds the toolkit's focus; false when the focus is outside the
// window (another program's, or a nested dialog's), which leaves the model as it is.
bool FocusedControl(SESSION *session, PLATWINDOWREC **control) {
  *control = nullptr;
  Fl_Widget *focus = Fl::focus();
  if (focus == nullptr) return false;
  for (Fl_Widget *widget = focus; widget != nullptr; widget = widget->parent()) {
    if (widget == session->window) {
      for (Fl_Widget *inner = focus; inner != session->window; inner = inner->parent()) {
        for (uint32_t i = 0; i < session->dialog->controlCount; ++i) {
          if (session->dialog->controls[i].widget == inner) {
            *control = &session->dialog->controls[i];
            return true;
          }
        }
      }
      return true;
    }
  }
  return false;
}

void SyncFocus(SESSION *session) {
  PLATWINDOWREC *control;
  if (FocusedControl(session, &control)) PlatDialogNoteFocus(session->dialog, control);
}

int ModelKey(int key) {
  switch (key) {
    case FL_Escape:
      return PLAT_VK_ESCAPE;
    case FL_Enter:
    case FL_KP_Enter:
      return PLAT_VK_RETURN;
    case FL_Tab:
      return PLAT_VK_TAB;
    case ' ':
      return PLAT_VK_SPACE;
    default:
      return 0;
  }
}

// A key for the dialog; true when it was used up here. Esc, Enter and Tab never reach the
// widgets, whether or not the rules used them: the toolkit would otherwise move the focus or
// close the window by rules of its own. Arrow keys are the toolkit's way of moving between
// buttons, which the dialog does not have; only an edit box gets them.
bool DialogKey(SESSION *session) {
  int key = Fl::event_key();
  uint32_t modifiers = 0;
  if (Fl::event_state(FL_SHIFT)) modifiers |= PLAT_KEY_SHIFT;
  if (Fl::event_state(FL_CTRL)) modifiers |= PLAT_KEY_CONTROL;
  int modelKey = ModelKey(key);
  if (modelKey != 0) {
    SyncFocus(session);
    int used = PlatDialogApplyDialogKey(session->dialog, static_cast<uint32_t>(modelKey),
                                        modifiers);
    return used || modelKey != PLAT_VK_SPACE;
  }
  if (key == FL_Left || key == FL_Right || key == FL_Up || key == FL_Down) {
    SyncFocus(session);
    PLATWINDOWREC *focus = session->dialog->focus;
    return focus == nullptr || !PlatDialogIsEdit(focus);
  }
  return false;
}

int Dispatch(int event, Fl_Window *window) {
  SESSION *session = nullptr;
  for (SESSION *s = s_innermost; s != nullptr; s = s->outer) {
    if (window != nullptr && (window == s->window || window->top_window() == s->window)) {
      session = s;
      break;
    }
  }
  // Nested sessions find this filter installed already; the one before it is the outermost's.
  Fl_Event_Dispatch previous = nullptr;
  for (SESSION *s = s_innermost; s != nullptr; s = s->outer) previous = s->previousDispatch;
  if (session != nullptr && event == FL_KEYBOARD && DialogKey(session)) return 1;
  int handled = previous != nullptr ? previous(event, window) : Fl::handle_(event, window);
  if (session != nullptr) SyncFocus(session);
  return handled;
}

void SetWindowManagerHints(Fl_Window *window) {
  Window xid = fl_xid(window);
  if (xid == 0) return;
  Atom hints = XInternAtom(fl_display, "_MOTIF_WM_HINTS", False);
  long data[5] = {kMwmHintsFunctions | kMwmHintsDecorations, kMwmFuncMove,
                  kMwmDecorBorder | kMwmDecorTitle, 0, 0};
  XChangeProperty(fl_display, xid, hints, hints, 32, PropModeReplace,
                  reinterpret_cast<unsigned char *>(data), 5);
  XFlush(fl_display);
}

// The base units of the dialog font: the average width of the 52 letters, rounded, and
// the line height.
PLATDIALOGMETRICS Metrics(Fl_Fontsize size) {
  fl_font(kFont, size);
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  int letters = static_cast<int>(fl_width(kLetters));
  PLATDIALOGMETRICS metrics;
  metrics.charWidth = (letters / 26 + 1) / 2;
  metrics.charHeight = fl_height();
  metrics.screenWidth = Fl::w();
  metrics.screenHeight = Fl::h();
  if (metrics.charWidth < 1) metrics.charWidth = 1;
  if (metrics.charHeight < 1) metrics.charHeight = 1;
  return metrics;
}

void BuildWindow(SESSION *session) {
  PLATWINDOWREC *dialog = session->dialog;
  const PLATRECT &rect = dialog->rect;
  int w = rect.right - rect.left, h = rect.bottom - rect.top;
  Fl_Double_Window *window = new Fl_Double_Window(rect.left, rect.top, w, h);
  session->window = window;
  window->copy_label(dialog->text);
  window->color(FL_BACKGROUND_COLOR);
  for (uint32_t i = 0; i < dialog->controlCount; ++i) {
    PLATWINDOWREC *control = &dialog->controls[i];
    Fl_Widget *widget;
    if (PlatDialogIsPushButton(control)) {
      widget = new DialogButton(control, session->fontSize);
      widget->callback(ButtonPressed, control);
    } else if (PlatDialogIsEdit(control)) {
      widget = MakeEdit(session, control);
    } else if (control->controlClass == PLAT_CLASS_BUTTON) {
      widget = new GroupFrame(control, session->fontSize, dialog->metrics.charWidth);
    } else {
      widget = new StaticText(control, session->fontSize);
    }
    widget->color(FL_BACKGROUND_COLOR);
    if (!control->visible) widget->hide();
    if (!control->enabled) widget->deactivate();
    control->widget = widget;
  }
  window->end();
  // A group resizes its children with itself unless told otherwise; the dialog places them.
  window->resizable(nullptr);
  window->size_range(w, h, w, h);
  window->set_modal();
  window->callback(CloseRequested);
  if (!dialog->enabled) window->deactivate();
  ApplyIcon(session);
}

}  // namespace

intptr_t PlatDialogBoxParam(PLATMODULE module, const char *name, PLATWINDOW owner,
                            PLATDLGPROC proc, intptr_t param) {
  if (proc == nullptr || owner != nullptr) {
    PlatSetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  if (!PlatDisplayAvailable()) {
    PlatSetLastError(ERROR_NOT_SUPPORTED);
    return -1;
  }
  // Static: the template is large for a stack frame; it is read only while the model is built.
  static PLATDIALOGTEMPLATE dialogTemplate;
  if (!PlatDialogTemplateLoad(module, name, &dialogTemplate)) return -1;
  uint16_t points = (dialogTemplate.style & PLAT_DS_SETFONT) && dialogTemplate.pointSize != 0
                        ? dialogTemplate.pointSize
                        : kDefaultPointSize;
  Fl_Fontsize size = static_cast<Fl_Fontsize>((points * kScreenDpi + 36) / 72);
  PLATDIALOGMETRICS metrics = Metrics(size);
  PLATWINDOW dialog = PlatDialogCreateModel(&dialogTemplate, proc, &metrics);
  if (dialog == nullptr) return -1;

  // The procedure sets the dialog up before there is a window, so that the window opens in the
  // state it chose (its size, its visible controls) instead of changing before the user's eyes.
  PlatDialogInitialize(dialog, param);
  if (dialog->ended) {
    intptr_t result = dialog->result;
    PlatDialogDestroy(dialog);
    return result;
  }

  SESSION session;
  memset(&session, 0, sizeof session);
  session.dialog = dialog;
  session.fontSize = size;
  session.previousDispatch = Fl::event_dispatch();
  session.outer = s_innermost;
  BuildWindow(&session);
  PlatDialogAttachScreen(dialog, &kScreen, &session);
  s_innermost = &session;
  Fl::event_dispatch(Dispatch);

  if (dialog->visible) {
    session.window->show();
    SetWindowManagerHints(session.window);
  }
  ScreenFocusChanged(dialog);
  while (!dialog->ended) Fl::wait();

  intptr_t result = dialog->result;
  session.window->hide();
  Fl::event_dispatch(session.previousDispatch);
  s_innermost = session.outer;
  PlatDialogAttachScreen(dialog, nullptr, nullptr);
  // The widgets go before their buffers: a text display lets go of its buffer when it is
  // deleted.
  delete session.window;
  for (uint32_t i = 0; i < session.bufferCount; ++i) delete session.buffers[i];
  PlatDialogDestroy(dialog);
  Fl::flush();
  return result;
}
