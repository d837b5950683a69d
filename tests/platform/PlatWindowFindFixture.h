// The window-search fixture of the system the tests are built for: PlatWindowFind, with the
// same calls on both (Show, Raise, Scratch), and what the systems' searches differ in, so that
// the cases that do not depend on the system are written once. Linux's helper makes X windows
// on a virtual screen with DISPLAY set; Windows' makes the system's windows under Wine.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "TempDir.h"
#include "platform/PlatError.h"
#include "platform/PlatWindowFind.h"
#ifdef _WIN32
#include "platform/win32/PlatWindows.h"
#include "tests/support/win32/XvfbSession.h"
#else
#include <sys/stat.h>

#include "ScopedEnv.h"
#include "tests/support/posix/XvfbSession.h"
#endif

// What a helper made, by the kinds it reports.
struct MADE {
  PLATHWND window = 0;  // or, for Linux's stand-in manager, its check window
  PLATHWND frame = 0;
  std::vector<PLATHWND> children;
  std::vector<PLATHWND> popups;
};

#ifdef _WIN32
// Windows compares classes without regard to case.
const bool kClassesAreCaseBlind = true;
// A new child goes below its siblings (a dialog's controls stack in the order they were made),
// so the first one made is on top.
const bool kNewChildOnTop = false;
// How long a helper may take to make its windows: Wine starts a program slowly.
const int kHelperReadyMs = 30000;

inline HWND Handle(PLATHWND window) {
  return reinterpret_cast<HWND>((uintptr_t)window);
}
#else
const bool kClassesAreCaseBlind = false;
// A window mapped last is on top of its siblings.
const bool kNewChildOnTop = true;
const int kHelperReadyMs = 20000;

inline std::vector<std::string> HelperEnvironment() {
  return {std::string("LSAN_OPTIONS=suppressions=") + KILN_LSAN_X11_SUPPRESSIONS};
}
#endif

class PlatWindowFind : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!screen_.Start(&why)) GTEST_SKIP() << "no virtual screen: " << why;
#ifndef _WIN32
    display_ = std::make_unique<ScopedEnv>("DISPLAY", screen_.Display().c_str());
#endif
  }

  const std::string &Scratch() const { return scratch_.Path(); }

  // Starts the helper with arguments (the first the kind of thing it makes: "window", or on
  // Linux "manager") and waits until it has made its windows; false (with a failure) when it
  // did not.
  bool Show(BackgroundProgram &helper, const std::vector<std::string> &arguments, MADE *made) {
    std::string own = scratch_.Native("helper-" + std::to_string(++helpers_));
    std::vector<std::string> argv = {TEST_WINDOW_HELPER};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
#ifdef _WIN32
    CreateDirectoryA(own.c_str(), nullptr);
    if (!helper.Start(argv, screen_.Display(), own)) {
      ADD_FAILURE() << "cannot start the helper: " << helper.Err();
      return false;
    }
#else
    mkdir(own.c_str(), 0755);
    if (!helper.Start(argv, screen_.Display(), own, HelperEnvironment())) {
      ADD_FAILURE() << "cannot start the helper";
      return false;
    }
#endif
    std::string out;
    for (int waited = 0; waited < kHelperReadyMs; waited += 20) {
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
      if (kind == "window" || kind == "check") made->window = (PLATHWND)id;
      else if (kind == "frame") made->frame = (PLATHWND)id;
      else if (kind == "child") made->children.push_back((PLATHWND)id);
      else if (kind == "popup") made->popups.push_back((PLATHWND)id);
    }
    return made->window != 0;
  }

#ifdef _WIN32
  // Puts window on top of its siblings, as its own program would.
  void Raise(PLATHWND window) {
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
#else
  // Runs a command with DISPLAY set; its output, with a failure when it did not succeed.
  std::string Tool(const std::string &command) {
    Result run = XRun(screen_.Display(), command, Scratch());
    EXPECT_EQ(run.exit, 0) << command << ": " << run.err;
    return run.out;
  }

  // Puts window on top of its siblings.
  void Raise(PLATHWND window) { Tool("xdotool windowraise " + std::to_string(window)); }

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
#endif

  XvfbSession screen_;
  TempDir scratch_;
#ifndef _WIN32
  std::unique_ptr<ScopedEnv> display_;
#endif
  int helpers_ = 0;
};
