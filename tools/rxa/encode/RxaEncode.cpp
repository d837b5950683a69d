// The sector encoders: the one place where a compression method turns a sector into its stored
// bytes. A multi-method block applies its methods in the order the reader undoes in reverse:
// ADPCM, then Huffman, then implode.
#include "tools/rxa/encode/RxaEncode.h"

#include "kiln/archive/KArchiveFormat.h"
#include "kiln/comp/KComp.h"
#include "tools/rxa/encode/RxaAdpcmEncode.h"
#include "tools/rxa/encode/RxaHuffmanEncode.h"
#include "tools/rxa/encode/RxaImplodeEncode.h"

namespace {

typedef std::vector<uint8_t> BYTES;  // the archive builder's RXABYTES

// Multi-method payload of data with the methods of mask; false when one cannot code it, or when
// a step's output is larger than the sector: the reader undoes each step into a buffer of the
// sector's size, so a longer intermediate would come back cut (a fixed Huffman table can grow
// text that implode then shrinks again).
bool EncodeMulti(const RXACOMPRESSION &c, const uint8_t *data, uint32_t size, BYTES *out,
                 BYTES *decoded) {
  BYTES current(data, data + size), next;
  *decoded = current;
  for (uint8_t adpcm : {KCOMP_METHOD_ADPCM1, KCOMP_METHOD_ADPCM2}) {
    if (!(c.multiMask & adpcm)) continue;
    uint32_t channels = adpcm == KCOMP_METHOD_ADPCM1 ? 1 : 2;
    BYTES reconstruction;
    if (!RxaEncodeAdpcm(current.data(), (uint32_t)current.size(), channels, c.adpcmShift, &next,
                        &reconstruction)) {
      return false;
    }
    current.swap(next);
    *decoded = reconstruction;
  }
  if (c.multiMask & KCOMP_METHOD_HUFFMAN) {
    if (!RxaEncodeHuffman(current.data(), (uint32_t)current.size(), c.huffmanTable, &next)) return false;
    if (next.size() > size) return false;
    current.swap(next);
  }
  if (c.multiMask & KCOMP_METHOD_IMPLODE) {
    if (!RxaEncodeImplode(current.data(), (uint32_t)current.size(), c.implodeLiterals,
                          c.implodeDictionary, &next)) {
      return false;
    }
    current.swap(next);
  }
  out->assign(1, c.multiMask);
  out->insert(out->end(), current.begin(), current.end());
  return true;
}

}  // namespace

BYTES RxaEncodeSector(const RXACOMPRESSION &compression, uint8_t method, const uint8_t *data,
                      uint32_t size, BYTES *decoded) {
  BYTES plain(data, data + size), stored, result;
  bool coded = false;
  switch (method) {
    case KFILE_COMPRESS_IMPLODE >> 8:
      coded = RxaEncodeImplode(data, size, compression.implodeLiterals,
                               compression.implodeDictionary, &stored);
      result = plain;
      break;
    case KFILE_COMPRESS_MULTI >> 8:
      coded = EncodeMulti(compression, data, size, &stored, &result);
      break;
    default:
      break;
  }
  if (!coded || stored.size() >= size) {
    *decoded = plain;
    return plain;
  }
  *decoded = result;
  return stored;
}
