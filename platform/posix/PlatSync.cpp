// The recursive lock over a pthread mutex.
#include "platform/PlatSync.h"

#include <pthread.h>
#include <sched.h>

// Keeps a pthread mutex inside the caller's own PLATLOCK bytes, so these asserts stop the build
// where it would not fit. PlatLockInit must come before any other call on a lock, and
// PlatLockDelete last, while no thread holds it.
static_assert(sizeof(pthread_mutex_t) <= sizeof(PLATLOCK::opaque), "PLATLOCK too small");
static_assert(alignof(pthread_mutex_t) <= alignof(PLATLOCK), "PLATLOCK misaligned");

static pthread_mutex_t *MutexOf(PLATLOCK *lock) {
  return reinterpret_cast<pthread_mutex_t *>(lock->opaque);
}

void PlatLockInit(PLATLOCK *lock) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  // The owning thread may enter again; it must leave once per entry before another thread gets in.
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(MutexOf(lock), &attributes);
  pthread_mutexattr_destroy(&attributes);
}

void PlatLockDelete(PLATLOCK *lock) {
  pthread_mutex_destroy(MutexOf(lock));
}

void PlatLockEnter(PLATLOCK *lock) {
  pthread_mutex_lock(MutexOf(lock));
}

void PlatLockLeave(PLATLOCK *lock) {
  pthread_mutex_unlock(MutexOf(lock));
}

void PlatThreadYield(void) {
  sched_yield();
}
