// What the layer's waiting objects (events, threads) share: condition variables on the monotonic
// clock, so that a change of the wall clock neither cuts a wait short nor stretches it, and the
// deadline of a timed wait on that clock.
#pragma once
#include <pthread.h>
#include <stdint.h>
#include <time.h>

inline void PlatCondInitMonotonic(pthread_cond_t *cond) {
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  pthread_cond_init(cond, &attributes);
  pthread_condattr_destroy(&attributes);
}

// milliseconds from now on the monotonic clock.
inline timespec PlatDeadlineAfter(uint32_t milliseconds) {
  timespec deadline = {};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += milliseconds / 1000;
  deadline.tv_nsec += (long)(milliseconds % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  return deadline;
}
