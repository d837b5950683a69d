// Signing for the archive tests on Windows (compiled into their program, not a test itself):
// the archive's bytes as the reader hashes them, signed through KArchiveCryptoSupport.
#include "../KArchiveSignSupport.h"

#include <string.h>

#include <algorithm>

#include "KArchiveCryptoSupport.h"

const TESTKEY &TestKey() {
  static TESTKEY key = [] {
    TESTKEY made;
    made.pair = CryptoMakePair(&made.blob);
    return made;
  }();
  return key;
}

RXABYTES Signed(const RXALAYOUT &layout, const TESTKEY &key, uint32_t version) {
  RXABYTES bytes;
  RxaLayoutSerialise(layout, &bytes, nullptr);
  uint64_t header = (layout.prefix.size() + 511) / 512 * 512;
  int32_t slot = RxaHashFind(layout, "(signature)");
  const BLOCKENTRY &block = layout.blocks[layout.hash[slot].blockIndex];
  uint64_t at = header + block.dataOffset;
  // A damaged block may point anywhere: only a signature file inside the bytes is written.
  bool inside = block.dataOffset != 0 && at + block.fileSize <= bytes.size();
  if (inside) memset(bytes.data() + at, 0, block.fileSize);
  uint8_t signature[64] = {0};
  size_t length = CryptoSign(key.pair, bytes.data() + header, layout.header.archiveSize, signature)
                      ? sizeof signature
                      : 0;
  if (inside && block.fileSize >= 8) {
    memcpy(bytes.data() + at, &version, 4);
    memcpy(bytes.data() + at + 8, signature, std::min<size_t>(length, block.fileSize - 8));
  }
  return bytes;
}
