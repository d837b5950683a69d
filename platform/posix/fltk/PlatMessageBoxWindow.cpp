// The message box window: an error icon, the text and a row of buttons, in FLTK 1.3 over X11.
//
// Layout, in pixels, with the sans font (FL_HELVETICA) at 11 pixels on the dialog gray:
//   - every margin is 12: from the window's edges to the icon, the text and the buttons, and
//     between the icon and the text and between the text (or the icon) and the buttons;
//   - the error icon (MB_ICONERROR) is 32 x 32 at (12, 12); without it the text starts at 12;
//   - the text starts at x = 12 + 32 + 12 = 56 and y = 12, or lower by half the difference when
//     it is shorter than the icon, so that one line sits beside the icon's middle; its lines are
//     one font height apart, its tab stops every 8 average character widths (of "A".."Z" and
//     "a".."z"), and a line is wrapped at blanks so that the window is at most 3/4 of the screen
//     wide (a word longer than the line is broken); lines that would take the window past the
//     screen's height are left out;
//   - the buttons are 75 x 23 each (all as wide as the widest label needs, if any needs more),
//     6 apart, in the order OK Cancel or Yes No Cancel, the last one's right edge 12 from the
//     window's right edge and their bottom edges 12 from its bottom; so with n buttons of width
//     bw, button i (from 0, left to right) spans x = W - 12 - (n - i) * bw - (n - 1 - i) * 6
//     and y = H - 12 - 23 of a window W x H;
//   - the window is as wide as the text or the button row needs, and as high as
//     12 + max(icon, text) + 12 + 23 + 12.
// The window is centered on the screen's work area, modal, raised above other windows, and
// offers no close box; a close request counts as Cancel when Cancel is offered (as OK in a box
// with OK alone) and is ignored otherwise.
//
// Keys: Enter presses the focused button (focus starts on the first), Space too; Esc gives Cancel
// (OK in a box with OK alone); Y and N give Yes and No when those are shown; Tab and Shift+Tab
// move the focus around the buttons, wrapping; a click presses.
#include "platform/PlatMessageBoxWindowInternal.h"

#include <math.h>
#include <string.h>

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Widget.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include "platform/PlatDialog.h"
#include "platform/PlatError.h"
#include "platform/PlatMessageBox.h"
#include "platform/posix/fltk/PlatMessageBoxLayout.h"

namespace {

constexpr Fl_Font kFont = FL_HELVETICA;
constexpr Fl_Fontsize kFontSize = 11;  // 8 points at 96 dots per inch
constexpr int kMargin = 12;
constexpr int kIconSize = 32;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 23;
constexpr int kButtonGap = 6;
constexpr int kLabelPadding = 8;  // on each side of a label that needs a wider button
constexpr int kTabChars = 8;
constexpr int kMaxButtons = 3;

// The dialog gray, which the buttons share.
Fl_Color DialogGray() { return fl_rgb_color(0xD4, 0xD0, 0xC8); }

int32_t MeasureText(const char *text, uint32_t length, void *) {
  return (int32_t)ceil(fl_width(text, (int)length));
}

// The red disc with a white cross of the error icon, drawn rather than loaded so that the box
// needs nothing from the program's files.
class ErrorIcon : public Fl_Widget {
 public:
  ErrorIcon(int x, int y) : Fl_Widget(x, y, kIconSize, kIconSize) {}

 protected:
  void draw() override {
    fl_color(fl_rgb_color(0xC0, 0x10, 0x10));
    fl_pie(x(), y(), w(), h(), 0, 360);
    fl_color(fl_rgb_color(0x80, 0x00, 0x00));
    fl_arc(x(), y(), w(), h(), 0, 360);
    fl_color(FL_WHITE);
    fl_line_style(FL_SOLID | FL_CAP_ROUND, 4);
    int inset = w() * 10 / 32;
    fl_line(x() + inset, y() + inset, x() + w() - 1 - inset, y() + h() - 1 - inset);
    fl_line(x() + w() - 1 - inset, y() + inset, x() + inset, y() + h() - 1 - inset);
    fl_line_style(0);
  }
};

// The laid-out text, drawn line by line with its tabs at their stops.
class TextArea : public Fl_Widget {
 public:
  TextArea(int x, int y, int w, int h, const PLATMBLAYOUT *layout, int tabWidth)
      : Fl_Widget(x, y, w, h), layout_(layout), tabWidth_(tabWidth) {}

 protected:
  void draw() override {
    fl_font(kFont, kFontSize);
    fl_color(FL_BLACK);
    int lineHeight = fl_height();
    int baseline = y() + lineHeight - fl_descent();
    for (uint32_t i = 0; i < layout_->lineCount; ++i, baseline += lineHeight) {
      const char *line = layout_->text + layout_->lines[i].start;
      uint32_t length = layout_->lines[i].length;
      int32_t at = 0;
      uint32_t segment = 0;
      for (uint32_t c = 0; c <= length; ++c) {
        if (c < length && line[c] != '\t') continue;
        uint32_t pieceLength = c - segment;
        if (pieceLength) fl_draw(line + segment, (int)pieceLength, x() + at, baseline);
        if (c < length) {
          at = PlatMessageBoxTabStop(
              at + (pieceLength ? MeasureText(line + segment, pieceLength, nullptr) : 0),
              tabWidth_);
        }
        segment = c + 1;
      }
    }
  }

 private:
  const PLATMBLAYOUT *layout_;
  int tabWidth_;
};

// A push button that shows the focus with a black outline as well as the toolkit's dotted one,
// so that the button Enter presses stands out.
class BoxButton : public Fl_Button {
 public:
  BoxButton(int x, int y, int w, int h, const char *label, int answer)
      : Fl_Button(x, y, w, h, label), answer_(answer) {
    color(DialogGray());
    labelfont(kFont);
    labelsize(kFontSize);
  }
  int Answer() const { return answer_; }

 protected:
  void draw() override {
    Fl_Button::draw();
    if (Fl::focus() == this) {
      fl_color(FL_BLACK);
      fl_rect(x(), y(), w(), h());
    }
  }

 private:
  int answer_;
};

class BoxWindow : public Fl_Double_Window {
 public:
  BoxWindow(int w, int h, const char *caption) : Fl_Double_Window(w, h, caption) {}

  BoxButton *buttons[kMaxButtons] = {};
  int buttonCount = 0;
  int answer = 0;
  int escapeAnswer = 0;  // what Esc and a close request give; 0: they are ignored
  int yesNo = 0;         // nonzero when Y and N are keys of this box
  int topmost = 0;
  int foreground = 0;

  int handle(int event) override {
    if ((event == FL_KEYBOARD || event == FL_SHORTCUT) && Key()) return 1;
    return Fl_Double_Window::handle(event);
  }

  // What the toolkit does not offer: raising above other windows and taking the keyboard
  // focus. Done once, as soon as the window is viewable: asking for the focus before that is
  // an X error.
  void Place() {
    if (placed_) return;
    Window xid = fl_xid(this);
    if (!xid || !fl_display) return;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(fl_display, xid, &attributes) ||
        attributes.map_state != IsViewable) {
      return;
    }
    placed_ = 1;
    Window root = RootWindow(fl_display, fl_screen);
    XEvent message;
    if (topmost) {
      memset(&message, 0, sizeof message);
      message.xclient.type = ClientMessage;
      message.xclient.window = xid;
      message.xclient.message_type = XInternAtom(fl_display, "_NET_WM_STATE", False);
      message.xclient.format = 32;
      message.xclient.data.l[0] = 1;  // add
      message.xclient.data.l[1] = (long)XInternAtom(fl_display, "_NET_WM_STATE_ABOVE", False);
      message.xclient.data.l[3] = 1;  // from an application
      XSendEvent(fl_display, root, False, SubstructureRedirectMask | SubstructureNotifyMask,
                 &message);
    }
    XRaiseWindow(fl_display, xid);
    if (foreground) {
      memset(&message, 0, sizeof message);
      message.xclient.type = ClientMessage;
      message.xclient.window = xid;
      message.xclient.message_type = XInternAtom(fl_display, "_NET_ACTIVE_WINDOW", False);
      message.xclient.format = 32;
      message.xclient.data.l[0] = 1;  // from an application
      message.xclient.data.l[1] = CurrentTime;
      XSendEvent(fl_display, root, False, SubstructureRedirectMask | SubstructureNotifyMask,
                 &message);
      // Without a window manager nobody answers that message; the focus is taken directly.
      XSetInputFocus(fl_display, xid, RevertToParent, CurrentTime);
    }
    XFlush(fl_display);
  }

 private:
  int placed_ = 0;

  int FocusIndex() const {
    for (int i = 0; i < buttonCount; ++i) {
      if (Fl::focus() == buttons[i]) return i;
    }
    return -1;
  }

  void Press(int index) {
    if (index < 0) index = 0;
    answer = buttons[index]->Answer();
  }

  // The box's own keys; 1 when the key was one of them.
  int Key() {
    int key = Fl::event_key();
    int state = Fl::event_state();
    if (state & (FL_CTRL | FL_META)) return 0;
    switch (key) {
      case FL_Enter:
      case FL_KP_Enter:
        Press(FocusIndex());
        return 1;
      case ' ':
        if (state & (FL_SHIFT | FL_ALT)) return 0;
        Press(FocusIndex());
        return 1;
      case FL_Escape:
        if (escapeAnswer) answer = escapeAnswer;
        return 1;  // used either way: the toolkit would otherwise close the window
      case FL_Tab: {
        int at = FocusIndex();
        if (at < 0) at = 0;
        int step = (state & FL_SHIFT) ? buttonCount - 1 : 1;
        buttons[(at + step) % buttonCount]->take_focus();
        return 1;
      }
      case 'y':
      case 'n':
        if (!yesNo) return 0;
        answer = key == 'y' ? PLAT_IDYES : PLAT_IDNO;
        return 1;
      default:
        return 0;
    }
  }
};

void OnButton(Fl_Widget *widget, void *) {
  BoxButton *button = static_cast<BoxButton *>(widget);
  static_cast<BoxWindow *>(button->window())->answer = button->Answer();
}

// The window's callback: the toolkit calls it for a close request from the window manager.
void OnClose(Fl_Widget *widget, void *) {
  BoxWindow *window = static_cast<BoxWindow *>(widget);
  if (window->escapeAnswer) window->answer = window->escapeAnswer;
}

// Tells the window manager to offer moving only: no close box, no menu, no minimize or
// maximize. The property is the 5-long Motif hints record: flags, functions, decorations,
// input mode, status.
void OfferNoClose(Window xid) {
  if (!xid) return;
  Atom hints = XInternAtom(fl_display, "_MOTIF_WM_HINTS", False);
  long record[5] = {1 | 2, 4, 2 | 8, 0, 0};  // functions and decorations; move; border, title
  XChangeProperty(fl_display, xid, hints, hints, 32, PropModeReplace,
                  reinterpret_cast<unsigned char *>(record), 5);
}

struct BUTTONSET {
  uint32_t type;
  int count;
  const char *labels[kMaxButtons];
  int answers[kMaxButtons];
  int escapeAnswer;
};

const BUTTONSET kButtonSets[] = {
    {PLAT_MB_OK, 1, {"OK"}, {PLAT_IDOK}, PLAT_IDOK},
    {PLAT_MB_OKCANCEL, 2, {"OK", "Cancel"}, {PLAT_IDOK, PLAT_IDCANCEL}, PLAT_IDCANCEL},
    {PLAT_MB_YESNOCANCEL, 3, {"&Yes", "&No", "Cancel"}, {PLAT_IDYES, PLAT_IDNO, PLAT_IDCANCEL},
     PLAT_IDCANCEL},
    {PLAT_MB_YESNO, 2, {"&Yes", "&No"}, {PLAT_IDYES, PLAT_IDNO}, 0},
};

}  // namespace

int PlatMessageBoxWindow(const char *text, const char *caption, uint32_t style) {
  const BUTTONSET *set = nullptr;
  for (const BUTTONSET &candidate : kButtonSets) {
    if (candidate.type == (style & PLAT_MB_TYPEMASK)) set = &candidate;
  }
  if (!set) {
    PlatSetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!PlatDisplayAvailable()) {
    PlatSetLastError(ERROR_NOT_SUPPORTED);
    return 0;
  }

  int screenX, screenY, screenW, screenH;
  Fl::screen_work_area(screenX, screenY, screenW, screenH);
  fl_font(kFont, kFontSize);
  int lineHeight = fl_height();
  const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  int averageWidth = (int)((fl_width(letters) + 26) / 52);
  if (averageWidth < 1) averageWidth = 1;
  int tabWidth = kTabChars * averageWidth;

  int hasIcon = (style & PLAT_MB_ICONMASK) == PLAT_MB_ICONERROR;
  int textX = hasIcon ? kMargin + kIconSize + kMargin : kMargin;
  int buttonWidth = kButtonWidth;
  for (int i = 0; i < set->count; ++i) {
    int needed = (int)ceil(fl_width(set->labels[i])) + 2 * kLabelPadding;
    if (needed > buttonWidth) buttonWidth = needed;
  }
  int rowWidth = set->count * buttonWidth + (set->count - 1) * kButtonGap;

  // The text may make the window 3/4 of the screen wide, and as high as the screen leaves after
  // the margins, the buttons and room for a title bar.
  int maxTextWidth = screenW * 3 / 4 - textX - kMargin;
  if (maxTextWidth < 8 * averageWidth) maxTextWidth = 8 * averageWidth;
  int chrome = 3 * kMargin + kButtonHeight + 2 * lineHeight;
  int maxLines = (screenH - chrome) / lineHeight;
  if (maxLines < 1) maxLines = 1;
  PLATMBLAYOUT layout;
  if (!PlatMessageBoxLayout(text, maxTextWidth, tabWidth, (uint32_t)maxLines, MeasureText,
                            nullptr, &layout)) {
    return 0;
  }

  int textHeight = (int)layout.lineCount * lineHeight;
  int bodyHeight = hasIcon && textHeight < kIconSize ? kIconSize : textHeight;
  int width = textX + layout.width + kMargin;
  if (kMargin + rowWidth + kMargin > width) width = kMargin + rowWidth + kMargin;
  int height = kMargin + bodyHeight + kMargin + kButtonHeight + kMargin;
  int textY = kMargin + (bodyHeight - textHeight) / 2;

  int answer = 0;
  // A window made while a group is open would become that group's child; the box is always a
  // window of its own, even when it interrupts code that is building a dialog.
  Fl_Group *building = Fl_Group::current();
  Fl_Group::current(nullptr);
  {
    BoxWindow window(width, height, caption ? caption : "");
    window.color(DialogGray());
    if (hasIcon) new ErrorIcon(kMargin, kMargin);
    new TextArea(textX, textY, layout.width, textHeight, &layout, tabWidth);
    int buttonX = width - kMargin - rowWidth;
    int buttonY = height - kMargin - kButtonHeight;
    for (int i = 0; i < set->count; ++i) {
      window.buttons[i] = new BoxButton(buttonX + i * (buttonWidth + kButtonGap), buttonY,
                                        buttonWidth, kButtonHeight, set->labels[i],
                                        set->answers[i]);
      window.buttons[i]->callback(OnButton);
    }
    window.buttonCount = set->count;
    window.escapeAnswer = set->escapeAnswer;
    window.yesNo = set->answers[0] == PLAT_IDYES;
    window.topmost = (style & PLAT_MB_TOPMOST) != 0;
    window.foreground = (style & PLAT_MB_SETFOREGROUND) != 0;
    window.end();
    window.callback(OnClose);
    window.position(screenX + (screenW - width) / 2, screenY + (screenH - height) / 2);
    // Modal to every window of the process, which is what a task-modal box is.
    window.set_modal();
    window.show();
    OfferNoClose(fl_xid(&window));
    window.buttons[0]->take_focus();
    while (!window.answer && window.shown()) {
      Fl::wait();
      window.Place();
    }
    answer = window.answer;
    window.hide();
  }
  // The window is gone from the screen before the caller goes on: a report that ends the
  // process, or a test that waits for the next box, must not find it still mapped.
  XFlush(fl_display);
  Fl_Group::current(building);
  PlatMessageBoxLayoutFree(&layout);
  if (!answer) PlatSetLastError(ERROR_NOT_SUPPORTED);
  return answer;
}
