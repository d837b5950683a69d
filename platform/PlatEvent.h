// Events: the counterpart of the system's event objects, which a thread sets and others wait on.
// A named event also marks a program as running, so that a second copy can see the first.
//
// The convention for names, which every program of the system that looks for another one
// follows (the updater too): the name of event N for the user with effective uid U is an
// abstract UNIX-domain stream socket (Linux) whose address is one NUL byte followed by the
// bytes "kiln-event/U/N" (U in decimal, no terminating NUL; the address length is
// offsetof(sockaddr_un, sun_path) + 1 + that text's length, so at most 107 bytes of text). The
// creator binds the socket and listens on it (backlog 128) and holds it while its handle is
// open; the system takes the name away when that process ends, however it ends. A name exists
// for us when bind fails with EADDRINUSE and a connect finds a listener whose SO_PEERCRED uid
// is ours; ECONNREFUSED means the creator has bound but not yet listened (or has just gone), so
// the check is tried again a few times about 10 ms apart. A listener of another uid, or a name
// that keeps refusing, belongs to someone else: ERROR_ACCESS_DENIED. Another user therefore
// cannot make our programs believe that another of ours runs. Every socket is close-on-exec, so
// a program started meanwhile never holds the name.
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

// Destroys the event; no thread may wait on it any more. When this handle created a named
// event, the name goes with it. A null event is ignored.
void PlatEventClose(PLATEVENT *event);

// Creates the named event name for this user, or opens it when it exists, in one step (see the
// convention above). On success the last error is ERROR_ALREADY_EXISTS when the name existed
// and ERROR_SUCCESS when this call created it. Only the creator's handle holds the name: an
// opener holds nothing, and the name lives exactly as long as the creator's handle and process.
// The handle works as an unnamed event of its own within this process (manualReset and
// initiallySet as for PlatEventCreate); it is not signalled across processes, nor between two
// handles of one name. Null on failure: ERROR_INVALID_PARAMETER for a null or empty name,
// ERROR_FILENAME_EXCED_RANGE for a name too long for the address, ERROR_ACCESS_DENIED when
// another user holds the name, else the errno's code. The caller owns the handle until
// PlatEventClose. Takes no lock.
PLATEVENT *PlatEventCreateNamed(const char *name, bool manualReset, bool initiallySet);
