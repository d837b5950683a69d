// The error dialog as a real window on a virtual screen of the test's own: it appears collapsed
// with its caption, a click on "&Show Details >>" shows the log, Esc closes it and the call
// returns. Screenshots of both states are kept in the build directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "TempDir.h"
#include "tests/support/posix/XvfbSession.h"
#include "platform/PlatDialog.h"

namespace {

const char kCaption[] = "Quenlin Stager v2.23";

std::vector<std::string> HelperEnvironment() {
  return {std::string("LSAN_OPTIONS=suppressions=") + KILN_LSAN_X11_SUPPRESSIONS};
}

// Polls the window's geometry until its height is height.
bool WaitForHeight(const std::string &display, const std::string &window,
                   const std::string &scratch, int height, XGEOMETRY *geometry) {
  for (int waited = 0; waited < 5000; waited += 50) {
    if (XWindowGeometry(display, window, scratch, geometry) && geometry->height == height) {
      return true;
    }
    XvfbPause(50);
  }
  return false;
}

TEST(ErrorDialogWindowTest, OpensCollapsedShowsTheLogOnAClickAndClosesOnEsc) {
  XvfbSession screen;
  std::string why;
  if (!screen.Start(&why)) GTEST_SKIP() << "no virtual screen: " << why;
  TempDir scratch;
  const std::string shots = KILN_SCREENSHOT_DIR;
  std::filesystem::create_directories(shots);

  BackgroundProgram helper;
  ASSERT_TRUE(helper.Start({ERROR_DIALOG_HELPER, "60"}, screen.Display(), scratch.Path(),
                           HelperEnvironment()));
  std::string window = XWaitForWindow(screen.Display(), kCaption, scratch.Path());
  ASSERT_FALSE(window.empty()) << "no window named " << kCaption << ": " << helper.Err();
  EXPECT_EQ(XWindowName(screen.Display(), window, scratch.Path()), kCaption);

  // The font's metrics, from the window: 353 dialog units wide, and collapsed 94 units high
  // (down to the "Summary" box).
  XGEOMETRY collapsed;
  ASSERT_TRUE(XWindowGeometry(screen.Display(), window, scratch.Path(), &collapsed));
  PLATDIALOGMETRICS metrics = {(collapsed.width * 4 + 176) / 353,
                               (collapsed.height * 8 + 47) / 94, 1024, 768};
  ASSERT_GT(metrics.charWidth, 2);
  ASSERT_GT(metrics.charHeight, 6);
  EXPECT_EQ(collapsed.width, PlatDialogUnitsToPixelsX(353, &metrics));
  EXPECT_EQ(collapsed.height, PlatDialogUnitsToPixelsY(94, &metrics));
  // Centred on the screen.
  EXPECT_NEAR(collapsed.x + collapsed.width / 2, 512, 2);
  ASSERT_TRUE(XScreenshot(screen.Display(), window, shots + "/error-dialog-collapsed.png",
                          scratch.Path()));

  // A click in the middle of "&Show Details >>" (266,66, 70 x 15 units).
  int x = PlatDialogUnitsToPixelsX(266 + 35, &metrics);
  int y = PlatDialogUnitsToPixelsY(66 + 7, &metrics);
  Result click = XRun(screen.Display(),
                      "xdotool mousemove --window " + window + " " + std::to_string(x) + " " +
                          std::to_string(y) + " click 1",
                      scratch.Path());
  ASSERT_EQ(click.exit, 0) << click.err;
  XGEOMETRY expanded;
  ASSERT_TRUE(WaitForHeight(screen.Display(), window, scratch.Path(),
                            PlatDialogUnitsToPixelsY(239, &metrics), &expanded))
      << "the dialog did not grow to its full height";
  EXPECT_EQ(expanded.x, collapsed.x);
  EXPECT_EQ(expanded.y, collapsed.y);
  EXPECT_EQ(expanded.width, collapsed.width);
  XvfbPause(300);  // let the log box paint before the picture is taken
  ASSERT_TRUE(XScreenshot(screen.Display(), window, shots + "/error-dialog-expanded.png",
                          scratch.Path()));
  EXPECT_TRUE(helper.Running()) << "showing the details must not close the dialog";

  Result esc = XRun(screen.Display(),
                    "xdotool windowfocus --sync " + window + " key Escape", scratch.Path());
  ASSERT_EQ(esc.exit, 0) << esc.err;
  int status = -1;
  ASSERT_TRUE(helper.Wait(10000, &status)) << "Esc did not close the dialog";
  EXPECT_EQ(status, 0) << helper.Err();
  EXPECT_EQ(helper.Out(), "closed\n");
}

TEST(ErrorDialogWindowTest, WithoutADisplayItExplainsOnStandardErrorAndReturnsAtOnce) {
  TempDir scratch;
  Result run = RunShell("env -u DISPLAY -u WAYLAND_DISPLAY LSAN_OPTIONS=suppressions=" +
                            Quote(KILN_LSAN_X11_SUPPRESSIONS) + " " + Quote(ERROR_DIALOG_HELPER) +
                            " 3",
                        scratch.Path());
  EXPECT_EQ(run.exit, 0) << run.err;
  EXPECT_EQ(run.out, "closed\n");
  const std::string expected =
      "An error has occurred preparing the patch. This problem can commonly be corrected by "
      "reinstalling the game and trying the update again. If this error repeats then contact "
      "Quenlin Technical Support.\n"
      "The patch stopped; the lines below and the log say why.\n"
      "ERROR: unable to extract file Data\\Maps\\Region1.map\n"
      "The system cannot find the path specified.\n"
      "ERROR: unable to extract file Data\\Maps\\Region2.map\n"
      "The system cannot find the path specified.\n"
      "ERROR: unable to extract file Data\\Maps\\Region3.map\n"
      "The system cannot find the path specified.\n"
      "The log of this run: " +
      std::filesystem::path(ERROR_DIALOG_HELPER).parent_path().string() + "/stager.log\n";
  EXPECT_EQ(run.err, expected);
}

}  // namespace
