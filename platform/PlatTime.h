// Clocks: local calendar time, a wrapping millisecond tick count, and sleeping.
#pragma once
#include <stdint.h>

// The local date and time, in the fields the run log prints.
struct PLATTIME {
  uint16_t year;
  uint16_t month;      // 1 to 12
  uint16_t dayOfWeek;  // 0 Sunday to 6 Saturday
  uint16_t day;        // 1 to 31
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
  uint16_t milliseconds;
};

// Fills *time with the local time in the user's time zone.
void PlatTimeLocal(PLATTIME *time);

// Milliseconds since an arbitrary start (the system's boot); wraps to 0 after 2^32 ms (49.7 days),
// so callers compare tick counts by unsigned difference.
uint32_t PlatTickCount(void);

// Suspends the calling thread for at least milliseconds; 0 gives up the rest of its time slice.
void PlatSleep(uint32_t milliseconds);
