// Environment references expanded by ExpandEnvironmentStringsW. The system's environment is
// case-blind by itself, so the lookup needs nothing of ours; what this layer adds is UTF-8 on
// both sides (the sizes are those of the UTF-8 texts) and the contract for a result that does
// not fit.
#include "platform/PlatEnvironment.h"

#include <stdlib.h>
#include <string.h>

#include "platform/PlatError.h"
#include "platform/win32/PlatWideInternal.h"

#include "platform/win32/PlatWindows.h"

namespace {

// The system's limit for an expanded text, in units, terminator included.
constexpr DWORD kMaxUnits = 32768;

}  // namespace

uint32_t PlatExpandEnvironmentStrings(const char *source, char *destination, uint32_t size) {
  if (!source || (!destination && size)) {
    PlatSetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (size) destination[0] = '\0';
  // A text of UTF-8 takes no more units than it has bytes.
  const size_t length = strlen(source);
  if (length >= kMaxUnits) {
    PlatSetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  wchar_t *wide = static_cast<wchar_t *>(malloc((length + 1) * sizeof(wchar_t)));
  wchar_t *expanded = static_cast<wchar_t *>(malloc(kMaxUnits * sizeof(wchar_t)));
  // Each unit of the result takes at most three bytes of UTF-8.
  char *utf8 = static_cast<char *>(malloc(kMaxUnits * 3));
  uint32_t result = 0;
  if (!wide || !expanded || !utf8) {
    PlatSetLastError(ERROR_NOT_ENOUGH_MEMORY);
  } else if (PlatWideFromUtf8(source, wide, (uint32_t)length + 1)) {
    // Made whole in room of our own, so that a result too long for the caller leaves the
    // empty text behind rather than the part the system would write.
    const DWORD units = ExpandEnvironmentStringsW(wide, expanded, kMaxUnits);
    if (units > kMaxUnits) {
      PlatSetLastError(ERROR_INSUFFICIENT_BUFFER);
    } else if (units != 0 && PlatUtf8FromWide(expanded, -1, utf8, kMaxUnits * 3)) {
      result = (uint32_t)strlen(utf8) + 1;
      if (result <= size) memcpy(destination, utf8, result);
    }
  }
  free(wide);
  free(utf8);
  free(expanded);
  return result;
}
