// Error codes as text for the run log. The log puts its own line breaks around every text, so
// the break that a message source ends its text with is taken off here.
#include "stager/ErrorText.h"

#include "kiln/err/KErr.h"
#include "kiln/util/KStr.h"

namespace {

// Shared by every call: the stager's log lines are built one at a time on the main thread, and
// each caller has used the text before it asks for the next.
char s_text[256];

}  // namespace

const char *ErrorCodeText(uint32_t code) {
  if (KErrCodeText(code, s_text, sizeof s_text)) StripTrailingNewlines(s_text);
  else s_text[0] = '\0';
  // A text that was nothing but a line break says no more than none.
  if (!s_text[0]) KStrFormat(s_text, sizeof s_text, "error 0x%08x", code);
  return s_text;
}

const char *LastErrorText(void) {
  return ErrorCodeText(KErrGetCode());
}

void StripTrailingNewlines(char *text) {
  if (!text) return;
  uint32_t length = KStrLength(text);
  while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n')) {
    text[--length] = '\0';
  }
}
