// What only Linux's window search has, beside the cases both systems share
// (PlatWindowFindTest.cpp): the client found inside a frame, nothing without a display, ids
// that no window has, and bringing a window to the front, both by raising and focusing it (no
// window manager runs on the test screen) and through a stand-in window manager's activation
// request.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "ScopedEnv.h"
#include "platform/PlatDialog.h"
#include "platform/PlatError.h"
#include "platform/PlatWindowFind.h"
#include "tests/platform/PlatWindowFindFixture.h"

TEST_F(PlatWindowFind, TheClientInsideAFrameIsFound) {
  BackgroundProgram framed;
  MADE inner;
  ASSERT_TRUE(Show(framed, {"window", "KilnFramed", "framed", "--framed"}, &inner));
  ASSERT_NE(inner.frame, 0u);
  EXPECT_EQ(PlatWindowFindByClass("KilnFramed"), inner.window);
}

TEST(PlatWindowFindNoDisplay, NothingIsFoundAndNothingIsShown) {
  // A display number with no server behind it.
  int number = 700;
  struct stat info;
  while (stat(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), &info) == 0) ++number;
  const std::string unreachable = ":" + std::to_string(number);
  for (const char *display : {(const char *)nullptr, "", unreachable.c_str()}) {
    SCOPED_TRACE(display ? display : "(unset)");
    ScopedEnv setting("DISPLAY", display);
    PlatSetLastError(0xDEAD);
    EXPECT_EQ(PlatWindowFindByClass("KilnAnything"), 0u);
    EXPECT_EQ(PlatGetLastError(), ERROR_NOT_SUPPORTED);
    PlatSetLastError(0xDEAD);
    EXPECT_EQ(PlatWindowLastActivePopup(0x200001), 0u);
    EXPECT_EQ(PlatGetLastError(), ERROR_NOT_SUPPORTED);
    PlatSetLastError(0xDEAD);
    EXPECT_EQ(PlatWindowTopChild(0x200001), 0u);
    EXPECT_EQ(PlatGetLastError(), ERROR_NOT_SUPPORTED);
    PlatSetLastError(0xDEAD);
    EXPECT_EQ(PlatWindowBringToFront(0x200001, 0), 0);
    EXPECT_EQ(PlatGetLastError(), ERROR_NOT_SUPPORTED);
  }
}

TEST_F(PlatWindowFind, IdsThatNoWindowHasHaveNoPopupAndNoTopChild) {
  BackgroundProgram helper;
  MADE made;
  ASSERT_TRUE(Show(helper, {"window", "KilnOwner", "owner"}, &made));
  // An id of the helper's that it never used, and no window at all.
  for (PLATHWND missing : {made.window + 0x4000, 0u}) {
    PlatSetLastError(0xDEAD);
    EXPECT_EQ(PlatWindowLastActivePopup(missing), 0u);
    EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    PlatSetLastError(0xDEAD);
    EXPECT_EQ(PlatWindowTopChild(missing), 0u);
    EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  }
}

TEST_F(PlatWindowFind, BringToFrontMapsRaisesAndFocusesWithoutAWindowManager) {
  BackgroundProgram back, front;
  MADE target, cover;
  ASSERT_TRUE(Show(back, {"window", "KilnTarget", "target", "--children", "2"}, &target));
  ASSERT_TRUE(Show(front, {"window", "KilnCover", "cover"}, &cover));
  const PLATHWND vanished = target.window + 0x4000;
  struct {
    const char *what;
    PLATHWND focus;
    PLATHWND focused;  // 0: whatever, as long as the call succeeds
    const char *managerLeftovers;  // "gone", "stale" or none
  } const cases[] = {
      {"focus on a child", target.children[0], target.children[0], nullptr},
      {"no focus window", 0, target.window, nullptr},
      {"a focus window that vanished", vanished, 0, nullptr},
      // A killed window manager leaves its lists on the root, but nobody would activate: its
      // check window is gone, or its id now belongs to a window that does not name itself.
      {"a window manager that has gone", target.children[1], target.children[1], "gone"},
      {"a check window that is not one", target.children[0], target.children[0], "stale"},
  };
  BackgroundProgram leftovers;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    MADE stale;
    if (c.managerLeftovers && strcmp(c.managerLeftovers, "stale") == 0) {
      ASSERT_TRUE(Show(leftovers, {"manager", "--stale"}, &stale));
    }
    if (c.managerLeftovers && strcmp(c.managerLeftovers, "gone") == 0) {
      MADE gone;
      {
        BackgroundProgram manager;
        ASSERT_TRUE(Show(manager, {"manager"}, &gone));
      }
      // The server drops the manager's windows once it sees the connection close.
      bool dropped = false;
      for (int waited = 0; waited < 10000 && !dropped; waited += 20) {
        dropped = XRun(screen_.Display(), "xwininfo -id " + std::to_string(gone.window),
                       Scratch()).exit != 0;
        if (!dropped) XvfbPause(20);
      }
      ASSERT_TRUE(dropped);
      ASSERT_NE(Tool("xprop -root _NET_SUPPORTED").find("_NET_ACTIVE_WINDOW"), std::string::npos);
    }
    // Each case starts with the target unmapped below the cover, and the focus on the cover.
    Tool("xdotool windowunmap --sync " + std::to_string(target.window));
    Tool("xdotool windowraise " + std::to_string(cover.window) + " windowfocus --sync " +
         std::to_string(cover.window));
    ASSERT_FALSE(Viewable(target.window));
    ASSERT_EQ(TopOfScreen(), cover.window);

    EXPECT_EQ(PlatWindowBringToFront(target.window, c.focus), 1);
    EXPECT_TRUE(Viewable(target.window));
    EXPECT_EQ(TopOfScreen(), target.window);
    if (c.focused) {
      EXPECT_EQ(Focus(), c.focused);
    }
  }
  for (PLATHWND missing : {vanished, 0u}) {
    PlatSetLastError(0xDEAD);
    EXPECT_EQ(PlatWindowBringToFront(missing, 0), 0);
    EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  }
}

TEST_F(PlatWindowFind, BringToFrontAsksARunningWindowManagerToActivate) {
  BackgroundProgram target, manager;
  MADE made, none;
  ASSERT_TRUE(Show(target, {"window", "KilnManaged", "managed", "--children", "1"}, &made));
  ASSERT_TRUE(Show(manager, {"manager"}, &none));
  Tool("xdotool windowunmap --sync " + std::to_string(made.window));

  ASSERT_EQ(PlatWindowBringToFront(made.window, made.children[0]), 1);
  const std::string activated = "activate " + std::to_string(made.window) + " 1\n";
  std::string seen;
  for (int waited = 0; waited < 10000; waited += 20) {
    seen = manager.Out();
    if (seen.find(activated) != std::string::npos) break;
    XvfbPause(20);
  }
  EXPECT_NE(seen.find(activated), std::string::npos) << seen;
  // The map went to the manager as a request, and the focus was left to it.
  EXPECT_NE(seen.find("map " + std::to_string(made.window) + "\n"), std::string::npos) << seen;
  EXPECT_NE(Focus(), made.children[0]);
}
