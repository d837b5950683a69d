// A request from outside to stop: on Linux SIGTERM, SIGHUP or SIGINT, on Windows Ctrl-C,
// Ctrl-Break or the console window's close. The handler only notes the request; the program
// looks at it where it can stop with nothing half done (between two lines of a script, between
// two pieces of a file it writes), so a stopped run still removes what it began and says why.
#pragma once

// Starts taking the requests: from now on they no longer end the process but are noted for
// PlatInterruptRequested. Main thread; call once, before the work that may be stopped.
void PlatInterruptWatch(void);

// Gives the requests back to the system's default (the process ends at the next one), so that a
// request after the work, while a dialog waits say, ends the program as it always did. What was
// noted stays noted.
void PlatInterruptRelease(void);

// Nonzero once a request came while watched (or PlatInterruptRaise was called); safe in any
// thread.
int PlatInterruptRequested(void);

// Notes a request as the handler does, and PlatInterruptClear forgets it: for tests.
void PlatInterruptRaise(void);
void PlatInterruptClear(void);
