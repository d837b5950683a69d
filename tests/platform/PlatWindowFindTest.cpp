// Other programs' windows on a virtual screen of the test's own, made by a helper program, on
// both systems (each system's fixture is in PlatWindowFindFixture.h): found by class and by
// nothing else, the topmost of a class, the last active popup, and the top child (the window
// itself when it has none).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/PlatError.h"
#include "platform/PlatWindowFind.h"
#include "tests/platform/PlatWindowFindFixture.h"

TEST_F(PlatWindowFind, AWindowIsFoundByItsClassAndNothingElse) {
  BackgroundProgram helper;
  MADE made;
#ifdef _WIN32
  ASSERT_TRUE(Show(helper, {"window", "KilnFindClass", "Kiln Find Title"}, &made));
#else
  ASSERT_TRUE(Show(helper, {"window", "KilnFindClass", "Kiln Find Title", "--instance",
                            "kiln-find-instance"}, &made));
#endif
  struct {
    const char *name;
    bool found;
  } const cases[] = {
      {"KilnFindClass", true},
      {"kilnfindclass", kClassesAreCaseBlind},
      {"Kiln Find Title", false},
#ifndef _WIN32
      {"kiln-find-instance", false},  // X's instance name beside the class
#endif
      {"KilnFind", false},
      {"KilnFindClassX", false},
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
  ASSERT_TRUE(Show(first, {"window", "KilnTwin", "first"}, &one));
  ASSERT_TRUE(Show(second, {"window", "KilnTwin", "second"}, &two));
  EXPECT_EQ(PlatWindowFindByClass("KilnTwin"), two.window);  // shown last, so on top
  Raise(one.window);
  EXPECT_EQ(PlatWindowFindByClass("KilnTwin"), one.window);
}

TEST_F(PlatWindowFind, TheLastActivePopupIsTheTopmostShownOne) {
  struct {
    const char *popups;  // m: shown (mapped), u: hidden, in the order made (each above the last)
    bool raiseFirst;     // the first popup made active (raised) again
    int expected;        // the index of the popup, or -1 for the window itself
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
    // Shown after them all, a popup of another window, which is no popup of ours.
    ASSERT_TRUE(Show(bystander, {"window", "KilnBystander", "bystander", "--popups", "m"},
                     &other));
    PLATHWND expected = c.expected < 0 ? made.window : made.popups[(size_t)c.expected];
    EXPECT_EQ(PlatWindowLastActivePopup(made.window), expected);
    EXPECT_EQ(PlatWindowLastActivePopup(other.window), other.popups[0]);
  }
}

TEST_F(PlatWindowFind, TheTopChildIsTheTopmostInStackingOrder) {
  BackgroundProgram parent, single;
  MADE made, alone;
  ASSERT_TRUE(Show(parent, {"window", "KilnParent", "parent", "--children", "3"}, &made));
  ASSERT_EQ(made.children.size(), 3u);
  ASSERT_TRUE(Show(single, {"window", "KilnSingle", "single"}, &alone));
  // The child on top as made, and the one at the other end of the stack.
  const size_t top = kNewChildOnTop ? 2 : 0, bottom = 2 - top;
  EXPECT_EQ(PlatWindowTopChild(made.window), made.children[top]);
  Raise(made.children[bottom]);
  EXPECT_EQ(PlatWindowTopChild(made.window), made.children[bottom]);
  EXPECT_EQ(PlatWindowTopChild(made.children[1]), made.children[1]);
  EXPECT_EQ(PlatWindowTopChild(alone.window), alone.window);
}
