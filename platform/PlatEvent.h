// Events: the counterpart of the system's event objects, which a thread sets and others wait on.
// A named event also marks a program as running, so that a second copy can see the first.
//
// On Windows every event is the system's event object, and a named one is the system's named
// object of that name in the session: all handles of one name, in any process, are one event,
// and the name lives while any of them is open. On Linux the names follow the convention below.
//
// The Linux convention for names, which every program of the system that looks for another one
// follows (the updater too). The events of the user with effective uid U live in the directory
// $XDG_RUNTIME_DIR/kiln when XDG_RUNTIME_DIR is set and not empty (that directory must exist; only
// its kiln level is made), else in /tmp/kiln-U (U in decimal). The directory is made with mode
// 0700, and it is used only when it is a directory (not a symbolic link) owned by U with no
// access for group or others, checked through the descriptor that is then used (open with
// O_DIRECTORY | O_NOFOLLOW, then fstat); otherwise no event can be created there. Event N is the
// regular file of that directory whose name is N's bytes with '/', '%', the bytes below 0x20,
// 0x7F and a first '.' written as '%' and two upper-case hex digits ("a/b" is "a%2Fb", ".." is
// "%2E."), at most 255 bytes. The name is held while a process holds flock(LOCK_EX) on that
// file: the creator opens it (O_CREAT, mode 0600, close-on-exec) and takes the lock with
// LOCK_NB, and the name is taken when that fails with EWOULDBLOCK. The file stays when its holder
// ends; a file that nobody locks is a free name, taken over by the next creator. The system
// drops the lock with the creator's descriptor, however its process ends, and a program started
// meanwhile never holds it. Nobody but U can reach the directory, so another user can neither
// hold nor fake our names.
#pragma once
#include <stdint.h>

struct PLATEVENT;

constexpr uint32_t PLAT_WAIT_INFINITE = 0xFFFFFFFF;

// Creates an event, initially set or not. A manual-reset event stays set until PlatEventReset;
// an auto-reset one lets one waiter through and clears itself. Returns null with
// ERROR_NOT_ENOUGH_MEMORY (on Windows, the system's code) when it cannot be had. The caller owns
// it until PlatEventClose.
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

// Creates the named event name for this user, or opens it when it exists, in one step. On
// success the last error is ERROR_ALREADY_EXISTS when the name existed and ERROR_SUCCESS when
// this call created it. Null on failure: ERROR_INVALID_PARAMETER for a null or empty name, else
// as each backend says below. The caller owns the handle until PlatEventClose. Takes no lock.
//
// Windows: CreateEventA with the name as it stands (manualReset and initiallySet apply when
// this call creates the event). Every handle of the name is the same event, signalled across
// handles and processes, and the name lives while any handle of it is open. A "Global" or
// "Local" prefix chooses the namespace; any other backslash, a name of more than MAX_PATH
// characters or a name that another kind of object holds fails with the system's code.
//
// Linux (see the convention above): only the creator's handle holds the name: an opener holds
// nothing, and the name lives exactly as long as the creator's handle and process. The handle
// works as an unnamed event of its own within this process (manualReset and initiallySet as for
// PlatEventCreate); it is not signalled across processes, nor between two handles of one name.
// Any bytes but NUL may make up a name; the ones that could leave the directory are encoded,
// not refused. Failures: ERROR_FILENAME_EXCED_RANGE for a name whose file name passes 255
// bytes, ERROR_ACCESS_DENIED when the directory (or what stands under the name) is not one that
// only this user can reach, ERROR_PATH_NOT_FOUND when XDG_RUNTIME_DIR names no directory, else
// the errno's code.
PLATEVENT *PlatEventCreateNamed(const char *name, bool manualReset, bool initiallySet);

// 1 when this thread's last PlatEventCreateNamed failed because another user owns the directory
// of named events (one made first under /tmp, say), with the directory's path in the system's
// own form in dir (cut to size bytes); else 0 with dir empty. Always 0 on Windows, whose names
// live in no directory.
int PlatEventNamedOwnedByOther(char *dir, uint32_t size);
