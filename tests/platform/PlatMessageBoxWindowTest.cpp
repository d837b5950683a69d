// The default message box as a real window on a virtual screen of the test's own, shown by a
// helper program: clicks and keys give their answers, the window's title, place, size and
// window manager hints, and the text-only box without a display. One screenshot of the fatal
// report's box is kept in the build directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "TempDir.h"
#include "tests/support/posix/XvfbSession.h"

namespace {

const char kExample[] =
    "This application has encountered a critical error:\n\nNot enough memory...\r\n\n"
    "Program:\t/opt/x/stager\nFile:\tKFile\nLine:\t1514\n\n\n\n"
    "Press OK to terminate the application.";
constexpr int kExampleLines = 11;

// The layout rule of the box (platform/posix/fltk/PlatMessageBoxWindow.cpp): 12-pixel margins, the
// 32-pixel icon, buttons 75 x 23 and 6 apart at the bottom right.
constexpr int kMargin = 12;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 23;
constexpr int kButtonGap = 6;
constexpr int kChrome = kMargin + kMargin + kButtonHeight + kMargin;  // all but the text

// The middle of button index (from 0, left to right) of count, in window coordinates.
void ButtonMiddle(const XGEOMETRY &window, int count, int index, int *x, int *y) {
  *x = window.width - kMargin - (count - index) * kButtonWidth -
       (count - 1 - index) * kButtonGap + kButtonWidth / 2;
  *y = window.height - kMargin - kButtonHeight / 2 - 1;
}

std::vector<std::string> HelperEnvironment() {
  return {std::string("LSAN_OPTIONS=suppressions=") + KILN_LSAN_X11_SUPPRESSIONS};
}

class PlatMessageBoxWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!screen_.Start(&why)) GTEST_SKIP() << "no virtual screen: " << why;
  }

  const std::string &Display() const { return screen_.Display(); }
  const std::string &Scratch() const { return scratch_.Path(); }

  // Starts helper showing a box with buttons and caption (and text, or the example) and waits
  // for its window; its id, or "" (with a failure) when none came.
  std::string Show(BackgroundProgram &helper, const std::string &buttons,
                   const std::string &caption, const std::string &text = kExample) {
    if (!helper.Start({MESSAGE_BOX_HELPER, "box", buttons, caption, text}, Display(), Scratch(),
                      HelperEnvironment())) {
      ADD_FAILURE() << "cannot start the helper";
      return "";
    }
    std::string window = XWaitForWindow(Display(), caption, Scratch());
    if (window.empty()) ADD_FAILURE() << "no window named " << caption << ": " << helper.Err();
    return window;
  }

  // Runs xdotool with arguments; true when it succeeded.
  bool Tool(const std::string &arguments) {
    Result run = XRun(Display(), "xdotool " + arguments, Scratch());
    EXPECT_EQ(run.exit, 0) << arguments << ": " << run.err;
    return run.exit == 0;
  }

  // Waits for helper to end and returns what it printed, or "(still running)".
  std::string Answer(BackgroundProgram &helper) {
    int status = -1;
    if (!helper.Wait(10000, &status)) return "(still running)";
    EXPECT_EQ(status, 0) << helper.Err();
    return helper.Out();
  }

  XvfbSession screen_;
  TempDir scratch_;
};

TEST_F(PlatMessageBoxWindow, AClickOnAButtonGivesItsAnswer) {
  struct Case {
    const char *buttons;
    int count, index;
    const char *answer;
  } cases[] = {
      {"yesnocancel", 3, 0, "answer 6\n"}, {"yesnocancel", 3, 1, "answer 7\n"},
      {"yesnocancel", 3, 2, "answer 2\n"}, {"okcancel", 2, 0, "answer 1\n"},
      {"okcancel", 2, 1, "answer 2\n"},    {"ok", 1, 0, "answer 1\n"},
  };
  int n = 0;
  for (const Case &c : cases) {
    std::string caption = "Click " + std::to_string(++n);
    BackgroundProgram helper;
    std::string window = Show(helper, c.buttons, caption);
    if (window.empty()) continue;
    XGEOMETRY geometry;
    ASSERT_TRUE(XWindowGeometry(Display(), window, Scratch(), &geometry));
    int x, y;
    ButtonMiddle(geometry, c.count, c.index, &x, &y);
    Tool("mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y) +
         " click 1");
    EXPECT_EQ(Answer(helper), c.answer) << c.buttons << " button " << c.index;
  }
}

TEST_F(PlatMessageBoxWindow, KeysGiveTheirAnswers) {
  struct Case {
    const char *buttons;
    const char *keys;
    const char *answer;
  } cases[] = {
      {"yesnocancel", "Return", "answer 6\n"},  // the focus starts on the first button
      {"okcancel", "Return", "answer 1\n"},
      {"yesnocancel", "Escape", "answer 2\n"},
      {"okcancel", "Escape", "answer 2\n"},
      {"ok", "Escape", "answer 1\n"},
      {"yesnocancel", "y", "answer 6\n"},
      {"yesnocancel", "n", "answer 7\n"},
      {"okcancel", "y n Escape", "answer 2\n"},  // no Yes or No to give
      {"yesnocancel", "Tab Return", "answer 7\n"},
      {"yesnocancel", "Tab Tab Return", "answer 2\n"},
      {"yesnocancel", "Tab Tab Tab Return", "answer 6\n"},  // Tab wraps around
      {"yesnocancel", "shift+Tab Return", "answer 2\n"},
      {"yesnocancel", "Tab shift+Tab Return", "answer 6\n"},
      {"yesnocancel", "Tab space", "answer 7\n"},
      {"okcancel", "Tab Return", "answer 2\n"},
      {"okcancel", "space", "answer 1\n"},
      {"yesno", "Escape n", "answer 7\n"},  // without Cancel, Esc does nothing
  };
  int n = 0;
  for (const Case &c : cases) {
    std::string caption = "Keys " + std::to_string(++n);
    BackgroundProgram helper;
    std::string window = Show(helper, c.buttons, caption);
    if (window.empty()) continue;
    Tool("windowfocus --sync " + window + " key --delay 50 " + c.keys);
    EXPECT_EQ(Answer(helper), c.answer) << c.buttons << ": " << c.keys;
  }
}

TEST_F(PlatMessageBoxWindow, ACloseRequestIsCancelWhereThereIsCancel) {
  struct Case {
    const char *buttons;
    const char *keysAfter;  // pressed after the close request, for a box it did not close
    const char *answer;
  } cases[] = {
      {"yesnocancel", "", "answer 2\n"},
      {"okcancel", "", "answer 2\n"},
      {"yesno", "y", "answer 6\n"},
  };
  int n = 0;
  for (const Case &c : cases) {
    std::string caption = "Close " + std::to_string(++n);
    BackgroundProgram helper;
    std::string window = Show(helper, c.buttons, caption);
    if (window.empty()) continue;
    Result close = XRun(Display(),
                        "LSAN_OPTIONS=suppressions=" + Quote(KILN_LSAN_X11_SUPPRESSIONS) + " " +
                            Quote(MESSAGE_BOX_HELPER) + " close " + window,
                        Scratch());
    ASSERT_EQ(close.exit, 0) << close.err;
    if (*c.keysAfter) {
      // The helper's own line after a request it ignores would show up here; the box must still
      // answer the key instead.
      Tool("windowfocus --sync " + window + " key " + c.keysAfter);
    }
    EXPECT_EQ(Answer(helper), c.answer) << c.buttons;
  }
}

TEST_F(PlatMessageBoxWindow, TheFatalReportsBoxOnTheScreen) {
  const std::string caption = "stager";
  BackgroundProgram helper;
  std::string window = Show(helper, "yesnocancel", caption);
  ASSERT_FALSE(window.empty());
  EXPECT_EQ(XWindowName(Display(), window, Scratch()), caption);

  XGEOMETRY geometry;
  ASSERT_TRUE(XWindowGeometry(Display(), window, Scratch(), &geometry));
  // Centered on the 1024 x 768 screen, and no wider than 3/4 of it.
  EXPECT_NEAR(geometry.x + geometry.width / 2, 512, 1);
  EXPECT_NEAR(geometry.y + geometry.height / 2, 384, 1);
  EXPECT_LE(geometry.width, 768);
  // All eleven lines, none wrapped: the text's height is a whole number of lines of the font.
  int textHeight = geometry.height - kChrome;
  EXPECT_EQ(textHeight % kExampleLines, 0) << "height " << geometry.height;
  EXPECT_GE(textHeight / kExampleLines, 11);
  EXPECT_LE(textHeight / kExampleLines, 20);

  // The window manager is asked to offer moving only: functions and decorations given, the
  // functions without "all" (1) and "close" (32).
  Result hints = XRun(Display(), "xprop -id " + window + " _MOTIF_WM_HINTS", Scratch());
  ASSERT_EQ(hints.exit, 0) << hints.err;
  std::vector<long> fields;
  for (size_t at = hints.out.find("= "); at != std::string::npos && at < hints.out.size();) {
    at = hints.out.find_first_of("0123456789", at);
    if (at == std::string::npos) break;
    size_t used = 0;
    fields.push_back(std::stol(hints.out.substr(at), &used, 0));
    at += used;
  }
  ASSERT_GE(fields.size(), 3u) << hints.out;
  EXPECT_EQ(fields[0] & 3, 3) << hints.out;
  EXPECT_EQ(fields[1] & (1 | 32), 0) << hints.out;
  EXPECT_NE(fields[1] & 4, 0) << hints.out;  // it can still be moved

  // The box takes the keyboard focus itself.
  std::string focused;
  for (int waited = 0; waited < 5000 && focused != window; waited += 100) {
    Result focus = XRun(Display(), "xdotool getwindowfocus", Scratch());
    focused = focus.out.substr(0, focus.out.find('\n'));
    if (focused != window) XvfbPause(100);
  }
  EXPECT_EQ(focused, window);

  const std::string shots = KILN_SCREENSHOT_DIR;
  std::filesystem::create_directories(shots);
  XvfbPause(300);  // let the window paint before the picture is taken
  ASSERT_TRUE(XScreenshot(Display(), window, shots + "/message-box-yes-no-cancel.png", Scratch()));
  EXPECT_TRUE(helper.Running()) << "the box went away by itself: " << helper.Out();
  Tool("key Escape");  // to the focused window, without focusing it first
  EXPECT_EQ(Answer(helper), "answer 2\n");
}

TEST_F(PlatMessageBoxWindow, LongTextsStayOnTheScreen) {
  std::string words, lines;
  for (int i = 0; i < 60; ++i) words += "words and more ";
  for (int i = 0; i < 200; ++i) lines += "line " + std::to_string(i) + "\n";
  struct Case {
    const char *what;
    std::string text;
    int minWidth;  // a wrapped text comes close to the limit of 768
  } cases[] = {
      {"words", words, 700},
      {"one long word", std::string(400, 'W'), 700},
      {"more lines than the screen holds", lines, 0},
  };
  int n = 0;
  for (const Case &c : cases) {
    std::string caption = "Long " + std::to_string(++n);
    BackgroundProgram helper;
    std::string window = Show(helper, "okcancel", caption, c.text);
    if (window.empty()) continue;
    XGEOMETRY geometry;
    ASSERT_TRUE(XWindowGeometry(Display(), window, Scratch(), &geometry));
    EXPECT_LE(geometry.width, 768) << c.what;
    EXPECT_GE(geometry.width, c.minWidth) << c.what << ": the lines end far short of the limit";
    EXPECT_LE(geometry.height, 768) << c.what;
    EXPECT_GE(geometry.y, 0) << c.what;
    // More lines than one, so the text was wrapped rather than cut off.
    EXPECT_GE(geometry.height - kChrome, 2 * 11) << c.what;
    Tool("windowfocus --sync " + window + " key Escape");
    EXPECT_EQ(Answer(helper), "answer 2\n") << c.what;
  }
}

TEST(PlatMessageBoxWithoutDisplay, WritesCaptionAndTextToStandardErrorAndAnswersZero) {
  TempDir scratch;
  Result run = RunShell("env -u DISPLAY -u WAYLAND_DISPLAY LSAN_OPTIONS=suppressions=" +
                            Quote(KILN_LSAN_X11_SUPPRESSIONS) + " " + Quote(MESSAGE_BOX_HELPER) +
                            " box yesnocancel " + Quote("The Caption") + " " +
                            Quote("first line\n\tsecond line"),
                        scratch.Path());
  EXPECT_EQ(run.exit, 0) << run.err;
  EXPECT_EQ(run.out, "answer 0 error 50\n");
  EXPECT_EQ(run.err, "The Caption\nfirst line\n\tsecond line\n");
}

}  // namespace
