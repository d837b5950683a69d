// Debugger output: each line goes to an attached debugger through OutputDebugStringW, converted
// from UTF-8, and, as on Linux, to standard error as it is, so that a console (or whatever
// captures the program's standard error) shows it too.
#include "platform/PlatDebugInternal.h"

#include <stdio.h>
#include <string.h>

#include "platform/win32/PlatWideInternal.h"

#include "platform/win32/PlatWindows.h"

namespace {

// Room for the longest line the library writes (the fatal report's, 1024 bytes) and its line
// end, so that a debugger receives it in one piece.
constexpr size_t kLineRoom = 1026;

}  // namespace

void PlatDebugWriteLine(const char *text) {
  size_t length = strlen(text);
  bool ended = length > 0 && text[length - 1] == '\n';
  // A line that is not UTF-8 reaches the debugger in the ANSI form rather than not at all; the
  // refused conversion leaves the caller's last error alone.
  wchar_t line[kLineRoom];
  const DWORD error = GetLastError();
  const bool converted = length + 2 <= kLineRoom && PlatWideFromUtf8(text, line, kLineRoom - 1);
  SetLastError(error);
  if (converted) {
    size_t units = wcslen(line);
    if (!ended) memcpy(line + units, L"\n", 2 * sizeof(wchar_t));
    OutputDebugStringW(line);
  } else {
    OutputDebugStringA(text);
    if (!ended) OutputDebugStringA("\n");
  }
  // The C runtime's lock on the stream keeps lines from several threads apart.
  _lock_file(stderr);
  fwrite(text, 1, length, stderr);
  if (!ended) fputc('\n', stderr);
  fflush(stderr);
  _unlock_file(stderr);
}
