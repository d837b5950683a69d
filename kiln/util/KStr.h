// Bounded 8-bit string functions.
//
// Texts are NUL-terminated. A size is the destination's capacity in bytes, terminator included;
// KSTR_UNBOUNDED (0x7FFFFFFF) means that the caller vouches for the room. Every copy and append is
// cut to fit its destination and terminated, so an over-long result is cut, never written past
// the buffer. A cut never splits a UTF-8 character: where the bytes at the cut are one whole,
// well-formed multi-byte sequence of the uncut text, the cut comes before it (a text that is
// not UTF-8 there, ASCII or another 8-bit text, is cut where it falls). None of these functions
// takes a lock or sets the last error.
#pragma once
#include <stdarg.h>
#include <stdint.h>

constexpr uint32_t KSTR_UNBOUNDED = 0x7FFFFFFF;

// The number of characters before the terminator.
uint32_t KStrLength(const char *text);

// Copies at most size - 1 characters of source into destination and always terminates it;
// returns the number of characters copied. Size 0 writes nothing and returns 0. A source cut
// after a byte that is not ASCII is read up to three bytes past the cut, to see the character.
uint32_t KStrCopyBounded(char *destination, const char *source, uint32_t size);

// Appends source to the text in destination so that the whole has at most size - 1 characters,
// and terminates it. First puts a terminator at destination[size - 1] (not when unbounded), so an
// unterminated destination is made safe. Size 0 does nothing. Returns the length of the result.
uint32_t KStrAppendBounded(char *destination, const char *source, uint32_t size);

// The first (or last) occurrence of character before the terminator, or null. Searching for the
// terminator itself finds nothing.
char *KStrFindChar(const char *text, char character);
char *KStrFindLastChar(const char *text, char character);

// Compares at most count characters of a and b without regard to ASCII case; negative, zero or
// positive as a sorts before, with or after b.
int KStrCompareNoCase(const char *a, const char *b, uint32_t count);

// Formats by printf rules into buffer: at most size - 1 characters, always terminated; size 0
// does nothing. Returns the number of characters stored (the terminator not counted). A cut
// result in a buffer of up to 4093 bytes never splits a character, as in KStrCopyBounded; in a
// larger one it is cut where it falls.
uint32_t KStrFormat(char *buffer, uint32_t size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
uint32_t KStrFormatV(char *buffer, uint32_t size, const char *format, va_list arguments);

// Reads the next word of the text at *cursor into buffer and moves *cursor past what was read:
// separators in front are skipped, and the separator that ends the word is consumed. At most
// size - 1 characters are stored and the word is terminated; characters past that are consumed
// and dropped, so an over-long word never spills into the next one. When separators holds a
// double quote, a quoted stretch is one word with its separators kept (the quotes not stored),
// and a quote right behind a word starts the next word; *quoted (may be null) then tells whether
// this word consumed a quote. Returns the number of characters stored. A null *cursor reads as
// an empty text.
uint32_t KStrNextWord(const char **cursor, char *buffer, uint32_t size, const char *separators,
                      int *quoted);
