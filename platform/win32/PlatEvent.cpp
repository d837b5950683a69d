// Events are the system's event objects; the handle is the system's handle itself, so a named
// event (PlatEventNamed.cpp) is set, waited for and closed here like any other.
#include "platform/PlatError.h"
#include "platform/PlatEvent.h"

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
