// The guard against running twice: neither a second stager nor the stager beside a running
// updater. Each program marks itself with a named event (platform/PlatEvent.h gives the
// convention the updater shares); a program that finds the other's event waits up to two
// seconds for the other's window to bring to the front, then ends quietly. Main thread only.
#pragma once
#include "platform/PlatEvent.h"

// Returns nonzero when another stager or a running updater was found (and its window, when it
// shows one, brought to the front). The stager's own event stays open for the life of the
// process and marks it as running; the updater's is closed again at once.
int CheckOtherInstances(void);

// Creates (or opens) the auto-reset named event eventName and returns nonzero when it already
// existed; then up to 8 times, 250 ms apart, looks for a top-level window of class windowClass
// and brings the first one found (its last active popup, focus on its top child) to the front.
// *outEvent (may be null) receives the event's handle, which the caller then owns. A null name:
// 0 with ERROR_INVALID_PARAMETER.
int DetectOtherInstance(const char *windowClass, const char *eventName, PLATEVENT **outEvent);
