// Named events: the system's named event object in the session's namespace, so every handle of
// one name, in any process, is the same event, and PlatEvent.cpp's calls work on it as on any
// other. A name is UTF-8, given to the system in wide form.
#include "platform/PlatError.h"
#include "platform/PlatEvent.h"
#include "platform/win32/PlatWideInternal.h"

#include "platform/win32/PlatWindows.h"

PLATEVENT *PlatEventCreateNamed(const char *name, bool manualReset, bool initiallySet) {
  if (!name || !name[0]) {
    PlatSetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The system's limit for an object's name is MAX_PATH units.
  wchar_t wide[MAX_PATH + 1];
  if (!PlatWideFromUtf8(name, wide, MAX_PATH + 1)) return nullptr;
  HANDLE handle = CreateEventW(nullptr, manualReset, initiallySet, wide);
  // The system promises ERROR_ALREADY_EXISTS for an event that existed; for one it made, the
  // value is ours to make plain.
  if (handle && GetLastError() != ERROR_ALREADY_EXISTS) SetLastError(ERROR_SUCCESS);
  return reinterpret_cast<PLATEVENT *>(handle);
}

int PlatEventNamedOwnedByOther(char *dir, uint32_t size) {
  if (dir && size) dir[0] = '\0';
  return 0;
}
