// A program's entry point, as the platform gives it: the system starts a program at an entry of
// its own (main on Linux, WinMain for a Windows program of the graphical subsystem), and the
// platform's entry library (platform_entry, posix/PlatEntry.cpp or win32/PlatEntry.cpp) turns it
// into one call of the program's body with the command line as argc and argv. A program that
// links that library defines PlatProgramMain instead of main.
#pragma once

// The program's body: argv[0] is the program as it was started, argv[argc] is null. Its result
// is the process's exit status.
int PlatProgramMain(int argc, char **argv);
