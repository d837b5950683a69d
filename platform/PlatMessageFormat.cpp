// The rules of PlatMessageFormat that both backends follow, in one place so that a program gets
// the same text, or fails with the same code, on Linux and on Windows: which flags are taken,
// when the system's texts answer for a module's missing one, and an empty buffer on every
// failure. Where a module's text comes from is each backend's PlatMessage.cpp.
#include "platform/PlatMessage.h"

#include "platform/PlatError.h"
#include "platform/PlatMessageInternal.h"

namespace {

constexpr uint32_t kKnownFlags = PLAT_FORMAT_MESSAGE_IGNORE_INSERTS |
                                 PLAT_FORMAT_MESSAGE_FROM_HMODULE |
                                 PLAT_FORMAT_MESSAGE_FROM_SYSTEM;

// Only a text that is not there lets the system answer; a damaged table, a bad module or a
// buffer too small is the caller's failure to see, not hidden behind a system text.
bool IsMissingText(uint32_t code) {
  return code == ERROR_MR_MID_NOT_FOUND || (code >= ERROR_RESOURCE_DATA_NOT_FOUND &&
                                            code <= ERROR_RESOURCE_LANG_NOT_FOUND);
}

}  // namespace

uint32_t PlatMessageFail(uint32_t code, char *buffer, uint32_t size) {
  if (buffer != nullptr && size > 0) buffer[0] = 0;
  PlatSetLastError(code);
  return 0;
}

uint32_t PlatMessageFormat(uint32_t flags, PLATMODULE module, uint32_t messageId,
                           uint32_t language, char *buffer, uint32_t size) {
  if (buffer != nullptr && size > 0) buffer[0] = 0;
  bool fromModule = (flags & PLAT_FORMAT_MESSAGE_FROM_HMODULE) != 0;
  bool fromSystem = (flags & PLAT_FORMAT_MESSAGE_FROM_SYSTEM) != 0;
  if (buffer == nullptr || (flags & ~kKnownFlags) != 0 || (!fromModule && !fromSystem) ||
      language > 0xFFFF) {
    return PlatMessageFail(ERROR_INVALID_PARAMETER, buffer, size);
  }
  if (size == 0) return PlatMessageFail(ERROR_INSUFFICIENT_BUFFER, buffer, size);
  bool expand = (flags & PLAT_FORMAT_MESSAGE_IGNORE_INSERTS) == 0;

  uint32_t length = 0;
  if (fromModule) {
    if (PlatMessageFromModule(module, messageId, static_cast<uint16_t>(language), expand, buffer,
                              size, &length)) {
      return length;
    }
    if (!fromSystem || !IsMissingText(PlatGetLastError())) {
      return PlatMessageFail(PlatGetLastError(), buffer, size);
    }
  }

  // The system's texts are copied as they stand either way: expanding them in place would need
  // a second buffer, and the inserts some of them carry are meant for arguments this interface
  // has none of.
  if (!PlatSystemTextCopy(messageId, language, buffer, size, &length)) {
    return PlatMessageFail(PlatGetLastError(), buffer, size);
  }
  return length;
}
