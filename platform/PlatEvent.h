// Events: the counterpart of the system's event objects, which a thread sets and others wait on.
#pragma once
#include <stdint.h>

struct PLATEVENT;

constexpr uint32_t PLAT_WAIT_INFINITE = 0xFFFFFFFF;

// Creates an event, initially set or not. A manual-reset event stays set until PlatEventReset;
// an auto-reset one lets one waiter through and clears itself. Returns null with
// ERROR_NOT_ENOUGH_MEMORY when it cannot be had. The caller owns it until PlatEventClose.
PLATEVENT *PlatEventCreate(bool manualReset, bool initiallySet);

// Sets and clears the event.
void PlatEventSet(PLATEVENT *event);
void PlatEventReset(PLATEVENT *event);

// Waits until the event is set, at most milliseconds (PLAT_WAIT_INFINITE: no limit). Returns 1
// when it was set, 0 when the time ran out (ERROR_TIMEOUT).
int PlatEventWait(PLATEVENT *event, uint32_t milliseconds);

// Destroys the event; no thread may wait on it any more.
void PlatEventClose(PLATEVENT *event);
