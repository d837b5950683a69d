// The system's message texts on Windows.
#include "tests/support/win32/SystemFacts.h"

#include "platform/win32/PlatWindows.h"

std::string SystemText(uint32_t code) {
  char text[512];
  // Inserts such as %1 stay in the text, because no arguments are passed to fill them.
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, code, 0, text, sizeof text, nullptr);
  // A failed call returns 0, so nothing is read from the uninitialised buffer.
  return std::string(text, length);
}
