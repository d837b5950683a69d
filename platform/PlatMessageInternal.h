// What the message lookup (PlatMessage.cpp) needs from the system's text source (posix/ or
// win32/PlatSystemText.cpp): the system's texts for its error numbers. Not for use outside
// platform/.
#pragma once
#include <stdint.h>

// Copies the system text of code, with its trailing CR LF, into buffer of size bytes and stores
// its length (terminator not counted) in *length, which is cleared first. language 0x0000,
// 0x0400 or the user's own id gives the user's locale (LC_MESSAGES from the environment); 0x0409
// gives the untranslated texts. 0 on failure: 317 for a code with no text, 1815 for any other
// language, 122 when the text does not fit (buffer[0] is then 0 when size > 0). On Windows the
// texts and the languages are FormatMessageA's.
int PlatSystemTextCopy(uint32_t code, uint32_t language, char *buffer, uint32_t size,
                       uint32_t *length);
