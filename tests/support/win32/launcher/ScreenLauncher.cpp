// Puts Windows programs onto a test's virtual X screen under Wine (tests/support/win32/
// XvfbSession.h starts it). A Windows program under Wine takes its X display from the Linux
// environment it was started with, and a Windows parent hands its children its own Linux
// environment, whatever their Windows environment block says; so the session starts this
// launcher from a Linux shell with DISPLAY set, and the programs the launcher starts inherit
// the display. Each screen has a desktop of its own, because the windows of a desktop live
// on the display that its first program had: the prefix's default desktop was most likely
// made by a program without one.
//
//   screen_launcher prepare DESKTOP
//     joins DESKTOP and makes its desktop window (the system starts the desktop's own program
//     with our display), so that a later program without a display cannot take the desktop.
//   screen_launcher start HANDLEFILE PID DESKTOP PROGRAM [ARGUMENT...]
//     starts PROGRAM with the arguments on DESKTOP, with our standard input, output and error,
//     and writes the line "handle H" into HANDLEFILE: H is the program's process handle,
//     duplicated into process PID (the test), which can then wait for it, read its exit code
//     and end it. On a failure it writes "error CODE" instead.
// The exit status is 0 when it did its part, 1 (with a message on standard error) when not.
#include <stdio.h>
#include <string.h>

#include <string>

#include "tests/support/win32/CommandLineArgument.h"

#include "platform/win32/PlatWindows.h"

namespace {

int Fail(const char *what) {
  fprintf(stderr, "screen_launcher: %s failed (%lu)\n", what, GetLastError());
  return 1;
}

bool JoinDesktop(const char *name) {
  HDESK desktop = OpenDesktopA(name, 0, FALSE, GENERIC_ALL);
  if (!desktop || !SetThreadDesktop(desktop)) return false;
  return GetDesktopWindow() != nullptr;
}

// One line: the test takes the answer once its line end is there.
void Answer(const char *path, const std::string &text) {
  FILE *file = fopen(path, "wb");
  if (!file) return;
  fputs((text + "\n").c_str(), file);
  fclose(file);
}

// Our standard handle, made inheritable for the program.
HANDLE Inheritable(DWORD which) {
  HANDLE own = GetStdHandle(which);
  HANDLE copy = nullptr;
  if (own == nullptr || own == INVALID_HANDLE_VALUE) return nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  return copy;
}

int Start(int argc, char **argv) {
  const char *handleFile = argv[2];
  const DWORD testId = (DWORD)strtoul(argv[3], nullptr, 10);
  const char *desktop = argv[4];
  if (!JoinDesktop(desktop)) {
    Answer(handleFile, "error " + std::to_string(GetLastError()));
    return Fail("joining the desktop");
  }
  std::string line = CommandLineArgument(argv[5]);
  for (int i = 6; i < argc; ++i) line += " " + CommandLineArgument(argv[i]);

  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.lpDesktop = const_cast<char *>(desktop);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = Inheritable(STD_INPUT_HANDLE);
  startup.hStdOutput = Inheritable(STD_OUTPUT_HANDLE);
  startup.hStdError = Inheritable(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process = {};
  HANDLE test = OpenProcess(PROCESS_DUP_HANDLE, FALSE, testId);
  if (!test) {
    Answer(handleFile, "error " + std::to_string(GetLastError()));
    return Fail("opening the test's process");
  }
  if (!CreateProcessA(argv[5], &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &process)) {
    Answer(handleFile, "error " + std::to_string(GetLastError()));
    return Fail("starting the program");
  }
  HANDLE theirs = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), process.hProcess, test, &theirs, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    // Nobody could ever end it: it must not run on.
    TerminateProcess(process.hProcess, 1);
    Answer(handleFile, "error " + std::to_string(GetLastError()));
    return Fail("handing over the program's handle");
  }
  Answer(handleFile, "handle " + std::to_string((unsigned long)(uintptr_t)theirs));
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 3 && strcmp(argv[1], "prepare") == 0) {
    return JoinDesktop(argv[2]) ? 0 : Fail("preparing the desktop");
  }
  if (argc >= 6 && strcmp(argv[1], "start") == 0) return Start(argc, argv);
  fprintf(stderr,
          "usage: screen_launcher prepare DESKTOP\n"
          "       screen_launcher start HANDLEFILE PID DESKTOP PROGRAM [ARGUMENT...]\n");
  return 2;
}
