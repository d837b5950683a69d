// Events are the system's event objects; the handle is the system's handle itself. A named
// event is the system's named object in the session's namespace: every handle of one name,
// in any process, is the same event. A name is UTF-8, given to the system in wide form.
#include "platform/PlatError.h"
#include "platform/PlatEvent.h"
#include "platform/win32/PlatWideInternal.h"

#include "platform/win32/PlatWindows.h"

namespace {

HANDLE HandleOf(PLATEVENT *event) {
  return reinterpret_cast<HANDLE>(event);
}

PLATEVENT *EventOf(HANDLE handle) {
  return reinterpret_cast<PLATEVENT *>(handle);
}

}  // namespace

PLATEVENT *PlatEventCreate(bool manualReset, bool initiallySet) {
  return EventOf(CreateEventW(nullptr, manualReset, initiallySet, nullptr));
}

void PlatEventSet(PLATEVENT *event) {
  SetEvent(HandleOf(event));
}

void PlatEventReset(PLATEVENT *event) {
  ResetEvent(HandleOf(event));
}

int PlatEventWait(PLATEVENT *event, uint32_t milliseconds) {
  static_assert(PLAT_WAIT_INFINITE == INFINITE, "the wait's no-limit value is the system's");
  DWORD waited = WaitForSingleObject(HandleOf(event), milliseconds);
  if (waited == WAIT_OBJECT_0) return 1;
  if (waited == WAIT_TIMEOUT) PlatSetLastError(ERROR_TIMEOUT);
  return 0;
}

void PlatEventClose(PLATEVENT *event) {
  if (!event) return;
  CloseHandle(HandleOf(event));
}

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
  return EventOf(handle);
}
