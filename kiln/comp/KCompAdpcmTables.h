// The ADPCM method's constants and tables, and the decoding core behind its two method decoders.
// The archive builder's encoder includes this header too, so that what it predicts and what the
// library decodes come from the same tables. A coded stream is a header (one unexamined byte, the
// shift, one initial sample per channel) followed by one code byte per sample, plus the control
// bytes below; with two channels the code bytes alternate between the channels, channel 0 first.
#pragma once
#include <stdint.h>

constexpr uint32_t KCOMP_ADPCM_MAX_CHANNELS = 2;
constexpr uint32_t KCOMP_ADPCM_SHIFT_OFFSET = 1;   // the shift byte; byte 0 is never examined
constexpr uint32_t KCOMP_ADPCM_SAMPLES_OFFSET = 2; // the initial samples, 2 bytes per channel
constexpr uint32_t KCOMP_ADPCM_SHIFT_MASK = 31;    // the shift is taken modulo 32

constexpr int32_t KCOMP_ADPCM_INITIAL_INDEX = 44;
constexpr int32_t KCOMP_ADPCM_MAX_INDEX = 88;
constexpr int32_t KCOMP_ADPCM_INDEX_JUMP = 8;  // what KCOMP_ADPCM_RAISE and KCOMP_ADPCM_LOWER move

// Code bytes below KCOMP_ADPCM_REPEAT carry data: six magnitude bits and the sign.
constexpr uint8_t KCOMP_ADPCM_SIGN = 0x40;       // set: the delta is subtracted
constexpr uint8_t KCOMP_ADPCM_MAGNITUDE = 0x3F;
constexpr uint8_t KCOMP_ADPCM_REPEAT = 0x80;     // index down by 1, the last sample again
constexpr uint8_t KCOMP_ADPCM_RAISE = 0x81;      // index up by 8, no sample, same channel next
constexpr uint8_t KCOMP_ADPCM_LOWER = 0x82;      // index down by 8, no sample, same channel next
// Bytes from 0x83 up are skipped; they still use up the channel's turn.

// The standard IMA ADPCM step sizes, each about 1.1 times the one before.
inline constexpr int32_t KCOMP_ADPCM_STEP[KCOMP_ADPCM_MAX_INDEX + 1] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,   253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,   876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749,  3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493,  10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// The index change after a data byte, by its low five bits. A code without the full step (bit
// 0x01 clear) lowers the index by one; the more of the step's fractions a code with it needs, the
// more the index rises. Bit 0x20, the smallest fraction, plays no part.
inline constexpr int8_t KCOMP_ADPCM_ADJUST[32] = {
    -1, 0, -1, 4, -1, 2, -1, 6, -1, 1, -1, 5, -1, 3, -1, 7,
    -1, 1, -1, 5, -1, 3, -1, 7, -1, 2, -1, 4, -1, 6, -1, 8};

// The size of a stream's header for channels channels; a shorter stream decodes to nothing.
constexpr uint32_t KCompAdpcmHeaderSize(uint32_t channels) {
  return KCOMP_ADPCM_SAMPLES_OFFSET + 2 * channels;
}

// Decodes srcSize bytes of a coded stream with channels (1 or 2) channels into dst as signed
// 16-bit little-endian samples, at most capacity bytes and always whole samples (an odd last byte
// of room stays unwritten). Returns the bytes written: 0 for null pointers, another channel count
// or a stream shorter than its header. Reports no errors and takes no lock; dst must not overlap
// src.
uint32_t KCompAdpcmDecode(void *dst, uint32_t capacity, const void *src, uint32_t srcSize,
                          uint32_t channels);
