// Threads: the counterpart of the system's thread objects. A thread runs one function with one
// argument; its handle lets another thread raise its priority, wait for its end with a time
// limit and read its result, or let it go. The archive module's read-ahead worker is the library's
// one thread of its own.
#pragma once
#include <stdint.h>

struct PLATTHREAD;

// What a thread runs: its result becomes the thread's exit code.
typedef uint32_t (*PLATTHREADPROC)(void *argument);

// Starts a thread running proc(argument) at the creator's priority. Returns its handle, which the
// caller owns until PlatThreadClose; null with ERROR_INVALID_PARAMETER for a null proc, or
// ERROR_NOT_ENOUGH_MEMORY when the system cannot make another thread. Takes no lock.
PLATTHREAD *PlatThreadCreate(PLATTHREADPROC proc, void *argument);

// Raises the thread's scheduling priority one step above the one it has: on Windows the next
// priority level (normal becomes above normal), on Linux one nice level. Returns 1 when raised,
// and also when the thread has ended or stands at the highest level already; 0 with
// ERROR_ACCESS_DENIED when the system refuses (an ordinary user on Linux may not raise a thread
// of the normal class), which leaves the thread running as it was and is no fault of the
// caller's; 0 with the system's (on Linux the errno's) code otherwise. May wait until the thread
// has started.
int PlatThreadRaisePriority(PLATTHREAD *thread);

// Waits at most milliseconds (PLAT_WAIT_INFINITE, PlatEvent.h: no limit) for the thread to end.
// Returns 1 when it has ended, *exitCode (may be null) receiving its function's result; 0 with
// ERROR_TIMEOUT while it still runs. A handle is used by one thread at a time.
int PlatThreadWait(PLATTHREAD *thread, uint32_t milliseconds, uint32_t *exitCode);

// Gives up the handle. A thread that still runs goes on by itself, and what it holds of the
// system is released when it ends. A null thread is ignored.
void PlatThreadClose(PLATTHREAD *thread);
