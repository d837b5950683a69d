// The entry point of a Windows program of the graphical subsystem: WinMain, which opens no
// console (a patch started from the desktop shows its dialog and nothing else). The C runtime
// has already split the command line into __argc and __argv by the system's rules, so the
// program's body gets the same argc and argv that a console program's main would. The standard
// handles are those the program was started with: a shell or a pipe that started it still
// receives what it prints.
#include "platform/PlatEntry.h"

#include <stdlib.h>

#include "platform/win32/PlatWindows.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  return PlatProgramMain(__argc, __argv);
}
