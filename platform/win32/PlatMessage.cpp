// Message lookup over FormatMessageA: the module's texts come from its message-table resource,
// which the system reads itself (kmc writes it in the system's layout), and the system's texts
// from the system. What this file adds is the contract of PlatMessage.h that FormatMessageA
// leaves open: the flags it takes, an empty buffer on every failure, and inserts that fail
// instead of reading arguments that were never passed.
#include "platform/PlatMessage.h"

#include "platform/PlatError.h"
#include "platform/PlatMessageInternal.h"
#include "platform/PlatResource.h"

#include "platform/win32/PlatWindows.h"

namespace {

constexpr uint32_t kKnownFlags = PLAT_FORMAT_MESSAGE_IGNORE_INSERTS |
                                 PLAT_FORMAT_MESSAGE_FROM_HMODULE |
                                 PLAT_FORMAT_MESSAGE_FROM_SYSTEM;

uint32_t Fail(uint32_t code, char *buffer, uint32_t size) {
  if (buffer != nullptr && size > 0) buffer[0] = 0;
  PlatSetLastError(code);
  return 0;
}

bool IsMissingText(uint32_t code) {
  return code == ERROR_MR_MID_NOT_FOUND || (code >= ERROR_RESOURCE_DATA_NOT_FOUND &&
                                            code <= ERROR_RESOURCE_LANG_NOT_FOUND);
}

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
  if (stored == 0) return Fail(GetLastError(), buffer, size);
  if (!expand) return stored;
  if (HasInsert(buffer, stored)) return Fail(ERROR_INVALID_PARAMETER, buffer, size);
  stored = FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE, module, messageId, language, buffer, size,
                          nullptr);
  if (stored == 0) return Fail(GetLastError(), buffer, size);
  return stored;
}

// The module a handle names, or null (with 6) when it names none of the process; a made-up
// pointer must not reach the system, which reads a module's headers through its handle.
HMODULE SystemModule(PLATMODULE module) {
  if (module == nullptr) return GetModuleHandleA(nullptr);
  HMODULE found = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCSTR>(module), &found) ||
      found != static_cast<HMODULE>(const_cast<void *>(module))) {
    PlatSetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return found;
}

}  // namespace

uint32_t PlatMessageFormat(uint32_t flags, PLATMODULE module, uint32_t messageId,
                           uint32_t language, char *buffer, uint32_t size) {
  if (buffer != nullptr && size > 0) buffer[0] = 0;
  bool fromModule = (flags & PLAT_FORMAT_MESSAGE_FROM_HMODULE) != 0;
  bool fromSystem = (flags & PLAT_FORMAT_MESSAGE_FROM_SYSTEM) != 0;
  if (buffer == nullptr || (flags & ~kKnownFlags) != 0 || (!fromModule && !fromSystem) ||
      language > 0xFFFF) {
    return Fail(ERROR_INVALID_PARAMETER, buffer, size);
  }
  if (size == 0) return Fail(ERROR_INSUFFICIENT_BUFFER, buffer, size);
  bool expand = (flags & PLAT_FORMAT_MESSAGE_IGNORE_INSERTS) == 0;

  if (fromModule) {
    HMODULE system = SystemModule(module);
    if (system == nullptr) return Fail(ERROR_INVALID_HANDLE, buffer, size);
    uint32_t stored = FromModule(system, messageId, language, expand, buffer, size);
    if (stored != 0) return stored;
    if (!fromSystem || !IsMissingText(PlatGetLastError())) {
      return Fail(PlatGetLastError(), buffer, size);
    }
  }

  // The system's texts are copied as they stand either way, as on Linux: their inserts are
  // meant for arguments this interface has none of.
  uint32_t length = 0;
  if (!PlatSystemTextCopy(messageId, language, buffer, size, &length)) {
    return Fail(PlatGetLastError(), buffer, size);
  }
  return length;
}
