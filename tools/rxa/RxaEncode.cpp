// The sector encoders: the one place where a compression method turns a sector into its stored
// bytes. No method has an encoder yet, so every sector comes back as it is, and the builder
// stores it whole, which the reader copies without a decoder. An encoder for a method goes in
// the switch below; its output only has to be what the reader's decoder for that method takes.
#include "tools/rxa/RxaWriter.h"

RXABYTES RxaEncodeSector(uint8_t method, const uint8_t *data, uint32_t size) {
  switch (method) {
    case KFILE_COMPRESS_IMPLODE >> 8:
    case KFILE_COMPRESS_MULTI >> 8:
    default:
      return RXABYTES(data, data + size);
  }
}
