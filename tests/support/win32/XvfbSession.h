// Real windows in the Windows tests, under Wine: a virtual X screen of the test's own (Xvfb),
// Windows programs started on it in the background, and the Linux X tools (xdotool, xwininfo,
// ImageMagick's import) run on it. The names are those of tests/support/posix/XvfbSession.h, so
// that a test reads the same on both systems; a test that cannot start the screen skips with
// the reason. Defined in XvfbSession.cpp beside this file, which alone sees <windows.h>.
//
// Wine starts a Linux program from CreateProcess (its path on the Z: drive, which maps the
// Linux root), with the Windows environment block as its environment, but gives no handle to
// wait on; so the Linux side runs as small shell scripts in a scratch directory that write
// their output and exit status into files there, and the session waits for those files.
// A Windows program, though, takes its X display from the Linux environment it started with,
// which a Windows parent passes on unchanged: setting DISPLAY in a child's environment block
// does nothing for it. So programs are put on the screen by a launcher (launcher/
// ScreenLauncher.cpp) that a Linux shell starts with DISPLAY set, on a desktop of the screen's
// own: a desktop's windows live on the display of the first program that used it.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "tests/support/ToolRun.h"

class TempDir;

// Sleeps for ms milliseconds.
void XvfbPause(int ms);

// One Xvfb server on a free display number, with a Windows desktop of its own, stopped when
// the object goes.
class XvfbSession {
 public:
  XvfbSession();
  XvfbSession(const XvfbSession &) = delete;
  XvfbSession &operator=(const XvfbSession &) = delete;
  ~XvfbSession();

  // Starts the server (1024 x 768, 24 bits, no TCP) and its desktop, and moves the calling
  // thread onto that desktop, so that its window calls (FindWindow and the like) see the
  // programs on the screen; false with *why when it cannot (no Wine, no Xvfb, or a thread that
  // already has windows of its own on another desktop).
  bool Start(std::string *why);

  // The DISPLAY value of the server, for example ":1".
  const std::string &Display() const { return display_; }

  // The name of the screen's desktop; empty before Start.
  const std::string &Desktop() const { return desktop_; }

  // Puts the calling thread back on its own desktop, closes the screen's and ends the server.
  void Stop();

 private:
  TempDir *scratch_ = nullptr;  // the session's own files: the server's scripts and answers
  std::string display_;
  std::string desktop_;
  std::string serverPid_;  // the Linux process id of Xvfb
  void *desktopHandle_ = nullptr;
  void *previousDesktop_ = nullptr;
};

// A Windows program running in the background on a session's screen (its desktop, with
// DISPLAY set), its standard output and error caught in files under scratch. It is ended
// when the object goes, if it still runs.
class BackgroundProgram {
 public:
  BackgroundProgram() = default;
  BackgroundProgram(const BackgroundProgram &) = delete;
  BackgroundProgram &operator=(const BackgroundProgram &) = delete;
  ~BackgroundProgram();

  // Starts argv[0] (a path of the build machine or of Windows) with argv[1..] on the screen
  // of display (a session of this process that runs), with the extra environment entries
  // ("NAME=value"). False when it could not be started.
  bool Start(const std::vector<std::string> &argv, const std::string &display,
             const std::string &scratch, const std::vector<std::string> &environment = {});

  // Waits up to timeoutMs for the program to end; true with its exit code when it ended.
  bool Wait(int timeoutMs, int *exitStatus);

  bool Running();

  // What it wrote, with "\n" line ends.
  std::string Out() const;
  std::string Err() const;

 private:
  void *process_ = nullptr;
  std::string out_, err_;
};

// Runs command (a Linux shell command line, such as "xdotool getwindowfocus -f") with DISPLAY
// set to display; the Result of ToolRun.h, its files under scratch.
Result XRun(const std::string &display, const std::string &command, const std::string &scratch);

// Waits up to timeoutMs for a mapped window named exactly name; its X window id, or "" when
// none came.
std::string XWaitForWindow(const std::string &display, const std::string &name,
                           const std::string &scratch, int timeoutMs = 20000);

// A window's place and size on the screen.
struct XGEOMETRY {
  int x, y, width, height;
};

bool XWindowGeometry(const std::string &display, const std::string &window,
                     const std::string &scratch, XGEOMETRY *geometry);

// The window's title (WM_NAME).
std::string XWindowName(const std::string &display, const std::string &window,
                        const std::string &scratch);

// Saves a screenshot of window (an id, or "root") as a PNG file (a path of the build machine
// or of Windows).
bool XScreenshot(const std::string &display, const std::string &window, const std::string &path,
                 const std::string &scratch);
