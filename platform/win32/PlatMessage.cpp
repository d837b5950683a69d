// A module's message texts on Windows, over FormatMessageA: the module's message-table
// resource is read by the system itself (kmc writes it in the system's layout). What this file
// adds is what FormatMessageA leaves open in the contract of PlatMessage.h: which handles reach
// it (PlatModuleInternal.h), an empty buffer on every failure, and inserts that fail instead of reading arguments that
// were never passed. The flags and the order of the sources are PlatMessageFormat.cpp's, and the
// system's texts PlatSystemText.cpp's.
#include "platform/PlatMessage.h"

#include "platform/PlatError.h"
#include "platform/PlatMessageInternal.h"

#include "platform/win32/PlatModuleInternal.h"

namespace {

// An insert (%1 to %99) in a text as it is stored. "%%" is a percent sign, so the character
// after it starts nothing.
bool HasInsert(const char *text, uint32_t length) {
  for (uint32_t i = 0; i + 1 < length; ++i) {
    if (text[i] != '%') continue;
    if (text[i + 1] >= '1' && text[i + 1] <= '9') return true;
    ++i;
  }
  return false;
}

// The module's text, into buffer. FormatMessageA would read the arguments of an insert from a
// list that this interface never passes, so a text is first fetched as it stands and expanded
// (a second call, which then meets no insert) only when it has none.
uint32_t FromModule(HMODULE module, uint32_t messageId, uint32_t language, bool expand,
                    char *buffer, uint32_t size) {
  DWORD stored = FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
                                module, messageId, language, buffer, size, nullptr);
  if (stored == 0) return PlatMessageFail(GetLastError(), buffer, size);
  if (!expand) return stored;
  if (HasInsert(buffer, stored)) return PlatMessageFail(ERROR_INVALID_PARAMETER, buffer, size);
  stored = FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE, module, messageId, language, buffer, size,
                          nullptr);
  if (stored == 0) return PlatMessageFail(GetLastError(), buffer, size);
  return stored;
}

}  // namespace

int PlatMessageFromModule(PLATMODULE module, uint32_t messageId, uint16_t language, bool expand,
                          char *buffer, uint32_t size, uint32_t *length) {
  *length = 0;
  HMODULE system = PlatSystemModule(module);
  if (system == nullptr) return PlatMessageFail(ERROR_INVALID_HANDLE, buffer, size);
  // A length of 0 is FormatMessageA's failure, whose code FromModule has set.
  *length = FromModule(system, messageId, language, expand, buffer, size);
  return *length != 0;
}
