// The registry layer's text-to-number conversion on arbitrary bytes and lengths, against the C
// library's own reading of the same text.
//
// KRegTextToNumber is read like a 32-bit strtoul with base 0: it is given the whole input and,
// from the first byte, a length that ends inside it, always in an exact-size copy, so that a look
// at text[length] meets the sanitizer. The reference reads a terminated copy of the same bytes
// with strtoull and brings its result to 32 bits as the registry layer does: a magnitude past
// 0xFFFFFFFF gives 0xFFFFFFFF whatever the sign, and a minus negates modulo 2^32.
#include <errno.h>

#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "kiln/util/KRegInternal.h"

namespace {

uint32_t Reference(const uint8_t *text, uint32_t length) {
  std::string copy(reinterpret_cast<const char *>(text), length);  // ends at an earlier NUL too
  const char *at = copy.c_str();
  while (*at == ' ' || (*at >= '\t' && *at <= '\r')) ++at;
  bool negative = *at == '-';
  errno = 0;
  unsigned long long value = strtoull(copy.c_str(), nullptr, 0);
  if (errno == ERANGE) return 0xFFFFFFFFu;
  unsigned long long magnitude = negative ? 0ull - value : value;
  if (magnitude > 0xFFFFFFFFull) return 0xFFFFFFFFu;
  return negative ? 0u - (uint32_t)magnitude : (uint32_t)magnitude;
}

void Compare(const uint8_t *data, uint32_t length) {
  std::vector<char> exact(data, data + length);
  uint32_t got = KRegTextToNumber(length ? exact.data() : nullptr, length);
  uint32_t expected = Reference(data, length);
  if (got == expected) return;
  fprintf(stderr, "length %u: got 0x%08x, strtoul gives 0x%08x\n", length, got, expected);
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 0xFFFF) return 0;
  Compare(data, (uint32_t)size);
  if (size > 1) Compare(data + 1, data[0] % (uint32_t)size);
  return 0;
}
