// What the registry layer's public functions share, and what its tests and fuzzers reach: the
// full key path, the one read and the one write of the store, and the conversion of a text value
// to a number. Not for other modules; they use KReg.h.
#pragma once
#include <stdint.h>

// The capacity of a full key path, terminator included; a longer one is cut at 259 characters.
constexpr uint32_t KREG_PATH_SIZE = 260;

// Builds the root for flags followed by keyPath into path (KREG_PATH_SIZE bytes), cut to fit.
// Returns the length stored. Checks nothing and sets no error; keyPath must not be null.
uint32_t KRegFullKeyPath(const char *keyPath, uint32_t flags, char *path);

// Opens the key (creating nothing) in the hive flags select, reads valueName into buffer of size
// bytes and closes the key. *type and *returnedSize are cleared first; on success they hold the
// value's type and its size in bytes. A value larger than size is ERROR_MORE_DATA with the needed
// size in *returnedSize and nothing written. Store failures keep the store's code.
int KRegQuery(const char *keyPath, const char *valueName, uint32_t flags, uint32_t *type,
              void *buffer, uint32_t size, uint32_t *returnedSize);

// Creates or opens the key, sets valueName to size bytes of data with type, flushes the key with
// KREG_FLUSH, and closes it. Store failures keep the store's code.
int KRegStore(const char *keyPath, const char *valueName, uint32_t flags, uint32_t type,
              const void *data, uint32_t size);

// The unsigned 32-bit number that text[0..length) spells, read like a 32-bit strtoul with base 0:
// leading white space, an optional sign (a minus negates modulo 2^32), then decimal digits, hex
// digits after "0x" or "0X", or octal digits after a leading 0, up to the first character that
// does not belong, a NUL, or the end of the bytes. No digits gives 0; a number past 0xFFFFFFFF
// gives 0xFFFFFFFF whatever its sign. Never reads text[length] or beyond; text may be null when
// length is 0.
uint32_t KRegTextToNumber(const char *text, uint32_t length);
