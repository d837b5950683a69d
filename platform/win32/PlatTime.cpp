// Clocks over the system's local time, its millisecond tick count and Sleep.
#include "platform/PlatTime.h"

#include "platform/win32/PlatWindows.h"

void PlatTimeLocal(PLATTIME *out) {
  SYSTEMTIME local = {};
  GetLocalTime(&local);
  out->year = local.wYear;
  out->month = local.wMonth;
  out->dayOfWeek = local.wDayOfWeek;
  out->day = local.wDay;
  out->hour = local.wHour;
  out->minute = local.wMinute;
  out->second = local.wSecond;
  out->milliseconds = local.wMilliseconds;
}

uint32_t PlatTickCount(void) {
  return GetTickCount();
}

void PlatSleep(uint32_t milliseconds) {
  Sleep(milliseconds);
}
