// Names at the edge of the Windows backend. Inside the program every name and text is UTF-8, as
// on Linux; the system's wide calls take UTF-16. These helpers convert both ways, refusing bytes
// that are not UTF-8 (ERROR_INVALID_NAME, so that no '?' ever reaches a file name or a stored
// value) and never cutting a text inside a sequence.
#pragma once

#include <stdint.h>
#include <wchar.h>

// Room for a wide path: a path of the program's 260 bytes, resolved links and the "\\?\UNC\"
// prefix fit with a margin; the system's own limit for the long form is 32767 units.
constexpr uint32_t PLAT_WIDE_PATH_UNITS = 2048;

// A path in the system's wide form, ready for a ...W call.
struct WIDEPATH {
  wchar_t text[PLAT_WIDE_PATH_UNITS];
};

// Converts the UTF-8 text into wide, terminated, into units wide characters of out. 1 on
// success; 0 with ERROR_INVALID_NAME when text is not UTF-8, ERROR_FILENAME_EXCED_RANGE when it
// does not fit, ERROR_INVALID_PARAMETER for a missing pointer or no room.
int PlatWideFromUtf8(const char *text, wchar_t *out, uint32_t units);

// The same for a path: slashes become backslashes, and a full path that would pass the
// system's 259 characters gets the long form ("\\?\C:\..." or "\\?\UNC\server\share\..."),
// which the wide calls take without the limit. A relative path is converted as it is.
int PlatWidePathFromUtf8(const char *path, WIDEPATH *out);

// Converts units wide characters of text (all of it up to its terminator when units is -1) into
// UTF-8 in a buffer of size bytes, terminated. 1 on success; 0 with ERROR_INSUFFICIENT_BUFFER
// when it does not fit (out then holds an empty text), ERROR_INVALID_PARAMETER for a missing
// pointer or size 0. Wide texts that are not valid UTF-16 (an unpaired surrogate) get U+FFFD.
int PlatUtf8FromWide(const wchar_t *text, int units, char *out, uint32_t size);

// The same, but a text that does not fit is cut at the last whole character that does (for
// texts shown or logged, never for names); the number of bytes written, without the terminator.
uint32_t PlatUtf8FromWideCut(const wchar_t *text, int units, char *out, uint32_t size);

// The long form of a wide path, taken back to the ordinary one ("\\?\C:\x" is "C:\x",
// "\\?\UNC\s\x" is "\\s\x"), in place.
void PlatWidePathStripLongForm(wchar_t *path);
