// The decompression module's method table, for its tests.
#pragma once
#include <stdint.h>

typedef int (*KCOMPDECODER)(void *dst, uint32_t *size, const void *src, uint32_t srcSize);

// Replaces the decoder of one method bit (null restores the built-in one) and returns the one
// used before. Lets a test watch which buffer each step of a chain reads and writes.
KCOMPDECODER KCompSetDecoder(uint8_t method, KCOMPDECODER decoder);
