// The virtual X screen of the Windows tests under Wine (XvfbSession.h explains the route).
#include "tests/support/win32/XvfbSession.h"

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"

#include "platform/win32/PlatWindows.h"

namespace {

// The shell every Linux step runs in, through the drive that maps the Linux root.
constexpr char kShell[] = "Z:\\bin\\sh";

// How long the Linux steps may take on a busy machine before they count as lost.
constexpr int kServerStartMs = 20000;
constexpr int kStepMs = 120000;

// The desktops of this process's running sessions, by display, for the programs started on
// them.
std::mutex g_desktopsLock;
std::map<std::string, std::string> g_desktops;

std::atomic<unsigned> g_scriptCount{0};

// A name for the files of one step in a shared scratch directory: this process's and a
// count's.
std::string StepName(const char *what) {
  return std::string(what) + "-" + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(++g_scriptCount);
}

std::string In(const std::string &directory, const std::string &name) {
  return directory + "\\" + name;
}

bool Exists(const std::string &path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Waits up to timeoutMs for path to hold a whole answer, which ends with a line end; the
// answer, or "" when none came. A file that a Windows program under Wine wrote and renamed
// into place has been seen there empty for a moment, so its being there is not enough.
std::string WaitForLine(const std::string &path, int timeoutMs) {
  for (int waited = 0; waited <= timeoutMs; waited += 10) {
    std::string text = ReadAll(path);
    if (!text.empty() && text.back() == '\n') return text;
    Sleep(10);
  }
  return "";
}

// Starts script with the Linux shell in directory, which is also where the script's relative
// names point. No standard handle of ours goes with it: a server left behind must never hold
// the test's output open.
bool RunScript(const std::string &directory, const std::string &name, const std::string &script) {
  WriteAll(In(directory, name + ".sh"), script);
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE none = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            &inherit, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = startup.hStdOutput = startup.hStdError = none;
  std::string line = std::string(kShell) + " " + name + ".sh";
  PROCESS_INFORMATION process = {};
  BOOL started = CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr,
                                directory.c_str(), &startup, &process);
  // Wine hands back no handles for a Linux program; a Windows system would.
  if (started && process.hThread) CloseHandle(process.hThread);
  if (started && process.hProcess) CloseHandle(process.hProcess);
  if (none != INVALID_HANDLE_VALUE) CloseHandle(none);
  return started != FALSE;
}

// The lines that end a script: its last command's status, written whole.
std::string StatusLines(const std::string &name) {
  return "echo $? >" + name + ".status.part\nmv " + name + ".status.part " + name + ".status\n";
}

// Runs script to its end; the exit status its last lines wrote, or -1 when it could not be
// started or did not end in time.
int RunScriptToEnd(const std::string &directory, const std::string &name,
                   const std::string &script) {
  if (!RunScript(directory, name, script + StatusLines(name))) return -1;
  const std::string status = WaitForLine(In(directory, name + ".status"), kStepMs);
  return status.empty() ? -1 : atoi(status.c_str());
}

std::string Lines(const std::string &text) {
  std::string lines;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    lines += text[i];
  }
  return lines;
}

// The Linux path of a Windows one (Wine's own conversion); a Linux path stays as it is.
std::string LinuxPath(const std::string &path) {
  if (!path.empty() && path[0] == '/') return path;
  typedef char *(CDECL * TOLINUX)(const WCHAR *);
  TOLINUX toLinux = reinterpret_cast<TOLINUX>(reinterpret_cast<void *>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
  if (!toLinux) return path;
  std::wstring wide(path.size() + 1, L'\0');
  int length = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, &wide[0], (int)wide.size());
  if (length <= 0) return path;
  char *converted = toLinux(wide.c_str());
  if (!converted) return path;
  std::string result = converted;
  HeapFree(GetProcessHeap(), 0, converted);
  return result;
}

std::string DesktopOf(const std::string &display) {
  std::lock_guard<std::mutex> hold(g_desktopsLock);
  auto found = g_desktops.find(display);
  return found == g_desktops.end() ? "" : found->second;
}

// The shell lines that give the Windows programs started after them the display.
std::string DisplayLines(const std::string &display) {
  return "DISPLAY=" + Quote(display) + "\nexport DISPLAY\nunset WAYLAND_DISPLAY\n";
}

// Starts the launcher from the Linux side with DISPLAY set; its arguments after its own path.
std::string LauncherLine(const std::vector<std::string> &arguments) {
  std::string line = "\"${WINELOADER:-wine}\" " + Quote(KILN_SCREEN_LAUNCHER);
  for (const std::string &argument : arguments) line += " " + Quote(argument);
  return line + "\n";
}

}  // namespace

void XvfbPause(int ms) {
  Sleep((DWORD)ms);
}

XvfbSession::XvfbSession() = default;

XvfbSession::~XvfbSession() {
  Stop();
}

bool XvfbSession::Start(std::string *why) {
  Stop();
  scratch_ = new TempDir();
  const std::string &scratch = scratch_->Path();
  if (scratch.empty()) {
    *why = "no scratch directory for Xvfb";
    Stop();
    return false;
  }
  // The server writes the display number it took into its standard output once it listens;
  // the shell waits for it and says when it ended.
  const std::string script =
      "exec </dev/null >/dev/null 2>xvfb.err\n"
      "Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp -noreset >xvfb.display &\n"
      "echo $! >xvfb.pid.part\n"
      "mv xvfb.pid.part xvfb.pid\n"
      "wait $!\n"
      "echo $? >xvfb.ended\n";
  if (!RunScript(scratch, "xvfb", script)) {
    *why = std::string("cannot start a Linux shell (") + kShell + "): not under Wine?";
    Stop();
    return false;
  }
  std::string number;
  for (int waited = 0; waited <= kServerStartMs; waited += 10) {
    std::string written = ReadAll(In(scratch, "xvfb.display"));
    if (written.find('\n') != std::string::npos) {
      number = written.substr(0, written.find('\n'));
      break;
    }
    if (Exists(In(scratch, "xvfb.ended"))) break;
    Sleep(10);
  }
  serverPid_ = WaitForLine(In(scratch, "xvfb.pid"), kServerStartMs);
  while (!serverPid_.empty() && serverPid_.back() == '\n') serverPid_.pop_back();
  if (number.empty()) {
    *why = Exists(In(scratch, "xvfb.ended")) ? "Xvfb did not start (is it installed?) " +
                                                   ReadAll(In(scratch, "xvfb.err"))
                                             : "Xvfb gave no display number";
    Stop();
    return false;
  }
  display_ = ":" + number;

  // The display number alone could come round again in this prefix before an old desktop
  // of that number is gone; the process id and the server's make the name one of its own.
  desktop_ = "kiln-screen-" + number + "-" + std::to_string(GetCurrentProcessId()) + "-" +
             serverPid_;
  HDESK desktop = CreateDesktopA(desktop_.c_str(), nullptr, nullptr, 0, GENERIC_ALL, nullptr);
  if (!desktop) {
    *why = "cannot make the screen's desktop (" + std::to_string(GetLastError()) + ")";
    Stop();
    return false;
  }
  desktopHandle_ = desktop;
  {
    std::lock_guard<std::mutex> hold(g_desktopsLock);
    g_desktops[display_] = desktop_;
  }
  const std::string prepare = StepName("prepare");
  const int prepared = RunScriptToEnd(
      scratch, prepare,
      "exec </dev/null >" + prepare + ".out 2>" + prepare + ".err\n" + DisplayLines(display_) +
          LauncherLine({"prepare", desktop_}));
  if (prepared != 0) {
    *why = "the screen's desktop did not start: " + ReadAll(In(scratch, prepare + ".err"));
    Stop();
    return false;
  }
  HDESK previous = GetThreadDesktop(GetCurrentThreadId());
  if (!SetThreadDesktop(desktop)) {
    *why = "the test's thread cannot join the screen's desktop (" +
           std::to_string(GetLastError()) + "): it has windows of its own";
    Stop();
    return false;
  }
  previousDesktop_ = previous;
  return true;
}

void XvfbSession::Stop() {
  if (previousDesktop_) {
    SetThreadDesktop(static_cast<HDESK>(previousDesktop_));
    previousDesktop_ = nullptr;
  }
  if (!display_.empty()) {
    std::lock_guard<std::mutex> hold(g_desktopsLock);
    g_desktops.erase(display_);
  }
  if (desktopHandle_) {
    CloseDesktop(static_cast<HDESK>(desktopHandle_));
    desktopHandle_ = nullptr;
  }
  if (scratch_ && !serverPid_.empty()) {
    const std::string &scratch = scratch_->Path();
    RunScriptToEnd(scratch, StepName("stop"), "kill " + serverPid_ + " 2>/dev/null\n");
    WaitForLine(In(scratch, "xvfb.ended"), kServerStartMs);
  }
  delete scratch_;
  scratch_ = nullptr;
  serverPid_.clear();
  display_.clear();
  desktop_.clear();
}

BackgroundProgram::~BackgroundProgram() {
  if (!process_) return;
  HANDLE process = static_cast<HANDLE>(process_);
  if (WaitForSingleObject(process, 0) == WAIT_TIMEOUT) {
    TerminateProcess(process, 1);
    WaitForSingleObject(process, INFINITE);
  }
  CloseHandle(process);
}

bool BackgroundProgram::Start(const std::vector<std::string> &argv, const std::string &display,
                              const std::string &scratch,
                              const std::vector<std::string> &environment) {
  const std::string desktop = DesktopOf(display);
  if (argv.empty() || desktop.empty() || process_) return false;
  out_ = In(scratch, "background.out");
  err_ = In(scratch, "background.err");
  // The build gives its programs' paths as the build machine has them; the drive that maps
  // that file system turns them into Windows paths.
  std::error_code error;
  std::vector<std::string> arguments = {
      "start", "background.handle", std::to_string(GetCurrentProcessId()), desktop,
      std::filesystem::absolute(argv[0], error).string()};
  arguments.insert(arguments.end(), argv.begin() + 1, argv.end());
  std::string script = "exec </dev/null >background.out 2>background.err\n" +
                       DisplayLines(display);
  for (const std::string &entry : environment) script += "export " + Quote(entry) + "\n";
  const std::string name = StepName("background");
  DeleteFileA(In(scratch, "background.handle").c_str());
  if (!RunScript(scratch, name, script + LauncherLine(arguments) + StatusLines(name))) {
    return false;
  }
  // The launcher writes its answer before it ends; one that ended without an answer failed.
  const std::string handleFile = In(scratch, "background.handle");
  const std::string ended = In(scratch, name + ".status");
  std::string answer;
  for (int waited = 0, endedFor = 0; waited <= kStepMs && endedFor <= 2000; waited += 10) {
    answer = ReadAll(handleFile);
    if (!answer.empty() && answer.back() == '\n') break;
    if (Exists(ended)) endedFor += 10;
    Sleep(10);
  }
  if (answer.rfind("handle ", 0) != 0) return false;
  process_ = reinterpret_cast<void *>((uintptr_t)strtoul(answer.c_str() + 7, nullptr, 10));
  return process_ != nullptr;
}

bool BackgroundProgram::Wait(int timeoutMs, int *exitStatus) {
  if (!process_) return false;
  HANDLE process = static_cast<HANDLE>(process_);
  if (WaitForSingleObject(process, (DWORD)timeoutMs) != WAIT_OBJECT_0) return false;
  DWORD code = 0;
  if (!GetExitCodeProcess(process, &code)) return false;
  *exitStatus = (int)code;
  CloseHandle(process);
  process_ = nullptr;
  return true;
}

bool BackgroundProgram::Running() {
  return process_ && WaitForSingleObject(static_cast<HANDLE>(process_), 0) == WAIT_TIMEOUT;
}

std::string BackgroundProgram::Out() const {
  return Lines(ReadAll(out_));
}

std::string BackgroundProgram::Err() const {
  return Lines(ReadAll(err_));
}

Result XRun(const std::string &display, const std::string &command, const std::string &scratch) {
  const std::string name = StepName("xrun");
  const int status = RunScriptToEnd(
      scratch, name,
      "exec </dev/null >" + name + ".out 2>" + name + ".err\n" + DisplayLines(display) + "(" +
          command + ")\n");
  return {status, ReadAll(In(scratch, name + ".out")), ReadAll(In(scratch, name + ".err"))};
}

std::string XWaitForWindow(const std::string &display, const std::string &name,
                           const std::string &scratch, int timeoutMs) {
  for (int waited = 0; waited <= timeoutMs; waited += 100) {
    Result found =
        XRun(display, "xdotool search --onlyvisible --name " + Quote("^" + name + "$"), scratch);
    if (found.exit == 0 && !found.out.empty()) {
      return found.out.substr(0, found.out.find('\n'));
    }
    Sleep(100);
  }
  return "";
}

bool XWindowGeometry(const std::string &display, const std::string &window,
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

std::string XWindowName(const std::string &display, const std::string &window,
                        const std::string &scratch) {
  Result shown = XRun(display, "xdotool getwindowname " + window, scratch);
  std::string name = shown.out;
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

bool XScreenshot(const std::string &display, const std::string &window, const std::string &path,
                 const std::string &scratch) {
  return XRun(display, "import -window " + window + " " + Quote(LinuxPath(path)), scratch).exit ==
         0;
}
