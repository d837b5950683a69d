// Processes: ending the running one, whether a debugger watches it, and starting other
// programs, which the stager does for what its script asks it to run.
#pragma once
#include <stdint.h>

// The exit code PlatProcessExitCode gives while the program still runs.
constexpr uint32_t STILL_ACTIVE = 259;

// A program this process started; see PlatProcessStart.
struct PLATPROCESS;

// Flags of PlatSetErrorMode.
constexpr uint32_t PLAT_SEM_FAILCRITICALERRORS = 0x0001;

// Sets how the process meets conditions that the system would otherwise handle for it. With
// PLAT_SEM_FAILCRITICALERRORS such a condition comes back to the call that met it as an
// ordinary failure: on Windows (SetErrorMode) the system shows no critical-error box, such as
// the one for a missing disk; on Linux a write past the file-size limit fails with
// ERROR_FILE_TOO_LARGE instead of ending the process with SIGXFSZ. Programs this process starts get
// the default handling back.
void PlatSetErrorMode(uint32_t mode);

// Ends the process with code after running its exit handlers, as a normal exit does.
[[noreturn]] void PlatProcessExit(uint32_t code);

// Ends the process at once with code: no exit handlers, no flushing of buffered output.
[[noreturn]] void PlatProcessTerminate(uint32_t code);

// True when a debugger is attached to the process (on Linux, a tracer).
bool PlatDebuggerAttached(void);

// Hands control to the attached debugger with a breakpoint trap.
void PlatDebugBreak(void);

// Starts the program at path (system form) in workingDirectory (the same form), with this
// process's environment and no shell; a relative path is taken from our current directory,
// never from workingDirectory.
//   Linux: PlatPathToNative finds the paths, case-blind. The program's only argument, argv[0],
//   is its native absolute path. It inherits standard input, output and error and nothing else
//   of ours, since all our descriptors are close-on-exec.
//   Windows: CreateProcessA with path as the program to run and, in double quotes, as the whole
//   command line, so that a path with blanks ("C:\Program Files\...") can never start another
//   program ("C:\Program.exe"); normal priority, no handle of ours inherited.
// A failure to run it is this call's result, never a child left running: ERROR_INVALID_PARAMETER
// for a null or empty argument, ERROR_FILE_NOT_FOUND (ERROR_PATH_NOT_FOUND when its directory
// is missing), ERROR_ACCESS_DENIED when it is a directory or (Linux) no regular file or not
// executable, ERROR_BAD_EXE_FORMAT when the system cannot run it, ERROR_DIRECTORY when the
// working directory is not there (looked at first on Windows, after the program on Linux),
// else the system's code (on Linux the errno's). *process (cleared first) is the caller's
// until PlatProcessClose.
int PlatProcessStart(const char *path, const char *workingDirectory, PLATPROCESS **process);

// Starts the program name beneath the directory base (PlatBeneath.h: backslashes or slashes,
// links followed while they stay beneath base) with base as its working directory, otherwise as
// PlatProcessStart does, and starts what the check found, never a file that a directory swapped
// for a link since the check puts in its place.
//   Linux: the program is opened by the lookup and started from that descriptor (execveat). Its
//   argv[0] is the native path it had at the check. A script (#!) gets /dev/fd/N from the
//   system as its file, so that descriptor stays open for its interpreter; any other program
//   inherits none of ours.
//   Windows: every directory on the program's final path, and the program file itself, are held
//   open without delete sharing from the check until CreateProcessW returns, so that the system
//   lets nobody rename or remove them in between (a program of another system, as a Linux
//   process under Wine, is not bound by that). A name without an extension that names no file
//   is tried with ".exe" added.
// ERROR_FILE_NOT_FOUND when there is no such program, ERROR_ACCESS_DENIED for a way out or a
// directory, else as PlatPathResolveBeneath and PlatProcessStart.
int PlatProcessStartBeneath(const char *base, const char *name, PLATPROCESS **process);

// Test seam of the Windows start beneath a directory: watch (null for none) is told of each
// hold as it is taken (taken 1) and as it is released (0), with the held path. Linux holds
// nothing and never calls it.
void PlatProcessSetHoldWatch(void (*watch)(const char *path, int taken));

// Waits at most milliseconds (PLAT_WAIT_INFINITE, PlatEvent.h: no limit) for the program to
// end. Returns 1 when it has ended, 0 with ERROR_TIMEOUT while it still runs (or 0 with the
// system's code, on Linux the errno's, when the wait itself fails). A handle is used by one
// thread at a time; no lock.
int PlatProcessWait(PLATPROCESS *process, uint32_t milliseconds);

// The program's exit code, or STILL_ACTIVE while it runs. On Linux a program ended by a signal
// gives 128 plus the signal's number, as shells report it; on Windows the code is the system's
// (GetExitCodeProcess), so a program that ends with 259 cannot be told from one that runs.
// 0 with ERROR_INVALID_PARAMETER for null arguments, or (Linux) ERROR_INVALID_HANDLE when
// something else in this process reaped it first.
int PlatProcessExitCode(PLATPROCESS *process, uint32_t *code);

// Forgets the handle and leaves the program running: it is meant to outlive us. On Linux a
// program that has already ended is reaped, and one still running when we exit is taken over
// by the system; on Windows the process handle is closed, and the system keeps the program
// to its end.
void PlatProcessClose(PLATPROCESS *process);
