// Text for the user on Linux (PlatConsole.h): standard output always leads somewhere the user
// chose, so the caller writes to it.
#include "platform/PlatConsole.h"

int PlatShowText(const char *caption, const char *text, int *shown) {
  (void)caption;
  (void)text;
  if (shown) *shown = 0;
  return 1;
}
