// Text for the user on Linux (PlatConsole.h): standard output always leads somewhere the user
// chose, so the caller writes to it; a terminal is what isatty says is one.
#include "platform/PlatConsole.h"

#include <unistd.h>

#include "platform/PlatError.h"

int PlatShowText(const char *caption, const char *text, int *shown) {
  (void)caption;
  if (!shown || !text) {
    PlatSetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  *shown = 0;
  return 1;
}

int PlatStandardErrorIsTerminal(void) {
  return isatty(STDERR_FILENO) ? 1 : 0;
}
