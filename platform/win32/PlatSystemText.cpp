// The system's texts for its error numbers, from the system's own message table through
// FormatMessageA. Inserts are not expanded, so a text with placeholders ("%1") comes back as it
// stands, as the error lookup of the library expects.
#include "platform/PlatError.h"
#include "platform/PlatMessageInternal.h"
#include "platform/PlatResource.h"

#include "platform/win32/PlatWindows.h"

int PlatSystemTextCopy(uint32_t code, uint32_t language, char *buffer, uint32_t size,
                       uint32_t *length) {
  *length = 0;
  if (size == 0) {
    // FormatMessageA has no answer for "no room" without a buffer to measure into; the text,
    // if any, cannot fit.
    PlatSetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  buffer[0] = '\0';
  DWORD stored = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                code, language, buffer, size, nullptr);
  if (stored == 0) {
    // A text that did not fit may have been stored in part; a cut text would read as another
    // message, so the caller gets none.
    DWORD error = GetLastError();
    buffer[0] = '\0';
    SetLastError(error);
    return 0;
  }
  *length = stored;
  return 1;
}
