// Error codes as log text. The texts live in one shared 256-byte buffer, so each call overwrites
// the text the previous one returned. Main thread only.
#pragma once
#include <stdint.h>

// The text for code (as KErrCodeText gives it, without its trailing CR and LF), or
// "error 0x%08x" with the code when no text exists. Never null; the shared buffer, valid until
// the next call.
const char *ErrorCodeText(uint32_t code);

// ErrorCodeText of the calling thread's last error.
const char *LastErrorText(void);

// Replaces every CR and LF at the end of text by NUL, stopping at the first other character.
void StripTrailingNewlines(char *text);
