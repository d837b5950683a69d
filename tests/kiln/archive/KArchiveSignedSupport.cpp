// Signed archives for the archive tests, on both systems: the archive's bytes as the reader
// hashes them (the signature file's own bytes counted as zeros), signed by the system's file
// (SignArchiveBytes), and the signature file written as the reader expects it.
#include <string.h>

#include <algorithm>

#include "KArchiveSignSupport.h"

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
  size_t length = SignArchiveBytes(key, bytes.data() + header, layout.header.archiveSize, signature);
  if (inside && block.fileSize >= 8) {
    memcpy(bytes.data() + at, &version, 4);
    memcpy(bytes.data() + at + 8, signature, std::min<size_t>(length, block.fileSize - 8));
  }
  return bytes;
}
