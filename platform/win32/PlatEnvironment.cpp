// Environment references expanded by ExpandEnvironmentStringsA. The system's environment is
// case-blind by itself, so the lookup needs nothing of ours; what this layer adds is the
// contract for a result that does not fit.
#include "platform/PlatEnvironment.h"
#include "platform/PlatError.h"

#include "platform/win32/PlatWindows.h"

uint32_t PlatExpandEnvironmentStrings(const char *source, char *destination, uint32_t size) {
  if (!source || (!destination && size)) {
    PlatSetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (size) destination[0] = '\0';
  // Measured first: the system writes as much of a result as fits, and a cut text must leave
  // nothing but the empty text behind. The environment does not change in between, as no other
  // thread may change it during the call.
  DWORD needed = ExpandEnvironmentStringsA(source, nullptr, 0);
  if (needed == 0 || needed > size) return needed;
  DWORD stored = ExpandEnvironmentStringsA(source, destination, size);
  if (stored == 0 || stored > size) destination[0] = '\0';
  return stored;
}
