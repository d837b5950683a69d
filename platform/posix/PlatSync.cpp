// The recursive lock over a pthread mutex, and interlocked counters over the compiler's atomics.
#include "platform/PlatSync.h"

#include <pthread.h>
#include <sched.h>

static_assert(sizeof(pthread_mutex_t) <= sizeof(PLATLOCK::opaque), "PLATLOCK too small");
static_assert(alignof(pthread_mutex_t) <= alignof(PLATLOCK), "PLATLOCK misaligned");

static pthread_mutex_t *MutexOf(PLATLOCK *lock) {
  return reinterpret_cast<pthread_mutex_t *>(lock->opaque);
}

void PlatLockInit(PLATLOCK *lock) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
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

int32_t PlatAtomicIncrement(volatile int32_t *value) {
  return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST);
}

int32_t PlatAtomicDecrement(volatile int32_t *value) {
  return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST);
}

int32_t PlatAtomicLoad(const volatile int32_t *value) {
  return __atomic_load_n(value, __ATOMIC_ACQUIRE);
}

void PlatAtomicStore(volatile int32_t *value, int32_t newValue) {
  __atomic_store_n(value, newValue, __ATOMIC_RELEASE);
}

void PlatThreadYield(void) {
  sched_yield();
}
