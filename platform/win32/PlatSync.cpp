// The recursive lock over a critical section, which is recursive by nature; it lives in the
// lock's own storage, so creating one never allocates.
#include "platform/PlatSync.h"

#include "platform/win32/PlatWindows.h"

static_assert(sizeof(CRITICAL_SECTION) <= sizeof(PLATLOCK::opaque), "PLATLOCK too small");
static_assert(alignof(CRITICAL_SECTION) <= alignof(PLATLOCK), "PLATLOCK misaligned");

static CRITICAL_SECTION *SectionOf(PLATLOCK *lock) {
  return reinterpret_cast<CRITICAL_SECTION *>(lock->opaque);
}

void PlatLockInit(PLATLOCK *lock) {
  InitializeCriticalSection(SectionOf(lock));
}

void PlatLockDelete(PLATLOCK *lock) {
  DeleteCriticalSection(SectionOf(lock));
}

void PlatLockEnter(PLATLOCK *lock) {
  EnterCriticalSection(SectionOf(lock));
}

void PlatLockLeave(PLATLOCK *lock) {
  LeaveCriticalSection(SectionOf(lock));
}

void PlatThreadYield(void) {
  // Sleep(0) gives way only to threads of equal priority; SwitchToThread to any ready one on
  // this processor, and when none is ready the caller simply goes on.
  if (!SwitchToThread()) Sleep(0);
}
