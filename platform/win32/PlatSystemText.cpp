// The system's texts for its error numbers, from the system's own message table through
// FormatMessageW, converted to UTF-8. Inserts are not expanded, so a text with placeholders
// ("%1") comes back as it stands, as the error lookup of the library expects.
#include "platform/PlatError.h"
#include "platform/PlatMessageInternal.h"
#include "platform/PlatResource.h"
#include "platform/win32/PlatWideInternal.h"

#include "platform/win32/PlatWindows.h"

namespace {

// Room for any of the system's texts; FormatMessageW refuses a longer one.
constexpr DWORD kTextUnits = 4096;

}  // namespace

int PlatSystemTextCopy(uint32_t code, uint32_t language, char *buffer, uint32_t size,
                       uint32_t *length) {
  *length = 0;
  if (size == 0) {
    // There is no buffer to measure into; the text, if any, cannot fit.
    PlatSetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  buffer[0] = '\0';
  wchar_t text[kTextUnits];
  DWORD stored = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, code, language, text, kTextUnits, nullptr);
  if (stored == 0) {
    DWORD error = GetLastError();
    buffer[0] = '\0';
    SetLastError(error);
    return 0;
  }
  // A text that does not fit is none: a cut text would read as another message.
  if (!PlatUtf8FromWide(text, (int)stored, buffer, size)) {
    buffer[0] = '\0';
    PlatSetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  for (*length = 0; buffer[*length]; ++*length) {
  }
  return 1;
}
