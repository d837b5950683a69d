// The last-error value: Kiln's name for the platform's per-thread value.
#include "kiln/err/KErr.h"

#include "platform/PlatError.h"

void KErrSetCode(uint32_t code) {
  PlatSetLastError(code);
}

uint32_t KErrGetCode(void) {
  return PlatGetLastError();
}
