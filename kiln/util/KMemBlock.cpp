// Byte-block functions.
#include "kiln/util/KMemBlock.h"

#include <string.h>

void KMemCopyForward(void *destination, const void *source, uint32_t count) {
  unsigned char *to = static_cast<unsigned char *>(destination);
  const unsigned char *from = static_cast<const unsigned char *>(source);
  if (count == 0) return;
  // When the destination starts inside the source, a front-to-back copy reads bytes it has just
  // written and so repeats the first (to - from) bytes; memmove would not, so that case is copied
  // byte by byte. Every other case is what memmove does.
  if (to > from && to < from + count) {
    for (uint32_t i = 0; i < count; ++i) to[i] = from[i];
    return;
  }
  memmove(to, from, count);
}

void KMemSetBlock(void *destination, uint32_t count, uint32_t value) {
  if (count == 0) return;
  memset(destination, (int)(value & 0xFF), count);
}

void KMemClearBlock(void *destination, uint32_t count) {
  if (count == 0) return;
  memset(destination, 0, count);
}
