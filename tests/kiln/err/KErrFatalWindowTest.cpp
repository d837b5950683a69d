// The fatal report with the real message box, on a virtual screen of the test's own: a helper
// program, copied under a name with an extension, shows reports and the test answers them as a
// user would. No lets the program go on, Yes and OK end it with the report's exit code, and the
// box's title is the program's file name without its extension. Without a screen the box
// writes to standard error instead.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "TempDir.h"
#include "tests/support/posix/XvfbSession.h"
#include "kiln/err/KErr.h"
#include "platform/PlatMessageBox.h"

namespace {

// The helper's name in the test, and so the caption its reports get.
const char kProgram[] = "FatalReport.exe";
const char kCaption[] = "FatalReport";

// The message box's layout rule (platform/posix/fltk/PlatMessageBoxWindow.cpp): buttons 75 x 23, 6
// apart, 12 from the window's right and bottom edges.
void ButtonMiddle(const XGEOMETRY &window, int count, int index, int *x, int *y) {
  *x = window.width - 12 - (count - index) * 75 - (count - 1 - index) * 6 + 75 / 2;
  *y = window.height - 12 - 23 / 2 - 1;
}

class KErrFatalWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!screen_.Start(&why)) GTEST_SKIP() << "no virtual screen: " << why;
    program_ = scratch_.Native(kProgram);
    std::filesystem::copy_file(FATAL_REPORT_HELPER, program_);
    std::filesystem::permissions(program_, std::filesystem::perms::owner_all);
  }

  bool Start(const char *mode) {
    return helper_.Start({program_, mode}, screen_.Display(), scratch_.Path(),
                         {std::string("LSAN_OPTIONS=suppressions=") + KILN_LSAN_X11_SUPPRESSIONS});
  }

  std::string WaitForBox() {
    std::string window = XWaitForWindow(screen_.Display(), kCaption, scratch_.Path());
    if (window.empty()) ADD_FAILURE() << "no box named " << kCaption << ": " << helper_.Err();
    return window;
  }

  bool Tool(const std::string &arguments) {
    Result run = XRun(screen_.Display(), "xdotool " + arguments, scratch_.Path());
    EXPECT_EQ(run.exit, 0) << arguments << ": " << run.err;
    return run.exit == 0;
  }

  // Polls the helper's output until it holds text; false when it ended or timed out first.
  bool WaitForOutput(const std::string &text) {
    for (int waited = 0; waited < 10000; waited += 50) {
      if (helper_.Out().find(text) != std::string::npos) return true;
      if (!helper_.Running()) return helper_.Out().find(text) != std::string::npos;
      XvfbPause(50);
    }
    return false;
  }

  XvfbSession screen_;
  TempDir scratch_;
  std::string program_;
  BackgroundProgram helper_;
};

TEST_F(KErrFatalWindow, NoGoesOnAndYesEndsWithTheExitCode) {
  ASSERT_TRUE(Start("ask"));
  std::string first = WaitForBox();
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(XWindowName(screen_.Display(), first, scratch_.Path()), kCaption);
  Tool("windowfocus --sync " + first + " key n");
  ASSERT_TRUE(WaitForOutput("went on: 1\n")) << helper_.Out() << helper_.Err();

  // The same report again, answered Yes with a click.
  std::string second = WaitForBox();
  ASSERT_FALSE(second.empty());
  XGEOMETRY geometry;
  ASSERT_TRUE(XWindowGeometry(screen_.Display(), second, scratch_.Path(), &geometry));
  int x, y;
  ButtonMiddle(geometry, 3, 0, &x, &y);
  Tool("mousemove --window " + second + " " + std::to_string(x) + " " + std::to_string(y) +
       " click 1");
  int status = -1;
  ASSERT_TRUE(helper_.Wait(10000, &status)) << "Yes did not end the program";
  EXPECT_EQ(status, 1) << helper_.Err();
  EXPECT_EQ(helper_.Out(), "went on: 1\n");
}

TEST_F(KErrFatalWindow, OkEndsWithTheExitCodeAndRunsNothingAfter) {
  ASSERT_TRUE(Start("ok"));
  std::string window = WaitForBox();
  ASSERT_FALSE(window.empty());
  EXPECT_EQ(XWindowName(screen_.Display(), window, scratch_.Path()), kCaption);
  Tool("windowfocus --sync " + window + " key Return");
  int status = -1;
  ASSERT_TRUE(helper_.Wait(10000, &status)) << "OK did not end the program";
  EXPECT_EQ(status, 3) << helper_.Err();
  EXPECT_EQ(helper_.Out(), "");
}

TEST(KErrFatalWithoutScreen, TheDefaultBoxWritesItsTextAndEndsTheProcess) {
  PlatSetMessageBox(nullptr);
  EXPECT_EXIT(
      {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        KErrShowFatal(8, "KFile", 1, nullptr, 1, 5);
      },
      ::testing::ExitedWithCode(5),
      "test_kiln_err\nThis application has encountered a critical error:");
}

}  // namespace
