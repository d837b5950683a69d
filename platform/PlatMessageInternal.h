// What the message lookup's parts share (not for use outside platform/): PlatMessageFormat.cpp
// holds the rules of PlatMessageFormat that do not depend on where texts come from (the flags
// it takes, the order of the two sources, an empty buffer on every failure); each backend's
// PlatMessage.cpp reads a module's message table, and its PlatSystemText.cpp the system's texts.
#pragma once
#include <stdint.h>

#include "platform/PlatModule.h"

// Copies the system text of code, with its trailing CR LF, into buffer of size bytes and stores
// its length (terminator not counted) in *length, which is cleared first. language 0x0000,
// 0x0400 or the user's own id gives the user's locale (LC_MESSAGES from the environment); 0x0409
// gives the untranslated texts. 0 on failure: 317 for a code with no text, 1815 for any other
// language, 122 when the text does not fit (buffer[0] is then 0 when size > 0). On Windows the
// texts and the languages are FormatMessageA's.
int PlatSystemTextCopy(uint32_t code, uint32_t language, char *buffer, uint32_t size,
                       uint32_t *length);

// Copies the text of messageId from module's message table (null is the program's own) in
// language, or by the fallback order for 0x0000 and 0x0400, into buffer of size bytes (size > 0),
// its escapes expanded when expand is set, and stores its length (terminator not counted) in
// *length, which is cleared first. 0 on failure, buffer[0] = 0: 317 or 1813 to 1815 when the
// text is missing (the codes that let the system's texts answer instead), else 6, 13, 87 or 122
// as PlatMessageFormat gives them.
int PlatMessageFromModule(PLATMODULE module, uint32_t messageId, uint16_t language, bool expand,
                          char *buffer, uint32_t size, uint32_t *length);

// Empties buffer (when it has room) and sets the last error to code. Returns 0, the result of a
// failed lookup.
uint32_t PlatMessageFail(uint32_t code, char *buffer, uint32_t size);
