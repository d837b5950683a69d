// Test content that differs from seed to seed, written into a buffer of any kind of byte, for
// the tests that keep their bytes in a vector (TestFiles.h gives the same as a string).
#pragma once
#include <stddef.h>
#include <stdint.h>

// Fills count bytes at bytes; no shifted copy of the run matches it.
inline void FillPattern(uint8_t *bytes, size_t count, uint32_t seed) {
  uint32_t state = seed * 2654435761u + 3;
  for (size_t i = 0; i < count; ++i) {
    state = state * 1103515245u + 12345u;
    bytes[i] = (uint8_t)(state >> 16);
  }
}
