// Stop requests on Windows: the console's Ctrl-C, Ctrl-Break and close events, for a patch
// started from a console. The system calls the handler in a thread of its own; it sets the flag.
// After a close the system ends the process once the handler returns, so the handler gives the
// run a few seconds to reach its next line and write its log first; the process's own end then
// ends the wait. A patch without a console gets no such events.
#include <atomic>

#include "platform/PlatInterrupt.h"
#include "platform/win32/PlatWindows.h"

namespace {

std::atomic<long> s_requested{0};

// Below the time the system allows a handler of the close event before it ends the process.
constexpr DWORD kCloseGraceMs = 4000;

BOOL WINAPI Note(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      s_requested.store(1);
      return TRUE;
    case CTRL_CLOSE_EVENT:
      s_requested.store(1);
      Sleep(kCloseGraceMs);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void PlatInterruptWatch(void) {
  SetConsoleCtrlHandler(Note, TRUE);
}

void PlatInterruptRelease(void) {
  SetConsoleCtrlHandler(Note, FALSE);
}

int PlatInterruptRequested(void) {
  return s_requested.load() != 0;
}

void PlatInterruptRaise(void) {
  s_requested.store(1);
}

void PlatInterruptClear(void) {
  s_requested.store(0);
}
