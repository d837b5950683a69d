// The dialog manager on a real screen: a helper program (DialogWindowHelper.cpp) runs a dialog
// on a virtual X screen of the test's own, the test clicks and types at it with xdotool and reads
// what the procedure saw from the helper's output. Screenshots of the tests' dialog and of the
// program's dialog 113 are kept under the build directory's screenshots/.
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TempDir.h"
#include "tests/support/posix/XvfbSession.h"
#include "platform/PlatDialog.h"
#include "platform/PlatError.h"
#include "platform/PlatResource.h"

namespace {

std::vector<std::string> HelperEnvironment() {
  return {std::string("LSAN_OPTIONS=suppressions=") + KILN_LSAN_X11_SUPPRESSIONS};
}

// Waits until the helper has printed text; false when it did not within ten seconds.
bool WaitForOutput(BackgroundProgram *helper, const std::string &text) {
  for (int waited = 0; waited < 10000; waited += 50) {
    if (helper->Out().find(text) != std::string::npos) return true;
    XvfbPause(50);
  }
  return false;
}

// The numbers of the last line of the helper's output that starts with word.
std::vector<int> LastNumbers(const std::string &out, const std::string &word) {
  size_t at = out.rfind(word + " ");
  std::vector<int> numbers;
  if (at == std::string::npos) return numbers;
  size_t end = out.find('\n', at);
  std::string line = out.substr(at + word.size(), end - at - word.size());
  const char *p = line.c_str();
  char *next;
  for (long value = strtol(p, &next, 10); next != p; value = strtol(p, &next, 10)) {
    numbers.push_back(static_cast<int>(value));
    p = next;
  }
  return numbers;
}

class PlatDialogWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!screen_.Start(&why)) GTEST_SKIP() << "no virtual screen: " << why;
    std::filesystem::create_directories(KILN_SCREENSHOT_DIR);
  }

  Result X(const std::string &command) { return XRun(screen_.Display(), command, scratch_.Path()); }

  XvfbSession screen_;
  TempDir scratch_;
};

TEST_F(PlatDialogWindowTest, ShowsTheTemplateAndAnswersTheMouseAndTheKeysAsTheModelDoes) {
  BackgroundProgram helper;
  ASSERT_TRUE(helper.Start({DIALOG_WINDOW_HELPER, "test"}, screen_.Display(), scratch_.Path(),
                           HelperEnvironment()));
  const std::string caption = "Dialog Window Test";
  std::string window = XWaitForWindow(screen_.Display(), caption, scratch_.Path());
  ASSERT_FALSE(window.empty()) << "no window named " << caption << ": " << helper.Err();
  EXPECT_EQ(XWindowName(screen_.Display(), window, scratch_.Path()), caption);

  // 200 x 120 units make 50 average characters by 15 lines, whatever the font.
  XGEOMETRY shown;
  ASSERT_TRUE(XWindowGeometry(screen_.Display(), window, scratch_.Path(), &shown));
  PLATDIALOGMETRICS metrics = {shown.width / 50, shown.height / 15, 1024, 768};
  ASSERT_EQ(shown.width, metrics.charWidth * 50);
  ASSERT_EQ(shown.height, metrics.charHeight * 15);
  EXPECT_GE(metrics.charWidth, 5);
  EXPECT_GE(metrics.charHeight, 11);
  EXPECT_EQ(shown.x, (1024 - shown.width) / 2);  // DS_CENTER
  EXPECT_EQ(shown.y, (768 - shown.height) / 2);

  // The procedure read the window and the button where the screen shows them.
  ASSERT_TRUE(WaitForOutput(&helper, "button ")) << helper.Out();
  std::vector<int> rect = LastNumbers(helper.Out(), "window");
  EXPECT_EQ(rect, std::vector<int>({shown.x, shown.y, shown.x + shown.width,
                                    shown.y + shown.height}));
  // "&Press me" is at 70,98 and 60 x 14 units.
  int left = PlatDialogUnitsToPixelsX(70, &metrics);
  int top = PlatDialogUnitsToPixelsY(98, &metrics);
  int width = PlatDialogUnitsToPixelsX(60, &metrics);
  int height = PlatDialogUnitsToPixelsY(14, &metrics);
  EXPECT_EQ(LastNumbers(helper.Out(), "button"),
            std::vector<int>({shown.x + left, shown.y + top, shown.x + left + width,
                              shown.y + top + height}));
  ASSERT_TRUE(XScreenshot(screen_.Display(), window,
                          std::string(KILN_SCREENSHOT_DIR) + "/dialog-window-test.png",
                          scratch_.Path()));

  Result click = X("xdotool mousemove --window " + window + " " +
                   std::to_string(left + width / 2) + " " + std::to_string(top + height / 2) +
                   " click 1");
  ASSERT_EQ(click.exit, 0) << click.err;
  ASSERT_TRUE(WaitForOutput(&helper, "command 11\n")) << helper.Out();

  // A window the user moved is read where it now is.
  ASSERT_EQ(X("xdotool windowmove --sync " + window + " 40 30").exit, 0);
  // The click left the focus on "&Press me": Tab goes on to Cancel, Shift+Tab comes back, and
  // Enter and Space press the focused button although "&Apply" is the default one.
  Result keys = X("xdotool windowfocus --sync " + window +
                  " key --delay 50 Tab shift+Tab Return space");
  ASSERT_EQ(keys.exit, 0) << keys.err;
  ASSERT_TRUE(WaitForOutput(&helper, "command 11\nwindow 40 30 ")) << helper.Out();

  // What the user types in an editable box reaches the procedure, blanks included; Enter there
  // presses the default button. The box is at 14,70 and 172 x 12 units.
  Result typing = X("xdotool mousemove --window " + window + " " +
                    std::to_string(PlatDialogUnitsToPixelsX(14 + 86, &metrics)) + " " +
                    std::to_string(PlatDialogUnitsToPixelsY(70 + 6, &metrics)) +
                    " click 1 type --delay 30 'hi you'");
  ASSERT_EQ(typing.exit, 0) << typing.err;
  ASSERT_EQ(X("xdotool key Return").exit, 0);
  ASSERT_TRUE(WaitForOutput(&helper, "typed ")) << helper.Out();
  XvfbPause(300);
  EXPECT_TRUE(helper.Running()) << "only Cancel ends the dialog";

  Result esc = X("xdotool windowfocus --sync " + window + " key Escape");
  ASSERT_EQ(esc.exit, 0) << esc.err;
  int status = -1;
  ASSERT_TRUE(helper.Wait(10000, &status)) << "Esc did not end the dialog: " << helper.Out();
  EXPECT_EQ(status, 0) << helper.Err();
  std::string out = helper.Out();
  std::string commands = out.substr(out.find("command"));
  const std::string moved = "window 40 30 " + std::to_string(40 + shown.width) + " " +
                            std::to_string(30 + shown.height) + "\n";
  EXPECT_EQ(commands, "command 11\nwindow " + std::to_string(rect[0]) + " " +
                          std::to_string(rect[1]) + " " + std::to_string(rect[2]) + " " +
                          std::to_string(rect[3]) + "\n" + "command 11\n" + moved +
                          "command 11\n" + moved + "command 10\ntyped hi you\n" +
                          "command 2\nresult 42\n");
}

TEST_F(PlatDialogWindowTest, ShowsDialog113WithItsTextsAndClosesOnEsc) {
  BackgroundProgram helper;
  ASSERT_TRUE(helper.Start({DIALOG_WINDOW_HELPER, "113"}, screen_.Display(), scratch_.Path(),
                           HelperEnvironment()));
  const std::string caption = "Quenlin Stager v2.23";
  std::string window = XWaitForWindow(screen_.Display(), caption, scratch_.Path());
  ASSERT_FALSE(window.empty()) << "no window named " << caption << ": " << helper.Err();
  XGEOMETRY shown;
  ASSERT_TRUE(XWindowGeometry(screen_.Display(), window, scratch_.Path(), &shown));
  // 353 x 239 units: the size follows from one pair of metrics.
  PLATDIALOGMETRICS metrics = {(shown.width * 4 + 176) / 353, (shown.height * 8 + 119) / 239,
                               1024, 768};
  EXPECT_EQ(shown.width, PlatDialogUnitsToPixelsX(353, &metrics));
  EXPECT_EQ(shown.height, PlatDialogUnitsToPixelsY(239, &metrics));
  XvfbPause(300);  // the log box paints after the window maps
  ASSERT_TRUE(XScreenshot(screen_.Display(), window,
                          std::string(KILN_SCREENSHOT_DIR) + "/dialog-113.png", scratch_.Path()));

  ASSERT_EQ(X("xdotool windowfocus --sync " + window + " key Escape").exit, 0);
  int status = -1;
  ASSERT_TRUE(helper.Wait(10000, &status)) << "Esc did not end the dialog";
  EXPECT_EQ(status, 0) << helper.Err();
  EXPECT_EQ(helper.Out(), "result 0\n");
}

TEST(PlatDialogBoxParam, WithoutADisplayRefusesAtOnce) {
  TempDir scratch;
  Result run = RunShell("env -u DISPLAY -u WAYLAND_DISPLAY LSAN_OPTIONS=suppressions=" +
                            Quote(KILN_LSAN_X11_SUPPRESSIONS) + " " + Quote(DIALOG_WINDOW_HELPER) +
                            " test",
                        scratch.Path());
  EXPECT_EQ(run.exit, 0) << run.err;
  EXPECT_EQ(run.out, "result -1 " + std::to_string(ERROR_NOT_SUPPORTED) + "\n");
}

TEST(PlatDialogBoxParam, RefusesANullProcedureAndAnOwner) {
  PlatSetLastError(0);
  EXPECT_EQ(PlatDialogBoxParam(nullptr, PlatResourceId(113), nullptr, nullptr, 0), -1);
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_PARAMETER);
  char notADialog = 0;
  auto proc = [](PLATWINDOW, uint32_t, uintptr_t, intptr_t) -> intptr_t { return 0; };
  EXPECT_EQ(PlatDialogBoxParam(nullptr, PlatResourceId(113),
                               reinterpret_cast<PLATWINDOW>(&notADialog), proc, 0),
            -1);
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
