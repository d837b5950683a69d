// Threads over CreateThread. The handle is the system's thread handle itself. A small block,
// which the thread frees as soon as it has read it, carries the function and its argument
// across, so that a handle closed early leaves the thread nothing of ours to lose. The result
// is the thread's exit code, read once the thread has ended.
#include <stdlib.h>

#include "platform/PlatError.h"
#include "platform/PlatEvent.h"
#include "platform/PlatThread.h"

#include "platform/win32/PlatWindows.h"

namespace {

struct START {
  PLATTHREADPROC proc;
  void *argument;
};

DWORD WINAPI Start(LPVOID argument) {
  START start = *static_cast<START *>(argument);
  free(argument);
  return start.proc(start.argument);
}

HANDLE HandleOf(PLATTHREAD *thread) {
  return reinterpret_cast<HANDLE>(thread);
}

// The system's priority levels of a thread within its class, lowest first: a step up is the
// next one. The idle and time-critical levels at the ends lie apart from the five ordinary ones.
const int kLevels[] = {
    THREAD_PRIORITY_IDLE,
    THREAD_PRIORITY_LOWEST,
    THREAD_PRIORITY_BELOW_NORMAL,
    THREAD_PRIORITY_NORMAL,
    THREAD_PRIORITY_ABOVE_NORMAL,
    THREAD_PRIORITY_HIGHEST,
    THREAD_PRIORITY_TIME_CRITICAL,
};

// The level one step above level; the highest stays where it is. A level between the named
// ones (possible in the real-time class) goes to the first named one above it.
int StepUp(int level) {
  for (int named : kLevels) {
    if (named > level) return named;
  }
  return level;
}

}  // namespace

PLATTHREAD *PlatThreadCreate(PLATTHREADPROC proc, void *argument) {
  if (!proc) {
    PlatSetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  START *start = static_cast<START *>(malloc(sizeof(START)));
  if (!start) {
    PlatSetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  start->proc = proc;
  start->argument = argument;
  HANDLE thread = CreateThread(nullptr, 0, Start, start, 0, nullptr);
  if (!thread) {
    DWORD error = GetLastError();
    free(start);
    SetLastError(error);
    return nullptr;
  }
  return reinterpret_cast<PLATTHREAD *>(thread);
}

int PlatThreadRaisePriority(PLATTHREAD *thread) {
  if (!thread) {
    PlatSetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // A thread that has ended has nothing left to run faster.
  if (WaitForSingleObject(HandleOf(thread), 0) == WAIT_OBJECT_0) return 1;
  int level = GetThreadPriority(HandleOf(thread));
  if (level == THREAD_PRIORITY_ERROR_RETURN) return 0;
  int raised = StepUp(level);
  if (raised == level) return 1;
  return SetThreadPriority(HandleOf(thread), raised) ? 1 : 0;
}

int PlatThreadWait(PLATTHREAD *thread, uint32_t milliseconds, uint32_t *exitCode) {
  if (!thread) {
    PlatSetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  static_assert(PLAT_WAIT_INFINITE == INFINITE, "the wait's no-limit value is the system's");
  DWORD waited = WaitForSingleObject(HandleOf(thread), milliseconds);
  if (waited == WAIT_TIMEOUT) {
    PlatSetLastError(ERROR_TIMEOUT);
    return 0;
  }
  if (waited != WAIT_OBJECT_0) return 0;  // the system's reason stays
  // Read only after the wait: an exit code of 259 is then the thread's own, not STILL_ACTIVE.
  DWORD code = 0;
  if (!GetExitCodeThread(HandleOf(thread), &code)) return 0;
  if (exitCode) *exitCode = code;
  return 1;
}

void PlatThreadClose(PLATTHREAD *thread) {
  if (!thread) return;
  CloseHandle(HandleOf(thread));
}
