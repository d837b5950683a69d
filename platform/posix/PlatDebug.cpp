// Debugger output on Linux goes to standard error, one line at a time.
#include "platform/PlatDebugInternal.h"

#include <stdio.h>
#include <string.h>

// The stream's lock holds text and line end together, so that lines from several threads do
// not interleave.
void PlatDebugWriteLine(const char *text) {
  size_t length = strlen(text);
  flockfile(stderr);
  fwrite(text, 1, length, stderr);
  if (length == 0 || text[length - 1] != '\n') fputc('\n', stderr);
  funlockfile(stderr);
}
