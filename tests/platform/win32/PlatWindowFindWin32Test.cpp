// Other programs' windows on Windows, on a virtual screen of the test's own under Wine, made by
// a helper program: found by class (case-blind, as the system compares classes) and by
// nothing else, the topmost of a class, the last active popup and the top child (the window
// itself when it has none), bringing a window to the front, and 1400 for windows that are gone.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "TempDir.h"
#include "platform/PlatError.h"
#include "platform/PlatWindowFind.h"
#include "tests/support/win32/XvfbSession.h"

#include "platform/win32/PlatWindows.h"

namespace {

// What a helper made, by the kinds it reports.
struct MADE {
  PLATHWND window = 0;
  std::vector<PLATHWND> children;
  std::vector<PLATHWND> popups;
};

HWND Handle(PLATHWND window) {
  return reinterpret_cast<HWND>((uintptr_t)window);
}

class PlatWindowFind : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!screen_.Start(&why)) GTEST_SKIP() << "no virtual screen: " << why;
  }

  const std::string &Scratch() const { return scratch_.Path(); }

  // Starts the helper with arguments and waits until it has made its windows; false (with a
  // failure) when it did not.
  bool Show(BackgroundProgram &helper, const std::vector<std::string> &arguments, MADE *made) {
    std::string own = scratch_.Native("helper-" + std::to_string(++helpers_));
    CreateDirectoryA(own.c_str(), nullptr);
    std::vector<std::string> argv = {TEST_WINDOW_HELPER, "window"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    if (!helper.Start(argv, screen_.Display(), own)) {
      ADD_FAILURE() << "cannot start the helper: " << helper.Err();
      return false;
    }
    std::string out;
    for (int waited = 0; waited < 30000; waited += 20) {
      out = helper.Out();
      if (out.find("ready\n") != std::string::npos) break;
      if (!helper.Running()) break;
      XvfbPause(20);
    }
    if (out.find("ready\n") == std::string::npos) {
      ADD_FAILURE() << "the helper did not get ready: " << out << helper.Err();
      return false;
    }
    std::istringstream lines(out);
    std::string kind;
    unsigned long id = 0;
    while (lines >> kind && kind != "ready" && lines >> id) {
      if (kind == "window") made->window = (PLATHWND)id;
      else if (kind == "child") made->children.push_back((PLATHWND)id);
      else if (kind == "popup") made->popups.push_back((PLATHWND)id);
    }
    return made->window != 0;
  }

  // Puts window on top of its siblings, as its own program would.
  static void Raise(PLATHWND window) {
    SetWindowPos(Handle(window), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }

  // Makes window the foreground window. The system tells the window's program with a message
  // of its own; a message sent after it comes back only once the program has taken it in.
  static void Activate(PLATHWND window) {
    SetForegroundWindow(Handle(window));
    SendMessageA(Handle(window), WM_NULL, 0, 0);
  }

  // Whether the screen shows a window titled title (X's view, through xdotool).
  bool OnScreen(const std::string &title) {
    Result found = XRun(screen_.Display(),
                        "xdotool search --onlyvisible --name " + Quote("^" + title + "$"),
                        Scratch());
    return found.exit == 0 && !found.out.empty();
  }

  XvfbSession screen_;
  TempDir scratch_;
  int helpers_ = 0;
};

}  // namespace

TEST_F(PlatWindowFind, AWindowIsFoundByItsClassAndNothingElse) {
  BackgroundProgram helper;
  MADE made;
  ASSERT_TRUE(Show(helper, {"KilnFindClass", "Kiln Find Title"}, &made));
  struct {
    const char *name;
    bool found;
  } const cases[] = {
      {"KilnFindClass", true}, {"kilnfindclass", true}, {"Kiln Find Title", false},
      {"KilnFind", false},     {"KilnFindClassX", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    PlatSetLastError(0xDEAD);
    PLATHWND found = PlatWindowFindByClass(c.name);
    EXPECT_EQ(found, c.found ? made.window : 0u);
    if (!c.found) {
      EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    }
  }
  for (const char *name : {(const char *)nullptr, ""}) {
    PlatSetLastError(0xDEAD);
    EXPECT_EQ(PlatWindowFindByClass(name), 0u);
    EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_PARAMETER);
  }
}

TEST_F(PlatWindowFind, TheTopmostOfAClass) {
  BackgroundProgram first, second;
  MADE one, two;
  ASSERT_TRUE(Show(first, {"KilnTwin", "first"}, &one));
  ASSERT_TRUE(Show(second, {"KilnTwin", "second"}, &two));
  EXPECT_EQ(PlatWindowFindByClass("KilnTwin"), two.window);  // shown last, so on top
  Raise(one.window);
  EXPECT_EQ(PlatWindowFindByClass("KilnTwin"), one.window);
}

TEST_F(PlatWindowFind, TheLastActivePopupIsTheOneShownLast) {
  struct {
    const char *popups;  // m: shown, u: hidden, in the order made
    bool raiseFirst;     // the first popup made active again
    int expected;        // the index of the popup, or -1 for the window itself
  } const cases[] = {
      {"", false, -1}, {"u", false, -1}, {"m", false, 0},
      {"mm", false, 1}, {"mmu", false, 1}, {"mm", true, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string("popups \"") + c.popups + (c.raiseFirst ? "\", first raised" : "\""));
    BackgroundProgram helper, bystander;
    MADE made, other;
    std::vector<std::string> arguments = {"KilnOwner", "owner", "--popups", c.popups};
    if (c.raiseFirst) arguments.push_back("--raise-first-popup");
    ASSERT_TRUE(Show(helper, arguments, &made));
    // Shown after them all, a popup of another window, which is no popup of ours.
    ASSERT_TRUE(Show(bystander, {"KilnBystander", "bystander", "--popups", "m"}, &other));
    PLATHWND expected = c.expected < 0 ? made.window : made.popups[(size_t)c.expected];
    EXPECT_EQ(PlatWindowLastActivePopup(made.window), expected);
    EXPECT_EQ(PlatWindowLastActivePopup(other.window), other.popups[0]);
  }
}

TEST_F(PlatWindowFind, TheTopChildIsTheFirstInStackingOrder) {
  BackgroundProgram parent, single;
  MADE made, alone;
  ASSERT_TRUE(Show(parent, {"KilnParent", "parent", "--children", "3"}, &made));
  ASSERT_EQ(made.children.size(), 3u);
  ASSERT_TRUE(Show(single, {"KilnSingle", "single"}, &alone));
  // A new child goes below its siblings (a dialog's controls stack in the order they were
  // made), so the first one made is on top.
  EXPECT_EQ(PlatWindowTopChild(made.window), made.children[0]);
  Raise(made.children[2]);
  EXPECT_EQ(PlatWindowTopChild(made.window), made.children[2]);
  EXPECT_EQ(PlatWindowTopChild(made.children[1]), made.children[1]);
  EXPECT_EQ(PlatWindowTopChild(alone.window), alone.window);
}

TEST_F(PlatWindowFind, BringToFrontShowsAndActivatesTheWindow) {
  BackgroundProgram back, front;
  MADE target, cover;
  ASSERT_TRUE(Show(back, {"KilnTarget", "target", "--children", "2"}, &target));
  ASSERT_TRUE(Show(front, {"KilnCover", "cover"}, &cover));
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
  ASSERT_TRUE(Show(helper, {"KilnGone", "gone", "--children", "1", "--popups", "m"}, &made));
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
