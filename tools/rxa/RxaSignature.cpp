// The signature file in its file (RxaSignature.h).
#include "tools/rxa/RxaSignature.h"

#include <string.h>

#include "kiln/archive/KArchiveFormat.h"
#include "platform/PlatError.h"
#include "tools/rxa/RxaSystem.h"
#include "tools/rxa/RxaWriter.h"

namespace {

// The bytes the file holds from at on, into buffer, through a descriptor of its own.
bool ReadRange(const std::string &path, uint64_t at, void *buffer, size_t size,
               RXAERROR *error) {
  int fd = -1;
  uint32_t code = 0;
  if (!RxaOpenRead(path, &fd, &code)) return RxaFail(error, code, "cannot be opened");
  // The descriptor is closed before the result is judged, so a failed read leaks nothing; code
  // still holds the read's own error.
  const bool read = RxaReadAt(fd, at, buffer, size, &code);
  RxaClose(fd);
  return read || RxaFail(error, code, "cannot be read");
}

// Writes size bytes of data at at of the file at path in place and flushes them.
bool WriteRange(const std::string &path, uint64_t at, const void *data, size_t size,
                RXAERROR *error) {
  int fd = -1;
  uint32_t code = 0;
  if (!RxaOpenReadWrite(path, &fd, &code)) {
    return RxaFail(error, code, "cannot be opened for writing");
  }
  const bool written = RxaWriteAt(fd, at, data, size, &code);
  // A flush is tried only after a complete write, so code belongs to whichever step failed first
  // and the two messages below stay distinct.
  const bool flushed = written && RxaFlush(fd, &code);
  RxaClose(fd);
  if (!written) return RxaFail(error, code, "cannot be written");
  return flushed || RxaFail(error, code, "cannot be flushed to the disk");
}

}  // namespace

bool RxaSignatureOf(const std::string &path, const RXAVIEW &view, RXASIGNATUREFILE *file,
                    RXAERROR *error) {
  *file = RXASIGNATUREFILE();
  const int32_t slot = RxaHashFindIn(view.hash, RXA_SIGNATURE_NAME);
  if (slot < 0) return true;
  // From here each early return means UNUSABLE. Only a successful read of the bytes changes the
  // state again, so a failed read leaves it UNUSABLE too.
  file->state = RXA_SIGNATURE_UNUSABLE;
  const uint32_t index = view.hash[slot].blockIndex;
  // The index comes from the archive's own hash table, so it is checked before it is used as a
  // subscript.
  if (index >= view.blocks.size()) return true;
  const BLOCKENTRY &block = view.blocks[index];
  // Only what the reader verifies (by its flags, as KArchiveAuth.cpp reads them) and the
  // writer makes can be filled: a plain file of the signature's size, wholly behind the header
  // and inside the archive.
  const uint32_t unusable = KFILE_COMPRESS_MASK | KFILE_FLAG_ENCRYPTED;
  // The sum is taken in 64 bits so that it cannot wrap: offset 0xFFFFFFF0 plus 72 gives
  // 0x100000038, past the end, where 32 bits would give 0x38 and pass.
  if ((block.flags & unusable) ||
      block.fileSize != RXA_SIGNATURE_SIZE || block.dataOffset < view.header.headerSize ||
      (uint64_t)block.dataOffset + RXA_SIGNATURE_SIZE > view.header.archiveSize) {
    return true;
  }
  // Block offsets count from the archive header, which need not start the file: a header at 4096
  // and a block at 1000 give 5096.
  file->at = (uint64_t)view.headerOffset + block.dataOffset;
  // The test above trusted the size the header states; this one holds the range to the file's real
  // length.
  if (file->at + RXA_SIGNATURE_SIZE > view.fileSize) return true;
  if (!ReadRange(path, file->at, file->bytes, sizeof file->bytes, error)) return false;
  static const uint8_t kZeros[RXA_SIGNATURE_SIZE] = {};
  // One nonzero byte among the 72 is enough for FILLED; whether the signature is good is not
  // judged here.
  file->state = memcmp(file->bytes, kZeros, sizeof kZeros) == 0 ? RXA_SIGNATURE_RESERVED
                                                                 : RXA_SIGNATURE_FILLED;
  return true;
}

const char *RxaSignatureWords(RXASIGNATURESTATE state) {
  switch (state) {
    case RXA_SIGNATURE_ABSENT: return "absent";
    case RXA_SIGNATURE_UNUSABLE: return "not a signature file that can be filled";
    case RXA_SIGNATURE_RESERVED: return "reserved for signing, not signed yet";
    case RXA_SIGNATURE_FILLED: return "filled";
  }
  return "absent";
}

const char *RxaSignatureKey(RXASIGNATURESTATE state) {
  switch (state) {
    case RXA_SIGNATURE_ABSENT: return "absent";
    case RXA_SIGNATURE_UNUSABLE: return "unusable";
    case RXA_SIGNATURE_RESERVED: return "reserved";
    case RXA_SIGNATURE_FILLED: return "filled";
  }
  return "absent";
}

bool RxaSignatureFill(const std::string &path, const RXAVIEW &view, const RXASIGNATUREFILE &file,
                      const std::string &pem, RXAERROR *error) {
  // An ABSENT file has at 0, so without this test the write would land on the first bytes of the
  // file.
  if (file.state != RXA_SIGNATURE_RESERVED && file.state != RXA_SIGNATURE_FILLED) {
    return RxaFail(error, ERROR_INVALID_DATA, "holds no signature file to fill");
  }
  uint8_t contents[RXA_SIGNATURE_SIZE] = {};  // version 0 and the four unread bytes stay zero
  {
    int fd = -1;
    uint32_t code = 0;
    if (!RxaOpenRead(path, &fd, &code)) return RxaFail(error, code, "cannot be opened");
    KKEYERROR keyError;
    // The range at file.at counts as zeros, so replacing an old signature signs the same digest as
    // filling a reserved file.
    const bool signedIt = KkeySignFileRange(pem, fd, view.headerOffset, view.header.archiveSize,
                                            file.at, RXA_SIGNATURE_SIZE,
                                            contents + RXA_SIGNATURE_AT, &keyError);
    RxaClose(fd);
    if (!signedIt) {
      if (keyError.errnoValue) return RxaFailErrno(error, keyError.errnoValue, keyError.text);
      return RxaFail(error, keyError.code ? keyError.code : ERROR_INVALID_DATA,
                     "the signing key " + keyError.text);
    }
  }
  return WriteRange(path, file.at, contents, sizeof contents, error);
}

// Takes the file as read before the fill, since reading it again afterwards would yield the new
// bytes. Its state must be RESERVED or FILLED, as at and bytes mean nothing otherwise.
bool RxaSignatureRestore(const std::string &path, const RXASIGNATUREFILE &file, RXAERROR *error) {
  return WriteRange(path, file.at, file.bytes, sizeof file.bytes, error);
}
