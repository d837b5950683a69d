// The registry layer: reads and writes single values under the maker's two root keys.
//
// A caller names a key path relative to a root, a value name and flags; each call builds the full
// key path, opens or creates the key in the registry store (platform/PlatRegistry.h), reads or
// writes the one value and closes the key again, so no key handle outlives a call and nothing is
// locked. The stager reads the game's directories and writes the updater's settings through it;
// the memory manager reads its diagnostic switches.
//
// Every function returns 1 on success and 0 on failure. A missing or empty key path or value
// name, or a missing output, is ERROR_INVALID_PARAMETER; a failure of the store leaves the store's
// own code (ERROR_FILE_NOT_FOUND for a missing key or value, ERROR_MORE_DATA for a value larger
// than the buffer, ...) as the last error (KErrGetCode).
#pragma once
#include <stdint.h>

// Flags; the bits not listed are ignored.
constexpr uint32_t KREG_CURRENT_USER = 0x01;  // the user's hive; without it the machine's
constexpr uint32_t KREG_SERVICE_ROOT = 0x02;  // root "Software\Orrenet\" instead of the maker's
constexpr uint32_t KREG_FLUSH = 0x08;         // writes: durable on disk before the call returns
constexpr uint32_t KREG_ABSOLUTE = 0x10;      // no root: the key path is taken from the hive
constexpr uint32_t KREG_MULTI_STRING = 0x80;  // KRegSetBlob: REG_MULTI_SZ instead of REG_BINARY

// Copies the root that flags select ("Software\Quenlin Entertainment\", "Software\Orrenet\", or
// the empty text with KREG_ABSOLUTE) into buffer, cut to size bytes. A missing buffer or a size
// of 0 is ERROR_INVALID_PARAMETER.
int KRegRootPrefix(uint32_t flags, char *buffer, uint32_t size);

// Reads a value into buffer of size bytes as text. A REG_SZ value is terminated inside the buffer
// (one that fills it loses its last character); a REG_DWORD value gives its decimal text
// (ERROR_MORE_DATA, with an empty text, when the digits do not fit); the bytes of any other type
// are left as they came, unterminated. buffer holds the empty text after a failure.
int KRegGetText(const char *keyPath, const char *valueName, uint32_t flags, char *buffer,
                uint32_t size);

// Reads a string value into buffer of size bytes: a REG_SZ as it is stored, up to its first NUL,
// a REG_EXPAND_SZ with its "%NAME%" references expanded (PlatEnvironment.h). The text and its
// terminator must fit in the buffer, and a REG_EXPAND_SZ's stored text as well as its expansion:
// a value larger than the buffer, or an expansion that does not fit, is ERROR_MORE_DATA; a value
// of any other type, however large, and a text that fills the buffer without a NUL, is
// ERROR_INVALID_DATA. Nothing is ever cut. buffer holds the empty text after a failure. The
// expansion reads the environment, which no other thread may change meanwhile, and allocates
// nothing: a stored text longer than a path (PLAT_MAX_PATH bytes) is expanded from the end of
// buffer, so it and its expansion must fit in buffer side by side (else ERROR_MORE_DATA).
int KRegGetString(const char *keyPath, const char *valueName, uint32_t flags, char *buffer,
                  uint32_t size);

// Reads a value as an unsigned 32-bit number into *number: a REG_DWORD as it is, a REG_SZ (of at
// most 256 bytes) converted like strtoul with automatic base. For any other type, and after any
// failure, *number is left as the caller set it, so a caller presets its default.
int KRegGetNumber(const char *keyPath, const char *valueName, uint32_t flags, uint32_t *number);

// Writes size bytes of data as REG_BINARY, or REG_MULTI_SZ with KREG_MULTI_STRING, creating the
// key and every missing key above it. A missing data stands for the empty string: one NUL byte is
// written, whatever size says.
int KRegSetBlob(const char *keyPath, const char *valueName, uint32_t flags, const void *data,
                uint32_t size);

// Writes text, its terminator included, as REG_SZ; creates missing keys like KRegSetBlob.
int KRegSetText(const char *keyPath, const char *valueName, uint32_t flags, const char *text);

// Writes number as REG_DWORD (4 bytes, least significant first); creates missing keys.
int KRegSetNumber(const char *keyPath, const char *valueName, uint32_t flags, uint32_t number);
