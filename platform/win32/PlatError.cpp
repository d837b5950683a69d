// The last-error value is the system's own, per thread; the numbers of PlatError.h are the
// system's numbers, so nothing is translated.
#include "platform/PlatError.h"

#include "platform/win32/PlatWindows.h"

void PlatSetLastError(uint32_t code) {
  SetLastError(code);
}

uint32_t PlatGetLastError(void) {
  return GetLastError();
}
