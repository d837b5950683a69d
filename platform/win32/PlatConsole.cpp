// Text for the user on Windows (PlatConsole.h). A program of the graphical subsystem gets
// standard handles only when its starter gave it some (a redirection, a pipe); a console window
// that started it without one shares none, so its text would be lost. The starter's console is
// attached then and written to with the wide call, so that every character arrives whatever the
// console's code page; a program started from the desktop has no such console, and a message
// box shows the text instead.
#include "platform/PlatConsole.h"

#include <stdlib.h>
#include <string.h>

#include "platform/PlatError.h"
#include "platform/PlatMessageBox.h"
#include "platform/win32/PlatWideInternal.h"

#include "platform/win32/PlatWindows.h"

namespace {

// Whether the standard output handle leads anywhere: a file, a pipe, a device or a console.
bool HasStandardOutput(void) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  return out && out != INVALID_HANDLE_VALUE && GetFileType(out) != FILE_TYPE_UNKNOWN;
}

// Writes text to the console of the process's own, attached first to the starter's when it has
// none (ERROR_ACCESS_DENIED: one is attached already); false when there is no console to write.
bool WriteToConsole(const char *text) {
  if (!AttachConsole(ATTACH_PARENT_PROCESS) && GetLastError() != ERROR_ACCESS_DENIED) {
    return false;
  }
  HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                               nullptr);
  if (console == INVALID_HANDLE_VALUE) return false;
  // A unit of UTF-16 for each byte of UTF-8 at most.
  const size_t units = strlen(text) + 1;
  wchar_t *wide = static_cast<wchar_t *>(malloc(units * sizeof(wchar_t)));
  bool written = wide && PlatWideFromUtf8(text, wide, (uint32_t)units);
  const DWORD length = written ? (DWORD)wcslen(wide) : 0;
  for (DWORD done = 0; written && done < length;) {
    DWORD count = 0;
    written = WriteConsoleW(console, wide + done, length - done, &count, nullptr) && count > 0;
    done += count;
  }
  free(wide);
  CloseHandle(console);
  return written;
}

}  // namespace

int PlatShowText(const char *caption, const char *text, int *shown) {
  if (!shown || !text) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  *shown = 0;
  if (HasStandardOutput()) return 1;
  *shown = 1;
  if (WriteToConsole(text)) return 1;
  // No console either: the program was started from the desktop or by a program without one.
  if (PlatMessageBox(text, caption, PLAT_MB_OK) == 0) {
    *shown = 0;
    return 0;
  }
  return 1;
}

int PlatStandardErrorIsTerminal(void) {
  // Only a console has a mode to ask; a file, a pipe or the NUL device has none.
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  return error && error != INVALID_HANDLE_VALUE && GetConsoleMode(error, &mode) ? 1 : 0;
}
