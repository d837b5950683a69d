// The implode method's fixed codes and numbers, shared by the library's decoder and the archive
// builder's encoder so that both work from one copy. A stream is two header bytes (literal mode,
// dictionary size code) and then a bit stream taken least significant bit first: a flag bit per
// item, 0 for a literal and 1 for a length and a distance, and the length 519 as its end. The
// three prefix codes are given by their code lengths only; the helpers below derive the code
// words from them at compile time, and the decoder builds its lookup tables from those words.
#pragma once
#include <stdint.h>

constexpr uint8_t KCOMP_IMPLODE_LITERALS_PLAIN = 0;  // header byte 0: literals are 8 plain bits
constexpr uint8_t KCOMP_IMPLODE_LITERALS_CODED = 1;  // header byte 0: literals use the literal code
constexpr uint8_t KCOMP_IMPLODE_DICTIONARY_MIN = 4;  // header byte 1: 1024-byte dictionary
constexpr uint8_t KCOMP_IMPLODE_DICTIONARY_MAX = 6;  // header byte 1: 4096-byte dictionary
constexpr uint32_t KCOMP_IMPLODE_HEADER_SIZE = 2;

constexpr uint32_t KCOMP_IMPLODE_MIN_LENGTH = 2;
constexpr uint32_t KCOMP_IMPLODE_MAX_LENGTH = 518;
constexpr uint32_t KCOMP_IMPLODE_END_LENGTH = 519;  // the largest length value marks the end
// A length of 2 takes 2 low distance bits rather than the dictionary code's count, which limits
// its distance to 64 << 2.
constexpr uint32_t KCOMP_IMPLODE_SHORT_LENGTH = 2;
constexpr uint32_t KCOMP_IMPLODE_SHORT_DISTANCE_BITS = 2;

constexpr uint32_t KCOMP_IMPLODE_LITERAL_SYMBOLS = 256;
constexpr uint32_t KCOMP_IMPLODE_LENGTH_SYMBOLS = 16;
constexpr uint32_t KCOMP_IMPLODE_DISTANCE_SYMBOLS = 64;
// The longest code word of each code: the width of the decoder's lookup tables.
constexpr uint32_t KCOMP_IMPLODE_LITERAL_BITS = 13;
constexpr uint32_t KCOMP_IMPLODE_LENGTH_BITS = 7;
constexpr uint32_t KCOMP_IMPLODE_DISTANCE_BITS = 8;

// The dictionary size in bytes that header code 4, 5 or 6 stands for; it is also the longest
// distance a copy can express under that code. No check: the caller has checked the code.
constexpr uint32_t KCompImplodeDictionarySize(uint32_t code) { return 1u << (code + 6); }

// Lengths: symbol s stands for BASE[s] plus EXTRA[s] plain bits.
inline constexpr uint16_t KCOMP_IMPLODE_LENGTH_BASE[KCOMP_IMPLODE_LENGTH_SYMBOLS] = {
    3, 2, 4, 5, 6, 7, 8, 9, 10, 12, 16, 24, 40, 72, 136, 264};
inline constexpr uint8_t KCOMP_IMPLODE_LENGTH_EXTRA[KCOMP_IMPLODE_LENGTH_SYMBOLS] = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};

inline constexpr uint8_t KCOMP_IMPLODE_LENGTH_CODE[KCOMP_IMPLODE_LENGTH_SYMBOLS] = {
    2, 3, 3, 3, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 7, 7};

inline constexpr uint8_t KCOMP_IMPLODE_DISTANCE_CODE[KCOMP_IMPLODE_DISTANCE_SYMBOLS] = {
    2, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6, 6,  //
    6, 6, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,  //
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,  //
    8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8};

// By byte value; the short codes go to the letters, digits and punctuation of text.
inline constexpr uint8_t KCOMP_IMPLODE_LITERAL_CODE[KCOMP_IMPLODE_LITERAL_SYMBOLS] = {
    11, 12, 12, 12, 12, 12, 12, 12, 12, 8,  7,  12, 12, 7,  12, 12,  // 0x00
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 13, 12, 12, 12, 12, 12,  // 0x10
    4,  10, 8,  12, 10, 12, 10, 8,  7,  7,  8,  9,  7,  6,  7,  8,   // 0x20
    7,  6,  7,  7,  7,  7,  8,  7,  7,  8,  8,  12, 11, 7,  9,  11,  // 0x30
    12, 6,  7,  6,  6,  5,  7,  8,  8,  6,  11, 9,  6,  7,  6,  6,   // 0x40
    7,  11, 6,  6,  6,  7,  9,  8,  9,  9,  11, 8,  11, 9,  12, 8,   // 0x50
    12, 5,  6,  6,  6,  5,  6,  6,  6,  5,  11, 7,  5,  6,  5,  5,   // 0x60
    6,  10, 5,  5,  5,  5,  8,  7,  8,  8,  10, 11, 11, 12, 12, 12,  // 0x70
    13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,  // 0x80
    13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,  // 0x90
    13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,  // 0xA0
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,  // 0xB0
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,  // 0xC0
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,  // 0xD0
    13, 12, 13, 13, 13, 12, 13, 13, 13, 12, 13, 13, 13, 13, 12, 13,  // 0xE0
    13, 13, 12, 12, 12, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,  // 0xF0
};

// The code words of one code, as they appear in the stream: bit 0 is the first bit read, so a
// word is written or matched against the next bits of the stream as a plain value.
template <uint32_t N>
struct KCOMPIMPLODEWORDS {
  uint16_t word[N];
};

// Derives the words from the lengths. The format's canonical order counts up from all zeros by
// length and then by symbol, the first bit read being the count's most significant one, and the
// stream carries every bit inverted; so each count is complemented and its bits reversed here.
template <uint32_t N>
constexpr KCOMPIMPLODEWORDS<N> KCompImplodeWords(const uint8_t (&lengths)[N]) {
  KCOMPIMPLODEWORDS<N> words{};
  uint32_t next = 0;
  for (uint32_t length = 1; length <= 16; ++length) {
    for (uint32_t s = 0; s < N; ++s) {
      if (lengths[s] != length) continue;
      uint32_t word = 0;
      for (uint32_t i = 0; i < length; ++i) word |= ((~next >> (length - 1 - i)) & 1u) << i;
      words.word[s] = static_cast<uint16_t>(word);
      ++next;
    }
    next <<= 1;
  }
  return words;
}

// True when the lengths make a complete prefix code (the Kraft sum is exactly 1), so that every
// pattern of the longest length starts with exactly one code word and no lookup entry is empty.
template <uint32_t N>
constexpr bool KCompImplodeComplete(const uint8_t (&lengths)[N], uint32_t longest) {
  uint64_t sum = 0;
  for (uint32_t s = 0; s < N; ++s) {
    if (lengths[s] == 0 || lengths[s] > longest) return false;
    sum += 1ull << (longest - lengths[s]);
  }
  return sum == (1ull << longest);
}
