// Byte-block functions: copying, filling and clearing runs of bytes.
#pragma once
#include <stdint.h>

// Copies count bytes front to back. Overlapping blocks are safe only when destination lies before
// source; when it lies inside the source the copy repeats the bytes already copied, which is what
// a front-to-back copy does.
void KMemCopyForward(void *destination, const void *source, uint32_t count);

// Fills count bytes with the low byte of value.
void KMemSetBlock(void *destination, uint32_t count, uint32_t value);

// Fills count bytes with zeros.
void KMemClearBlock(void *destination, uint32_t count);
