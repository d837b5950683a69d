// Stop requests on Linux: SIGTERM (a shutdown, kill), SIGHUP (the terminal went away) and SIGINT
// (Ctrl-C) set one flag and nothing else, the only work a handler may safely do. SA_RESTART
// keeps the calls the signal lands in (a read of the archive, a write of a file) going, so that
// the flag is what stops the run, never a call's failure.
#include <signal.h>
#include <string.h>

#include <atomic>

#include "platform/PlatInterrupt.h"

namespace {

std::atomic<int> s_requested{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler's flag must be lock-free");

const int kSignals[] = {SIGTERM, SIGHUP, SIGINT};

void Note(int) {
  s_requested.store(1, std::memory_order_relaxed);
}

void Install(void (*handler)(int)) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int signal : kSignals) sigaction(signal, &action, nullptr);
}

}  // namespace

void PlatInterruptWatch(void) {
  Install(Note);
}

void PlatInterruptRelease(void) {
  Install(SIG_DFL);
}

int PlatInterruptRequested(void) {
  return s_requested.load(std::memory_order_relaxed);
}

void PlatInterruptRaise(void) {
  s_requested.store(1, std::memory_order_relaxed);
}

void PlatInterruptClear(void) {
  s_requested.store(0, std::memory_order_relaxed);
}
