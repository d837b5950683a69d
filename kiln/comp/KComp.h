// Decompression: multi-method blocks and their methods.
//
// A multi-method block starts with a mask byte naming the methods that made it; they are undone
// in the reverse of the order they were applied: implode, Huffman, two-channel ADPCM,
// one-channel ADPCM. Every method decoder has one form: decoder(destination, size, source,
// source size), where *size holds the destination's capacity on entry and the bytes produced on
// return; a decoder that meets bad data simply produces fewer bytes. The library only decodes.
#pragma once
#include <stdint.h>

constexpr uint8_t KCOMP_METHOD_HUFFMAN = 0x01;
constexpr uint8_t KCOMP_METHOD_IMPLODE = 0x08;
constexpr uint8_t KCOMP_METHOD_ADPCM1 = 0x40;
constexpr uint8_t KCOMP_METHOD_ADPCM2 = 0x80;
constexpr uint8_t KCOMP_KNOWN_METHODS = 0xC9;

// Restores one multi-method block of srcSize bytes into dst, whose capacity *dstSize gives; on
// return *dstSize holds the bytes produced. dst and src may be the same buffer. Returns 1; 0 with
// ERROR_INVALID_PARAMETER for null pointers, srcSize 0 or a capacity below srcSize, and 0 with
// the last error untouched for a mask with an unknown method bit. A short output is not a
// failure here: *dstSize tells how much came. Allocates at most one temporary buffer.
int KCompExpand(void *dst, uint32_t *dstSize, const void *src, uint32_t srcSize);

// The method decoders (see above). Their result carries no meaning; *size is the result.
int KCompExpandHuffman(void *dst, uint32_t *size, const void *src, uint32_t srcSize);
int KCompExpandImplode(void *dst, uint32_t *size, const void *src, uint32_t srcSize);
int KCompExpandAdpcmMono(void *dst, uint32_t *size, const void *src, uint32_t srcSize);
int KCompExpandAdpcmStereo(void *dst, uint32_t *size, const void *src, uint32_t srcSize);
