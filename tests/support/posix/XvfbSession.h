// Real windows in tests: a virtual X screen of the test's own (Xvfb), a program started on it in
// the background, and xdotool and ImageMagick's import to find windows, press keys, click and
// take screenshots. A test that cannot start the screen skips with the reason.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ToolRun.h"

// Sleeps for ms milliseconds.
inline void XvfbPause(int ms) {
  struct timespec pause = {ms / 1000, (long)(ms % 1000) * 1000000L};
  nanosleep(&pause, nullptr);
}

// One Xvfb server on a free display number, stopped when the object goes.
class XvfbSession {
 public:
  XvfbSession() = default;
  XvfbSession(const XvfbSession &) = delete;
  XvfbSession &operator=(const XvfbSession &) = delete;
  ~XvfbSession() { Stop(); }

  // Starts the server (1024 x 768, 24 bits, no TCP); false with *why when it cannot.
  bool Start(std::string *why) {
    int fds[2];
    if (pipe(fds) != 0) {
      *why = "no pipe for Xvfb";
      return false;
    }
    pid_ = fork();
    if (pid_ < 0) {
      *why = "cannot fork for Xvfb";
      close(fds[0]);
      close(fds[1]);
      return false;
    }
    if (pid_ == 0) {
      close(fds[0]);
      int null = open("/dev/null", O_RDWR);
      if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
      }
      std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24",
             "-nolisten", "tcp", "-noreset", (char *)nullptr);
      _exit(127);
    }
    close(fds[1]);
    // Xvfb writes the display number it took once it listens.
    std::string number;
    struct pollfd wait = {fds[0], POLLIN, 0};
    for (int waited = 0; waited < 20000; waited += 100) {
      if (poll(&wait, 1, 100) > 0) {
        char c;
        ssize_t got;
        while ((got = read(fds[0], &c, 1)) == 1 && c != '\n') number += c;
        if (got == 1 || !number.empty() || got == 0) break;
      }
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
    }
    close(fds[0]);
    if (number.empty()) {
      *why = pid_ < 0 ? "Xvfb did not start (is it installed?)" : "Xvfb gave no display number";
      Stop();
      return false;
    }
    display_ = ":" + number;
    return true;
  }

  // The DISPLAY value of the server, for example ":1".
  const std::string &Display() const { return display_; }

  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status;
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// A program running in the background with DISPLAY set, its output caught in files under
// scratch. It is killed when the object goes, if it still runs.
class BackgroundProgram {
 public:
  BackgroundProgram() = default;
  BackgroundProgram(const BackgroundProgram &) = delete;
  BackgroundProgram &operator=(const BackgroundProgram &) = delete;
  ~BackgroundProgram() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      int status;
      waitpid(pid_, &status, 0);
    }
  }

  // Starts argv[0] (a path) with argv, DISPLAY=display and the extra environment entries
  // ("NAME=value").
  bool Start(const std::vector<std::string> &argv, const std::string &display,
             const std::string &scratch, const std::vector<std::string> &environment = {}) {
    out_ = scratch + "/background.out";
    err_ = scratch + "/background.err";
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out >= 0) dup2(out, 1);
      if (err >= 0) dup2(err, 2);
      setenv("DISPLAY", display.c_str(), 1);
      unsetenv("WAYLAND_DISPLAY");
      for (const std::string &entry : environment) putenv(strdup(entry.c_str()));
      std::vector<char *> args;
      for (const std::string &arg : argv) args.push_back(const_cast<char *>(arg.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    return true;
  }

  // Waits up to timeoutMs for the program to end; true with its exit status (128 + signal for
  // a signal) when it ended.
  bool Wait(int timeoutMs, int *exitStatus) {
    for (int waited = 0; pid_ > 0; waited += 20) {
      int status;
      pid_t got = waitpid(pid_, &status, WNOHANG);
      if (got == pid_) {
        pid_ = -1;
        *exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
      }
      if (waited >= timeoutMs) return false;
      XvfbPause(20);
    }
    return false;
  }

  bool Running() {
    return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0;
  }

  std::string Out() const { return ReadAll(out_); }
  std::string Err() const { return ReadAll(err_); }

 private:
  pid_t pid_ = -1;
  std::string out_, err_;
};

// Runs xdotool (or any command) on display; the Result of ToolRun.h.
inline Result XRun(const std::string &display, const std::string &command,
                   const std::string &scratch) {
  return RunShell("DISPLAY=" + Quote(display) + " " + command, scratch);
}

// Waits up to timeoutMs for a mapped window named exactly name; its id, or "" when none came.
inline std::string XWaitForWindow(const std::string &display, const std::string &name,
                                  const std::string &scratch, int timeoutMs = 20000) {
  for (int waited = 0; waited <= timeoutMs; waited += 100) {
    Result found = XRun(display,
                        "xdotool search --onlyvisible --name " + Quote("^" + name + "$"),
                        scratch);
    if (found.exit == 0 && !found.out.empty()) {
      return found.out.substr(0, found.out.find('\n'));
    }
    XvfbPause(100);
  }
  return "";
}

// A window's place and size on the screen.
struct XGEOMETRY {
  int x, y, width, height;
};

inline bool XWindowGeometry(const std::string &display, const std::string &window,
                            const std::string &scratch, XGEOMETRY *geometry) {
  Result shown = XRun(display, "xdotool getwindowgeometry --shell " + window, scratch);
  if (shown.exit != 0) return false;
  auto field = [&](const std::string &key) {
    size_t at = shown.out.find(key + "=");
    return at == std::string::npos ? -1 : atoi(shown.out.c_str() + at + key.size() + 1);
  };
  *geometry = {field("X"), field("Y"), field("WIDTH"), field("HEIGHT")};
  return geometry->width > 0 && geometry->height > 0;
}

// The window's title (WM_NAME).
inline std::string XWindowName(const std::string &display, const std::string &window,
                               const std::string &scratch) {
  Result shown = XRun(display, "xdotool getwindowname " + window, scratch);
  std::string name = shown.out;
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

// Saves a screenshot of window (an id, or "root") as a PNG file.
inline bool XScreenshot(const std::string &display, const std::string &window,
                        const std::string &path, const std::string &scratch) {
  return XRun(display, "import -window " + window + " " + Quote(path), scratch).exit == 0;
}
