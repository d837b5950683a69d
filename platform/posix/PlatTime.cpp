// Clocks over clock_gettime and localtime_r.
#include "platform/PlatTime.h"

#include <errno.h>
#include <sched.h>
#include <time.h>

void PlatTimeLocal(PLATTIME *out) {
  timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local = {};
  localtime_r(&now.tv_sec, &local);
  // tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
  out->year = (uint16_t)(local.tm_year + 1900);
  out->month = (uint16_t)(local.tm_mon + 1);
  out->dayOfWeek = (uint16_t)local.tm_wday;
  out->day = (uint16_t)local.tm_mday;
  out->hour = (uint16_t)local.tm_hour;
  out->minute = (uint16_t)local.tm_min;
  out->second = (uint16_t)local.tm_sec;
  out->milliseconds = (uint16_t)(now.tv_nsec / 1000000);
}

// Setting the wall clock does not move this count. It wraps after 2^32 ms, about 49.7 days, so
// elapsed time needs unsigned subtraction.
uint32_t PlatTickCount(void) {
  timespec now = {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Truncation to 32 bits is the wrap the callers expect.
  uint64_t ms = (uint64_t)now.tv_sec * 1000u + (uint64_t)now.tv_nsec / 1000000u;
  return (uint32_t)ms;
}

void PlatSleep(uint32_t milliseconds) {
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  timespec wait = {(time_t)(milliseconds / 1000), (long)(milliseconds % 1000) * 1000000L};
  // A signal leaves the unslept time in wait, so the next round sleeps only the rest; any other
  // error ends the loop.
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}
