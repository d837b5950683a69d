// Finds and reads an archive the way the reader does, over a file or over bytes in memory, so
// that `rxa info` and `rxa list` show the very header and tables the library would use.
#include "tools/rxa/RxaInspect.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <functional>

#include "kiln/archive/KArchiveCipher.h"
#include "kiln/archive/KArchivePe.h"
#include "kiln/err/KErr.h"
#include "platform/PlatError.h"
#include "tools/rxa/RxaSystem.h"

namespace {

// Searches a file or a byte buffer for an archive header, then fills an RXAVIEW with that header
// and its two deciphered tables. Each entry point wraps its source in a READFN, so Inspect and
// ReadTable run the same checks on either. The header has to be found first, because table offsets
// count from its position. A failure at any step ends the work with false, and the view may then
// be partly filled.
constexpr uint32_t kHeaderAlign = 512;
constexpr uint32_t kTrailing = 24;

// Reads size bytes at offset into buffer; false on a failed read (the error set), *got tells how
// many came.
typedef std::function<bool(uint64_t offset, void *buffer, size_t size, size_t *got,
                           RXAERROR *error)>
    READFN;

// Returns false so that a caller can record the error and leave in one statement.
bool Fail(RXAERROR *error, uint32_t code, const std::string &text) {
  if (error) {
    error->code = code;
    error->text = text;
  }
  return false;
}

uint32_t GetU32(const uint8_t *p) {
  // Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would not
  // fit a signed int. Bytes 00 02 00 00 give 512.
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

uint16_t GetU16(const uint8_t *p) {
  return (uint16_t)(p[0] | p[1] << 8);
}

// Takes the fields byte by byte as little-endian, so neither the host's byte order nor the
// alignment of p matters; p must have 32 readable bytes.
ARCHIVEHEADER ParseHeader(const uint8_t *p) {
  ARCHIVEHEADER h;
  h.magic = GetU32(p);
  h.headerSize = GetU32(p + 4);
  h.archiveSize = GetU32(p + 8);
  h.formatVersion = GetU16(p + 12);
  h.sectorShift = GetU16(p + 14);
  h.hashTableOffset = GetU32(p + 16);
  h.blockTableOffset = GetU32(p + 20);
  h.hashEntryCount = GetU32(p + 24);
  h.blockEntryCount = GetU32(p + 28);
  return h;
}

// Reads count 16-byte entries at offset (from the header) whole, and deciphers them with key.
bool ReadTable(const READFN &read, const RXAVIEW &view, uint32_t offset, uint32_t count,
               uint32_t key, const char *what, RXABYTES *bytes, RXAERROR *error) {
  const uint64_t start = (uint64_t)view.headerOffset + offset;
  const uint64_t size = (uint64_t)count * 16;
  // The first test keeps the subtraction from wrapping. With 1000 bytes and a start of 990, one
  // 16-byte entry exceeds the 10 left and fails. Passing also bounds the allocation below by the
  // file's size.
  if (start > view.fileSize || size > view.fileSize - start) {
    return Fail(error, KILN_ERROR_FILE_CORRUPT,
                std::string("has its ") + what + " partly outside the file");
  }
  bytes->assign((size_t)size, 0);
  size_t got = 0;
  if (!read(start, bytes->data(), (size_t)size, &got, error)) return false;
  if (got != size) {
    return Fail(error, ERROR_HANDLE_EOF,
                std::string("has a ") + what + " that cannot be read whole");
  }
  KArchiveBuildCipherTable();
  // The cast loses nothing: size fits in the file, and Inspect finds no header in one of 4 GiB or
  // more.
  if (size > 0) KArchiveDecryptBlock(bytes->data(), (uint32_t)size, key);
  return true;
}

// The certificate table's reads through read, for KArchivePeCertificateTable.
struct PEREAD {
  const READFN *read;
  RXAERROR *error;
};

int ReadForPe(void *context, uint64_t offset, void *buffer, uint32_t size, uint32_t *got) {
  PEREAD *pe = static_cast<PEREAD *>(context);
  size_t count = 0;
  const bool ok = (*pe->read)(offset, buffer, size, &count, pe->error);
  *got = (uint32_t)count;
  return ok ? 1 : 0;
}

bool Inspect(const READFN &read, uint64_t fileSize, RXAVIEW *view, RXAERROR *error) {
  *view = RXAVIEW();
  view->fileSize = fileSize;
  // Read whatever the file is: show tells of the table even where no archive needs it.
  PEREAD pe = {&read, error};
  if (!KArchivePeCertificateTable(ReadForPe, &pe, &view->certificateOffset,
                                  &view->certificateSize)) {
    return false;
  }
  bool found = false;
  // The header's 32-bit fields cannot describe a file of 4 GiB or more, and the reader does not
  // look into one.
  const uint64_t searched = fileSize <= 0xFFFFFFFFull ? fileSize : 0;
  for (uint64_t offset = 0; offset + sizeof(ARCHIVEHEADER) <= searched; offset += kHeaderAlign) {
    uint8_t raw[sizeof(ARCHIVEHEADER)];
    size_t got = 0;
    if (!read(offset, raw, sizeof raw, &got, error)) return false;
    if (got != sizeof raw) break;
    ARCHIVEHEADER h = ParseHeader(raw);
    const uint64_t rest = fileSize - offset;
    if (h.magic != KFILE_ARCHIVE_MAGIC || h.headerSize < sizeof(ARCHIVEHEADER) ||
        !KArchiveTablesFit(h)) {
      continue;
    }
    if (h.archiveSize != rest && (uint64_t)h.archiveSize + kTrailing != rest &&
        !KArchivePeTableFollows(offset + h.archiveSize, fileSize, view->certificateOffset,
                                view->certificateSize)) {
      continue;
    }
    view->headerOffset = (uint32_t)offset;
    view->header = h;
    view->trailing = (uint32_t)(rest - h.archiveSize);
    found = true;
    break;
  }
  if (!found) return Fail(error, KILN_ERROR_NOT_ARCHIVE, "holds no archive header");

  KArchiveBuildCipherTable();
  const ARCHIVEHEADER &h = view->header;
  RXABYTES bytes;
  if (!ReadTable(read, *view, h.hashTableOffset, h.hashEntryCount, KArchiveHashTableKey(),
                 "hash table", &bytes, error)) {
    return false;
  }
  view->hash.resize(h.hashEntryCount);
  for (uint32_t i = 0; i < h.hashEntryCount; ++i) {
    const uint8_t *p = &bytes[(size_t)i * 16];
    HASHENTRY &e = view->hash[i];
    e.nameHashA = GetU32(p);
    e.nameHashB = GetU32(p + 4);
    e.variantCode = GetU16(p + 8);
    e.variantClass = p[10];
    e.unused = p[11];
    e.blockIndex = GetU32(p + 12);
  }
  if (!ReadTable(read, *view, h.blockTableOffset, h.blockEntryCount, KArchiveBlockTableKey(),
                 "block table", &bytes, error)) {
    return false;
  }
  view->blocks.resize(h.blockEntryCount);
  for (uint32_t i = 0; i < h.blockEntryCount; ++i) {
    const uint8_t *p = &bytes[(size_t)i * 16];
    BLOCKENTRY &e = view->blocks[i];
    e.dataOffset = GetU32(p);
    e.storedSize = GetU32(p + 4);
    e.fileSize = GetU32(p + 8);
    e.flags = GetU32(p + 12);
  }
  return true;
}

}  // namespace

bool RxaInspect(const std::string &path, RXAVIEW *view, RXAERROR *error) {
  *view = RXAVIEW();
  FILE *file = RxaOpenStream(path, "rb");
  if (!file) return Fail(error, PlatErrorFromErrno(errno), "cannot be opened");
  uint64_t size = 0;
  if (fseeko(file, 0, SEEK_END) != 0 || ftello(file) < 0) {
    const int code = errno;
    fclose(file);
    return Fail(error, PlatErrorFromErrno(code), "cannot be measured");
  }
  size = (uint64_t)ftello(file);
  READFN read = [file, size](uint64_t offset, void *buffer, size_t count, size_t *got,
                             RXAERROR *readError) {
    *got = 0;
    // Nothing lies there, and a seek that far may not be possible (off_t has 32 bits on
    // Windows): a program's header offset is any 32-bit value.
    if (offset >= size) return true;
    if (fseeko(file, (off_t)offset, SEEK_SET) != 0) {
      return Fail(readError, PlatErrorFromErrno(errno), "cannot be read");
    }
    *got = fread(buffer, 1, count, file);
    if (*got < count && ferror(file)) {
      return Fail(readError, PlatErrorFromErrno(errno), "cannot be read");
    }
    return true;
  };
  const bool ok = Inspect(read, size, view, error);
  fclose(file);
  return ok;
}

namespace {

READFN BytesReader(const RXABYTES &bytes) {
  return [&bytes](uint64_t offset, void *buffer, size_t count, size_t *got, RXAERROR *) {
    *got = 0;
    if (offset < bytes.size()) {
      *got = bytes.size() - offset < count ? (size_t)(bytes.size() - offset) : count;
      memcpy(buffer, bytes.data() + offset, *got);
    }
    return true;
  };
}

}  // namespace

bool RxaInspectBytes(const RXABYTES &bytes, RXAVIEW *view, RXAERROR *error) {
  return Inspect(BytesReader(bytes), bytes.size(), view, error);
}

void RxaCertificateTable(const RXABYTES &bytes, uint32_t *offset, uint32_t *size) {
  const READFN read = BytesReader(bytes);
  PEREAD pe = {&read, nullptr};
  KArchivePeCertificateTable(ReadForPe, &pe, offset, size);  // reads in memory never fail
}
