// Debugger output on both backends: a line goes to the sink a program has set, or else where the
// system puts it (each backend's PlatDebug.cpp).
#include "platform/PlatDebug.h"

#include "platform/PlatDebugInternal.h"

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
  PlatDebugWriteLine(text);
}
