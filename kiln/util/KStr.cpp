// Bounded 8-bit string functions.
#include "kiln/util/KStr.h"

#include <stdio.h>
#include <string.h>

uint32_t KStrLength(const char *text) {
  return (uint32_t)strlen(text);
}

namespace {

bool IsContinuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// Where a cut of text after count bytes goes so that it never splits a character: the start of
// the UTF-8 sequence that the cut would split, when the bytes there are one whole, well-formed
// sequence; else count itself, so that ASCII and 8-bit texts that are not UTF-8 are cut exactly
// at count. Reads past count only when the byte before it is not ASCII, and never past the
// sequence or a terminator.
uint32_t CutBeforeSplit(const char *text, uint32_t count) {
  const unsigned char *bytes = reinterpret_cast<const unsigned char *>(text);
  if (count == 0 || bytes[count - 1] < 0x80 || !IsContinuation(bytes[count])) return count;
  uint32_t lead = count - 1;
  while (lead > 0 && count - lead < 4 && IsContinuation(bytes[lead])) --lead;
  const unsigned char first = bytes[lead];
  uint32_t length = first >= 0xC2 && first <= 0xDF   ? 2
                    : first >= 0xE0 && first <= 0xEF ? 3
                    : first >= 0xF0 && first <= 0xF4 ? 4
                                                     : 0;
  if (length == 0 || lead + length <= count) return count;
  // The second byte's range excludes overlong forms, surrogates and code points past U+10FFFF.
  const unsigned char second = bytes[lead + 1];
  unsigned char low = 0x80, high = 0xBF;
  if (first == 0xE0) low = 0xA0;
  else if (first == 0xED) high = 0x9F;
  else if (first == 0xF0) low = 0x90;
  else if (first == 0xF4) high = 0x8F;
  if (second < low || second > high) return count;
  for (uint32_t i = lead + 2; i < lead + length; ++i) {
    if (!IsContinuation(bytes[i])) return count;
  }
  return lead;
}

}  // namespace

uint32_t KStrCopyBounded(char *destination, const char *source, uint32_t size) {
  if (size == 0) return 0;
  uint32_t count = 0;
  // No strlen of source first: an unbounded or unterminated source is read only as far as fits.
  while (count + 1 < size && source[count] != '\0') {
    destination[count] = source[count];
    ++count;
  }
  if (count + 1 == size) count = CutBeforeSplit(source, count);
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
  // A cut result is made again with the three bytes after the cut, which tell whether the cut
  // splits a character; beyond this room a result is cut as it falls.
  constexpr uint32_t kRecutRoom = 4096;
  va_list again;
  va_copy(again, arguments);
  int wanted = vsnprintf(buffer, size, format, arguments);
  if (wanted < 0) {
    va_end(again);
    buffer[0] = '\0';
    return 0;
  }
  uint32_t stored = (uint32_t)wanted < size ? (uint32_t)wanted : size - 1;
  if ((uint32_t)wanted >= size && size + 3 <= kRecutRoom) {
    char whole[kRecutRoom];
    if (vsnprintf(whole, size + 3, format, again) >= 0) stored = KStrCopyBounded(buffer, whole, size);
  }
  va_end(again);
  return stored;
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
