// Message texts by number: from a module's message table or from the system.
//
// The counterpart of FormatMessageA for the ways this system calls it: the text of a message id,
// from the message-table resource (type 11, name 1) of the program's own module or from the
// system's texts for its error numbers, copied into the caller's buffer. The table's byte layout
// is described in docs/message-table.md. On Linux the table is read here, through the resource
// lookup (PlatResource.h, whose test seam it follows); on Windows FormatMessageA reads the
// module's own table, whatever table the seam has set. No function here takes a lock.
#pragma once
#include <stdint.h>

#include "platform/PlatModule.h"

// Flags of PlatMessageFormat. The line-width bits (0xFF) must be 0: texts keep their own line
// ends. Without IGNORE_INSERTS a table's text has its escapes expanded (%n CR LF, %r CR, %t tab,
// %0 ends the text, "%x" any other character x) and an insert (%1 to %99) fails with 87, since
// no arguments are taken; system texts are always copied as they stand. (On Windows the
// expansion is FormatMessageA's.)
constexpr uint32_t PLAT_FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
constexpr uint32_t PLAT_FORMAT_MESSAGE_FROM_HMODULE = 0x00000800;
constexpr uint32_t PLAT_FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;

// The message-table resource: type 11, name 1.
constexpr uint16_t PLAT_MESSAGE_TABLE_NAME = 1;

// Stores the text of messageId from module's message table (FROM_HMODULE; null module is the
// program's own) or the system's texts (FROM_SYSTEM; with both, the table first) in buffer of
// size bytes; language 0x0000 or 0x0400 takes the fallback order. Returns the characters stored
// (terminator not counted); 0 on failure, buffer[0] = 0 when size > 0: 87 null buffer or bad
// flags, 6 a module that is none, 317 no such id, 122 too small, 13 damaged table, or
// PlatResourceFind's code for a missing table.
uint32_t PlatMessageFormat(uint32_t flags, PLATMODULE module, uint32_t messageId,
                           uint32_t language, char *buffer, uint32_t size);

// Finds messageId in a message table of size bytes (docs/message-table.md); the Linux build's
// reader (a Windows program leaves the reading to FormatMessageA and has no such function). On success *text
// points into table at the NUL-terminated text and *length is its length; both are cleared
// first. 0 with 317 when no block holds the id, 13 when the table is damaged, 87 for a null
// pointer.
int PlatMessageTableFind(const void *table, uint32_t size, uint32_t messageId,
                         const char **text, uint32_t *length);
