// Bounded 8-bit string functions.
#include "kiln/util/KStr.h"

#include <stdio.h>
#include <string.h>

uint32_t KStrLength(const char *text) {
  return (uint32_t)strlen(text);
}

uint32_t KStrCopyBounded(char *destination, const char *source, uint32_t size) {
  if (size == 0) return 0;
  uint32_t count = 0;
  // No strlen of source first: an unbounded or unterminated source is read only as far as fits.
  while (count + 1 < size && source[count] != '\0') {
    destination[count] = source[count];
    ++count;
  }
  // The loop leaves count at most size - 1, so this byte is in bounds: with size 4, "abcdef" stops
  // at count 3 and is stored as "abc".
  destination[count] = '\0';
  return count;
}

uint32_t KStrAppendBounded(char *destination, const char *source, uint32_t size) {
  if (size == 0) return 0;
  // With KSTR_UNBOUNDED this index would lie far outside the real buffer, so strlen then relies on
  // the caller's terminator.
  if (size != KSTR_UNBOUNDED) destination[size - 1] = '\0';
  uint32_t length = (uint32_t)strlen(destination);
  // The terminator above keeps length below size, so at least one byte remains: size 8 holding
  // "abc" leaves 5, room for 4 more characters.
  return length + KStrCopyBounded(destination + length, source, size - length);
}

char *KStrFindChar(const char *text, char character) {
  // strchr counts the terminator as part of the text and would return its address.
  if (character == '\0') return nullptr;
  return const_cast<char *>(strchr(text, character));
}

char *KStrFindLastChar(const char *text, char character) {
  if (character == '\0') return nullptr;
  return const_cast<char *>(strrchr(text, character));
}

static int FoldAscii(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

int KStrCompareNoCase(const char *a, const char *b, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    int ca = FoldAscii((unsigned char)a[i]);
    int cb = FoldAscii((unsigned char)b[i]);
    // Letters compare as lower case, so '_' (95) sorts before 'A' (folded to 97).
    if (ca != cb) return ca - cb;
    if (ca == 0) return 0;
  }
  return 0;
}

uint32_t KStrFormatV(char *buffer, uint32_t size, const char *format, va_list arguments) {
  if (size == 0) return 0;
  int wanted = vsnprintf(buffer, size, format, arguments);
  if (wanted < 0) {
    buffer[0] = '\0';
    return 0;
  }
  // vsnprintf returns the length the whole text needed, not what it stored: 12 wanted in size 8
  // gives 7.
  return (uint32_t)wanted < size ? (uint32_t)wanted : size - 1;
}

uint32_t KStrFormat(char *buffer, uint32_t size, const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  uint32_t stored = KStrFormatV(buffer, size, format, arguments);
  va_end(arguments);
  return stored;
}

static bool IsSeparator(const char *separators, char character) {
  // strchr would match the NUL too, and the skipping loop in KStrNextWord would then run past the
  // end of the text.
  return character != '\0' && separators && strchr(separators, character) != nullptr;
}

uint32_t KStrNextWord(const char **cursor, char *buffer, uint32_t size, const char *separators,
                      int *quoted) {
  if (quoted) *quoted = 0;
  const char *at = cursor ? *cursor : nullptr;
  uint32_t stored = 0;
  int metQuote = 0;
  if (at) {
    // A separator set without the quote character is the plain tokenizer: quotes are then
    // ordinary characters of a word, as the stager's script wants them.
    const bool quoting = IsSeparator(separators, '"');
    bool inQuotes = false;
    while (IsSeparator(separators, *at)) {
      if (quoting && *at == '"') {
        ++at;
        inQuotes = true;
        metQuote = 1;
        break;
      }
      ++at;
    }
    while (*at != '\0') {
      const char character = *at;
      if (quoting && character == '"') {
        // A quote straight behind an unquoted word opens the next word; it stays for that call.
        if (stored > 0 && !inQuotes) break;
        ++at;
        metQuote = 1;
        inQuotes = !inQuotes;
        // The closing quote ends the word at once; a separator behind it is left for the next call
        // to skip.
        if (!inQuotes) break;
        continue;
      }
      ++at;
      if (!inQuotes && IsSeparator(separators, character)) break;
      if (stored + 1 < size) buffer[stored++] = character;
    }
    *cursor = at;
  }
  if (stored < size) buffer[stored] = '\0';
  // An empty pair of quotes returns 0 just as the end of the text does; this flag tells them
  // apart.
  if (quoted) *quoted = metQuote;
  return stored;
}
