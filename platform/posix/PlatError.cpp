// The per-thread last-error value of this layer; the errno table that feeds it is
// PlatErrnoTable.cpp, shared with the Windows build.
#include "platform/PlatError.h"

namespace {

thread_local uint32_t t_lastError = ERROR_SUCCESS;

}  // namespace

void PlatSetLastError(uint32_t code) {
  t_lastError = code;
}

uint32_t PlatGetLastError(void) {
  return t_lastError;
}
