// Debugger output goes to standard error, one line at a time.
#include "platform/PlatDebug.h"

#include <stdio.h>
#include <string.h>

namespace {

PLATDEBUGOUTPUTFN s_output = nullptr;

}  // namespace

PLATDEBUGOUTPUTFN PlatDebugSetOutput(PLATDEBUGOUTPUTFN output) {
  PLATDEBUGOUTPUTFN before = s_output;
  s_output = output;
  return before;
}

void PlatDebugOutput(const char *text) {
  if (!text) return;
  if (s_output) {
    s_output(text);
    return;
  }
  size_t length = strlen(text);
  // One fwrite for text and line end, so that lines from several threads do not interleave.
  flockfile(stderr);
  fwrite(text, 1, length, stderr);
  if (length == 0 || text[length - 1] != '\n') fputc('\n', stderr);
  funlockfile(stderr);
}
