// The entry point of a Windows program of the graphical subsystem: WinMain, which opens no
// console (a patch started from the desktop shows its dialog and nothing else). The program's
// body gets the same argc and argv that a console program's main would, in UTF-8 like every
// text of the program: the C runtime splits the system's wide command line by the system's rules
// (__wgetmainargs, which msvcrt exports beside the ANSI __argv that would turn every name
// outside the code page into '?'), and each argument is converted here. The standard handles
// are those the program was started with: a shell or a pipe that started it still receives what
// it prints.
#include "platform/PlatEntry.h"

#include <stdlib.h>

#include "platform/win32/PlatWideInternal.h"

#include "platform/win32/PlatWindows.h"

// msvcrt's splitter of the wide command line; its last argument is the runtime's start-up
// record, a single int (the new-handler mode) that it reads.
extern "C" int __cdecl __wgetmainargs(int *argc, wchar_t ***argv, wchar_t ***environment,
                                      int expandWildcards, int *startup);

namespace {

// The arguments in UTF-8, each in room of its own that lives as long as the program. Null when
// the wide ones cannot be had or memory runs out; the runtime's ANSI ones are used then.
char **Utf8Arguments(int *argc) {
  int count = 0, mode = 0;
  wchar_t **wide = nullptr, **environment = nullptr;
  if (__wgetmainargs(&count, &wide, &environment, 0, &mode) < 0 || !wide || count < 0) {
    return nullptr;
  }
  char **argv = static_cast<char **>(calloc((size_t)count + 1, sizeof(char *)));
  if (!argv) return nullptr;
  for (int i = 0; i < count; ++i) {
    // Each unit takes at most three bytes of UTF-8.
    const size_t room = wcslen(wide[i]) * 3 + 1;
    argv[i] = static_cast<char *>(malloc(room));
    if (!argv[i] || !PlatUtf8FromWide(wide[i], -1, argv[i], (uint32_t)room)) return nullptr;
  }
  *argc = count;
  return argv;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  int argc = 0;
  char **argv = Utf8Arguments(&argc);
  if (!argv) return PlatProgramMain(__argc, __argv);
  return PlatProgramMain(argc, argv);
}
