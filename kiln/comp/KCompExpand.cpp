// Multi-method blocks: the mask byte, the method table and the buffers the chain alternates
// between.
#include <string.h>

#include "kiln/comp/KComp.h"
#include "kiln/comp/KCompInternal.h"
#include "kiln/err/KErr.h"
#include "kiln/mem/KMem.h"
#include "platform/PlatError.h"

namespace {

struct METHOD {
  uint8_t bit;
  KCOMPDECODER builtIn;
  KCOMPDECODER decoder;
};

// In the order the methods are applied when a block is made; decoding walks it backwards.
METHOD g_methods[] = {
    {KCOMP_METHOD_ADPCM1, KCompExpandAdpcmMono, KCompExpandAdpcmMono},
    {KCOMP_METHOD_ADPCM2, KCompExpandAdpcmStereo, KCompExpandAdpcmStereo},
    {KCOMP_METHOD_HUFFMAN, KCompExpandHuffman, KCompExpandHuffman},
    {KCOMP_METHOD_IMPLODE, KCompExpandImplode, KCompExpandImplode},
};
constexpr int kMethods = sizeof(g_methods) / sizeof(g_methods[0]);

bool Overlap(const void *a, const void *b, uint32_t n) {
  const uint8_t *x = static_cast<const uint8_t *>(a), *y = static_cast<const uint8_t *>(b);
  return n != 0 && x < y + n && y < x + n;
}

}  // namespace

KCOMPDECODER KCompSetDecoder(uint8_t method, KCOMPDECODER decoder) {
  for (METHOD &m : g_methods) {
    if (m.bit == method) {
      KCOMPDECODER before = m.decoder;
      m.decoder = decoder ? decoder : m.builtIn;
      return before;
    }
  }
  return nullptr;
}

int KCompExpand(void *dst, uint32_t *dstSize, const void *src, uint32_t srcSize) {
  if (!dst || !dstSize || !src || srcSize == 0 || *dstSize < srcSize) {
    KErrSetCode(ERROR_INVALID_PARAMETER);
    return 0;
  }
  uint32_t capacity = *dstSize;
  // A block as long as its expansion holds the data itself, mask byte or not.
  if (srcSize == capacity) {
    if (dst != src) memmove(dst, src, srcSize);
    return 1;
  }
  uint8_t mask = static_cast<const uint8_t *>(src)[0];
  const uint8_t *payload = static_cast<const uint8_t *>(src) + 1;
  uint32_t n = srcSize - 1;

  uint8_t unknown = mask;
  int count = 0;
  for (int i = kMethods - 1; i >= 0; --i) {
    if (mask & g_methods[i].bit) ++count;
    unknown &= (uint8_t)~g_methods[i].bit;
  }
  if (unknown) return 0;

  uint8_t *temporary = nullptr;
  if (count >= 2 || (count == 1 && Overlap(dst, payload, n))) {
    temporary = static_cast<uint8_t *>(KMemAlloc(capacity, "KComp", __LINE__, 0));
  }
  // The targets alternate so that the last method lands in dst; a target that overlaps the
  // current input is swapped for the other buffer.
  const uint8_t *input = payload;
  int left = count;
  for (int i = kMethods - 1; i >= 0; --i) {
    if (!(mask & g_methods[i].bit)) continue;
    --left;
    uint8_t *target = (left % 2 == 0) ? static_cast<uint8_t *>(dst) : temporary;
    if (Overlap(target, input, n)) target = Overlap(target, temporary, n) ? static_cast<uint8_t *>(dst) : temporary;
    uint32_t produced = capacity;
    g_methods[i].decoder(target, &produced, input, n);
    input = target;
    n = produced;
  }
  if (input != dst) memmove(dst, input, n);
  *dstSize = n;
  if (temporary) KMemFree(temporary, "KComp", __LINE__, 0);
  return 1;
}
