// Debugger output: each line goes to an attached debugger through OutputDebugStringA and, as on
// Linux, to standard error, so that a console (or whatever captures the program's standard
// error) shows it too.
#include "platform/PlatDebugInternal.h"

#include <stdio.h>
#include <string.h>

#include "platform/win32/PlatWindows.h"

namespace {

// Room for the longest line the library writes (the fatal report's, 1024 bytes) and its line
// end, so that a debugger receives it in one piece.
constexpr size_t kLineRoom = 1026;

}  // namespace

void PlatDebugWriteLine(const char *text) {
  size_t length = strlen(text);
  bool ended = length > 0 && text[length - 1] == '\n';
  if (ended) {
    OutputDebugStringA(text);
  } else if (length + 2 <= kLineRoom) {
    char line[kLineRoom];
    memcpy(line, text, length);
    memcpy(line + length, "\n", 2);
    OutputDebugStringA(line);
  } else {
    OutputDebugStringA(text);
    OutputDebugStringA("\n");
  }
  // The C runtime's lock on the stream keeps lines from several threads apart.
  _lock_file(stderr);
  fwrite(text, 1, length, stderr);
  if (!ended) fputc('\n', stderr);
  fflush(stderr);
  _unlock_file(stderr);
}
