// Other programs' windows on a virtual screen of the test's own, made by a helper program:
// found by class (and by nothing else), the topmost of a class and the client inside a frame,
// nothing without a display, the last active popup and the top child, and bringing a window
// to the front, both by raising and focusing it (no window manager runs on the test screen)
// and through a stand-in window manager's activation request.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ScopedEnv.h"
#include "TempDir.h"
#include "tests/support/posix/XvfbSession.h"
#include "platform/PlatDialog.h"
#include "platform/PlatError.h"
#include "platform/PlatWindowFind.h"

namespace {

// What a helper made, by the kinds it reports.
struct MADE {
  PLATHWND window = 0;  // or, for the stand-in manager, its check window
  PLATHWND frame = 0;
  std::vector<PLATHWND> children;
  std::vector<PLATHWND> popups;
};

std::vector<std::string> HelperEnvironment() {
  return {std::string("LSAN_OPTIONS=suppressions=") + KILN_LSAN_X11_SUPPRESSIONS};
}

class PlatWindowFind : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!screen_.Start(&why)) GTEST_SKIP() << "no virtual screen: " << why;
    display_ = std::make_unique<ScopedEnv>("DISPLAY", screen_.Display().c_str());
  }

  const std::string &Scratch() const { return scratch_.Path(); }

  // Starts the helper with arguments and waits until it has made its windows; false (with a
  // failure) when it did not.
  bool Show(BackgroundProgram &helper, const std::vector<std::string> &arguments, MADE *made) {
    std::string own = scratch_.Native("helper-" + std::to_string(++helpers_));
    mkdir(own.c_str(), 0755);
    std::vector<std::string> argv = {TEST_WINDOW_HELPER};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    if (!helper.Start(argv, screen_.Display(), own, HelperEnvironment())) {
      ADD_FAILURE() << "cannot start the helper";
      return false;
    }
    std::string out;
    for (int waited = 0; waited < 20000; waited += 20) {
      out = helper.Out();
      if (out.find("ready\n") != std::string::npos) break;
      if (!helper.Running()) break;
      XvfbPause(20);
    }
    if (out.find("ready\n") == std::string::npos) {
      ADD_FAILURE() << "the helper did not get ready: " << helper.Err();
      return false;
    }
    std::istringstream lines(out);
    std::string kind;
    unsigned long id = 0;
    while (lines >> kind && kind != "ready" && lines >> id) {
      if (kind == "window" || kind == "check") made->window = (PLATHWND)id;
      else if (kind == "frame") made->frame = (PLATHWND)id;
      else if (kind == "child") made->children.push_back((PLATHWND)id);
      else if (kind == "popup") made->popups.push_back((PLATHWND)id);
    }
    return made->window != 0;
  }

  // Runs a command with DISPLAY set; its output, with a failure when it did not succeed.
  std::string Tool(const std::string &command) {
    Result run = XRun(screen_.Display(), command, Scratch());
    EXPECT_EQ(run.exit, 0) << command << ": " << run.err;
    return run.out;
  }

  // The root's child at the top of the stacking order (xwininfo lists the topmost first).
  PLATHWND TopOfScreen() {
    std::istringstream lines(Tool("xwininfo -root -children"));
    std::string line;
    bool inList = false;
    while (std::getline(lines, line)) {
      if (line.find("children:") != std::string::npos || line.find("child:") != std::string::npos) {
        inList = true;
      } else if (inList) {
        return (PLATHWND)strtoul(line.c_str(), nullptr, 16);
      }
    }
    return 0;
  }

  bool Viewable(PLATHWND window) {
    return Tool("xwininfo -id " + std::to_string(window)).find("Map State: IsViewable") !=
           std::string::npos;
  }

  // The window that has the input focus itself (not its top-level ancestor).
  PLATHWND Focus() {
    Result run = XRun(screen_.Display(), "xdotool getwindowfocus -f", Scratch());
    return run.exit == 0 ? (PLATHWND)strtoul(run.out.c_str(), nullptr, 10) : 0;
  }

  XvfbSession screen_;
  TempDir scratch_;
  std::unique_ptr<ScopedEnv> display_;
  int helpers_ = 0;
};

}  // namespace

TEST_F(PlatWindowFind, AWindowIsFoundByItsClassAndNothingElse) {
  BackgroundProgram helper;
  MADE made;
  ASSERT_TRUE(Show(helper, {"window", "KilnFindClass", "Kiln Find Title", "--instance",
                            "kiln-find-instance"}, &made));
  struct {
    const char *name;
    bool found;
  } const cases[] = {
      {"KilnFindClass", true},  {"Kiln Find Title", false}, {"kiln-find-instance", false},
      {"kilnfindclass", false}, {"KilnFind", false},        {"KilnFindClassX", false},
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

TEST_F(PlatWindowFind, TheTopmostOfAClassAndTheClientInsideAFrame) {
  BackgroundProgram first, second, framed;
  MADE one, two, inner;
  ASSERT_TRUE(Show(first, {"window", "KilnTwin", "first"}, &one));
  ASSERT_TRUE(Show(second, {"window", "KilnTwin", "second"}, &two));
  EXPECT_EQ(PlatWindowFindByClass("KilnTwin"), two.window);  // mapped last, so on top
  Tool("xdotool windowraise " + std::to_string(one.window));
  EXPECT_EQ(PlatWindowFindByClass("KilnTwin"), one.window);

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

TEST_F(PlatWindowFind, TheLastActivePopupIsTheTopmostMappedOne) {
  struct {
    const char *popups;  // m: mapped, u: unmapped, in the order made (each above the last)
    bool raiseFirst;
    int expected;  // the index of the popup, or -1 for the window itself
  } const cases[] = {
      {"", false, -1}, {"u", false, -1}, {"m", false, 0},
      {"mm", false, 1}, {"mmu", false, 1}, {"mm", true, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string("popups \"") + c.popups + (c.raiseFirst ? "\", first raised" : "\""));
    BackgroundProgram helper, bystander;
    MADE made, other;
    std::vector<std::string> arguments = {"window", "KilnOwner", "owner", "--popups", c.popups};
    if (c.raiseFirst) arguments.push_back("--raise-first-popup");
    ASSERT_TRUE(Show(helper, arguments, &made));
    // Above them all, a mapped popup of another window, which is no popup of ours.
    ASSERT_TRUE(Show(bystander, {"window", "KilnBystander", "bystander", "--popups", "m"},
                     &other));
    PLATHWND expected = c.expected < 0 ? made.window : made.popups[(size_t)c.expected];
    EXPECT_EQ(PlatWindowLastActivePopup(made.window), expected);
    EXPECT_EQ(PlatWindowLastActivePopup(other.window), other.popups[0]);
  }
  BackgroundProgram helper;
  MADE made;
  ASSERT_TRUE(Show(helper, {"window", "KilnOwner", "owner"}, &made));
  // An id of the helper's that it never used, and no window at all.
  for (PLATHWND missing : {made.window + 0x4000, 0u}) {
    PlatSetLastError(0xDEAD);
    EXPECT_EQ(PlatWindowLastActivePopup(missing), 0u);
    EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  }
}

TEST_F(PlatWindowFind, TheTopChildIsTheLastInStackingOrder) {
  BackgroundProgram parent, single;
  MADE made, alone;
  ASSERT_TRUE(Show(parent, {"window", "KilnParent", "parent", "--children", "3"}, &made));
  ASSERT_EQ(made.children.size(), 3u);
  ASSERT_TRUE(Show(single, {"window", "KilnSingle", "single"}, &alone));
  EXPECT_EQ(PlatWindowTopChild(made.window), made.children[2]);
  Tool("xdotool windowraise " + std::to_string(made.children[0]));
  EXPECT_EQ(PlatWindowTopChild(made.window), made.children[0]);
  EXPECT_EQ(PlatWindowTopChild(made.children[1]), made.children[1]);
  EXPECT_EQ(PlatWindowTopChild(alone.window), alone.window);
  for (PLATHWND missing : {made.window + 0x4000, 0u}) {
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
