// Threads' meeting points: the recursive lock, interlocked counters and yielding.
//
// PLATLOCK is the counterpart of a critical section: recursive, owned by one thread at a time,
// placed in caller storage (usually a module-level object) so that creating one never allocates.
#pragma once
#include <stdint.h>

struct PLATLOCK {
  alignas(16) unsigned char opaque[64];
};

// Makes lock ready for use. Must not be called on a lock that is in use.
void PlatLockInit(PLATLOCK *lock);

// Releases what PlatLockInit set up. The lock must not be held.
void PlatLockDelete(PLATLOCK *lock);

// Waits until the calling thread owns lock; a thread that owns it already enters again.
void PlatLockEnter(PLATLOCK *lock);

// Gives up one level of ownership; the lock is free when every Enter has had its Leave.
void PlatLockLeave(PLATLOCK *lock);

// Atomically adds one to *value (or takes one away) and returns the new value. Inline, as the
// compiler's atomics they are: the memory manager reads its state word on every call.
inline int32_t PlatAtomicIncrement(volatile int32_t *value) {
  return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST);
}
inline int32_t PlatAtomicDecrement(volatile int32_t *value) {
  return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST);
}

// Atomically reads *value with acquire order, and stores with release order.
inline int32_t PlatAtomicLoad(const volatile int32_t *value) {
  return __atomic_load_n(value, __ATOMIC_ACQUIRE);
}
inline void PlatAtomicStore(volatile int32_t *value, int32_t newValue) {
  __atomic_store_n(value, newValue, __ATOMIC_RELEASE);
}

// Lets other threads run before the caller goes on.
void PlatThreadYield(void);
