// What only the Windows window search has, beside the cases both systems share
// (PlatWindowFindTest.cpp): bringing a window to the front from hidden or minimized, and 1400
// for windows that are gone.
#include <gtest/gtest.h>

#include <string>

#include "platform/PlatError.h"
#include "platform/PlatWindowFind.h"
#include "tests/platform/PlatWindowFindFixture.h"

TEST_F(PlatWindowFind, BringToFrontShowsAndActivatesTheWindow) {
  BackgroundProgram back, front;
  MADE target, cover;
  ASSERT_TRUE(Show(back, {"window", "KilnTarget", "target", "--children", "2"}, &target));
  ASSERT_TRUE(Show(front, {"window", "KilnCover", "cover"}, &cover));
  const HWND window = Handle(target.window);
  struct {
    const char *what;
    int hiddenAs;  // how the window is put away first
    PLATHWND focus;
  } const cases[] = {
      {"hidden, focus on a child", SW_HIDE, target.children[0]},
      {"minimized, no focus window", SW_MINIMIZE, 0},
      {"hidden, a focus window of another program", SW_HIDE, cover.window},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ShowWindow(window, c.hiddenAs);
    Activate(cover.window);
    ASSERT_EQ(GetForegroundWindow(), Handle(cover.window));
    if (c.hiddenAs == SW_HIDE) {
      ASSERT_FALSE(IsWindowVisible(window));
      ASSERT_FALSE(OnScreen("target"));
    }

    EXPECT_EQ(PlatWindowBringToFront(target.window, c.focus), 1);
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_FALSE(IsIconic(window));
    EXPECT_EQ(GetForegroundWindow(), window);
    const std::string shown = XWaitForWindow(screen_.Display(), "target", Scratch());
    EXPECT_EQ(XWindowName(screen_.Display(), shown, Scratch()), "target");
    // Wine draws the frame itself: X has the client area as the window.
    XGEOMETRY geometry = {};
    RECT client = {};
    EXPECT_TRUE(XWindowGeometry(screen_.Display(), shown, Scratch(), &geometry));
    ASSERT_TRUE(GetClientRect(window, &client));
    EXPECT_EQ(geometry.width, client.right);
    EXPECT_EQ(geometry.height, client.bottom);
    // The focus is given by the window's own program: within the window, never elsewhere.
    GUITHREADINFO thread = {};
    thread.cbSize = sizeof thread;
    ASSERT_TRUE(GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &thread));
    EXPECT_EQ(thread.hwndActive, window);
    EXPECT_TRUE(thread.hwndFocus == window || IsChild(window, thread.hwndFocus));
  }
}

TEST_F(PlatWindowFind, WindowsThatAreGoneAre1400) {
  BackgroundProgram helper;
  MADE made;
  ASSERT_TRUE(Show(helper, {"window", "KilnGone", "gone", "--children", "1", "--popups", "m"},
                   &made));
  PostMessageA(Handle(made.window), WM_CLOSE, 0, 0);
  int status = -1;
  ASSERT_TRUE(helper.Wait(20000, &status));
  ASSERT_EQ(status, 0);
  PlatSetLastError(0xDEAD);
  EXPECT_EQ(PlatWindowFindByClass("KilnGone"), 0u);
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  for (PLATHWND gone : {made.window, made.children[0], made.popups[0], 0u}) {
    SCOPED_TRACE(gone);
    PlatSetLastError(0xDEAD);
    EXPECT_EQ(PlatWindowLastActivePopup(gone), 0u);
    EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    PlatSetLastError(0xDEAD);
    EXPECT_EQ(PlatWindowTopChild(gone), 0u);
    EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    PlatSetLastError(0xDEAD);
    EXPECT_EQ(PlatWindowBringToFront(gone, 0), 0);
    EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  }
}
