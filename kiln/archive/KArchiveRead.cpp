// Reading files: the read-back buffer, the per-archive sector cache, the sector reader with its
// deciphering and decompression, and loading a file whole.
#include <string.h>

#include "kiln/archive/KArchiveInternal.h"
#include "kiln/comp/KComp.h"
#include "kiln/comp/KCompImplode.h"
#include "kiln/err/KErr.h"
#include "kiln/mem/KMem.h"
#include "platform/PlatError.h"

namespace {

uint32_t Min(uint32_t a, uint32_t b) {
  return a < b ? a : b;
}

uint32_t FileSize(const FILEREC *file) {
  return file->block->fileSize;
}

// The archive's end as a file offset: no stored byte lies beyond it.
uint64_t ArchiveEnd(const ARCHIVEREC *archive) {
  return (uint64_t)archive->headerOffset + archive->header->archiveSize;
}

// The size sector j of the file expands to: S, or the remainder for the last sector.
uint32_t ExpectedSize(const FILEREC *file, uint32_t j) {
  uint32_t sectorSize = file->archive->sectorSize;
  uint32_t remainder = FileSize(file) % sectorSize;
  return (j + 1 == file->sectorCount && remainder != 0) ? remainder : sectorSize;
}

// Expands one compressed sector of k stored bytes into e bytes; 0 when the data is corrupt.
// A multi-method sector goes through KCompExpand, and one that expands to fewer than e bytes is
// as corrupt as one it refuses; an imploded one goes through the implode decoder with the
// module's shared work area and counts as decoded whatever its length, the rest of the sector
// zeros. Either way no byte of out is left as the buffer held it: the caller hands all e on.
uint32_t ExpandSector(uint32_t method, uint8_t *out, uint32_t e, const uint8_t *in, uint32_t k) {
  if (method == KFILE_COMPRESS_MULTI) {
    uint32_t size = e;
    return KCompExpand(out, &size, in, k) && size == e;
  }
  uint32_t size = KCompImplodeDecodeSector(KArchiveImplodeWork(), out, e, in, k);
  memset(out + size, 0, e - size);
  return 1;
}

// Corrupt compressed data ends the process through the fatal report. The report returns only
// while another report is on the screen; the sector's bytes are then zeros.
void CorruptData(const ARCHIVEREC *archive, uint8_t *out, uint32_t size) {
  KErrShowFatal(KILN_ERROR_FILE_CORRUPT, archive->path, -4, nullptr, 0, 1);
  memset(out, 0, size);
}

// Reads, deciphers and checks the sector offset table of a compressed file, once. Its buffer is
// made on the first read, and only for a table that lies inside the archive, so that a block
// entry's claim of a huge file costs nothing until its bytes could be there.
bool LoadSectorTable(FILEREC *file) {
  if (file->tableLoaded) return true;
  ARCHIVEREC *archive = file->archive;
  uint32_t bytes = (file->sectorCount + 1) * 4;
  if (!file->sectorTable) {
    if ((uint64_t)file->block->dataOffset + bytes > ArchiveEnd(archive)) return false;
    file->sectorTable = static_cast<uint32_t *>(KMemAlloc(bytes, "KFile", __LINE__, 0));
  }
  uint32_t got = 0;
  if (!KArchiveReadAt(file->block->dataOffset, &archive->filePosition, archive->handle,
                      file->sectorTable, bytes, &got, archive->path)) {
    return false;
  }
  if (file->block->flags & KFILE_FLAG_ENCRYPTED) KArchiveDecryptBlock(file->sectorTable, bytes, file->key - 1);
  // A decreasing pair means a damaged table: every read fails until a read finds it whole.
  for (uint32_t i = 0; i < file->sectorCount; ++i) {
    if (file->sectorTable[i] > file->sectorTable[i + 1]) return false;
  }
  file->tableLoaded = 1;
  return true;
}

}  // namespace

uint32_t KArchiveReadSectors(FILEREC *file, uint32_t offset, void *destination, uint32_t length) {
  ARCHIVEREC *archive = file->archive;
  uint32_t sectorSize = archive->sectorSize;
  if (offset % sectorSize != 0) {
    KErrSetCode(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (length == 0) return 0;
  uint32_t flags = file->block->flags;
  bool compressed = (flags & KFILE_COMPRESS_MASK) != 0;
  if (compressed && !LoadSectorTable(file)) return 0;

  uint32_t firstSector = offset / sectorSize;
  uint32_t first = offset, raw = length;
  if (compressed) {
    uint32_t endSector = (uint32_t)(((uint64_t)offset + length) / sectorSize);
    if (endSector > file->sectorCount) endSector = file->sectorCount;
    if (firstSector >= endSector) return 0;
    first = file->sectorTable[firstSector];
    raw = file->sectorTable[endSector] - first;
  }
  // Stored bytes past the archive's end are never read: the range is cut there, and the cut
  // shows as a short read.
  uint64_t start = (uint64_t)file->block->dataOffset + first;
  uint64_t end = ArchiveEnd(archive);
  uint64_t room = start >= end ? 0 : end - start;
  uint32_t available = room < raw ? (uint32_t)room : raw;

  uint8_t *input = compressed ? static_cast<uint8_t *>(KMemAlloc(available + 4, "KFile", __LINE__, 0))
                              : static_cast<uint8_t *>(destination);
  uint32_t got = 0;
  if (available) {
    KArchiveReadAt((int64_t)start, &archive->filePosition, archive->handle, input, available, &got,
                   archive->path);
  }
  if (got < raw) {
    if (compressed) {
      // Only the sectors whose stored bytes came whole count.
      uint32_t whole = 0;
      while (firstSector + whole < file->sectorCount &&
             file->sectorTable[firstSector + whole + 1] - first <= got &&
             (uint64_t)(whole + 1) * sectorSize <= length) {
        ++whole;
      }
      length = whole * sectorSize;
    } else {
      length = got;
    }
  }

  uint32_t sectors = (uint32_t)(((uint64_t)length + sectorSize - 1) / sectorSize);
  if (firstSector + sectors > file->sectorCount) sectors = file->sectorCount - firstSector;
  if (flags & KFILE_FLAG_ENCRYPTED) {
    uint32_t in = 0, left = length;
    for (uint32_t j = firstSector; j < firstSector + sectors; ++j) {
      uint32_t size;
      if (compressed) {
        size = file->sectorTable[j + 1] - file->sectorTable[j];
      } else {
        size = Min(sectorSize, left);
        if (j + 1 == file->sectorCount && FileSize(file) % sectorSize) size = Min(size, FileSize(file) % sectorSize);
        left -= size;
      }
      KArchiveDecryptBlock(input + in, size & ~3u, file->key + j);
      in += size;
    }
  }
  if (compressed) {
    uint8_t *output = static_cast<uint8_t *>(destination);
    uint32_t in = 0, out = 0;
    for (uint32_t j = firstSector; j < firstSector + sectors; ++j) {
      uint32_t stored = file->sectorTable[j + 1] - file->sectorTable[j];
      uint32_t expected = ExpectedSize(file, j);
      if (expected > stored) {
        uint32_t method = flags & KFILE_COMPRESS_MASK;
        if ((method != KFILE_COMPRESS_MULTI && method != KFILE_COMPRESS_IMPLODE) ||
            !ExpandSector(method, output + out, expected, input + in, stored)) {
          CorruptData(archive, output + out, expected);
        }
      } else {
        memcpy(output + out, input + in, expected);
      }
      out += expected;
      in += stored;
    }
    KMemFree(input, "KFile", __LINE__, 0);
  }
  return length;
}

uint32_t KArchiveReadSectorCached(FILEREC *file, uint32_t sectorOffset) {
  ARCHIVEREC *archive = file->archive;
  if (archive->cacheOwner == file && archive->cachePosition == sectorOffset) return archive->cacheLength;
  // No sector of this file holds more than the file: the buffer is made, or grown, to the sector
  // size or the file's size, whichever is less, so that an archive of large sectors and small
  // files never pays for a whole sector.
  uint32_t need = Min(archive->sectorSize, FileSize(file));
  if (need > archive->sectorBufferSize) {
    if (archive->sectorBuffer) KMemFree(archive->sectorBuffer, "KFile", __LINE__, 0);
    archive->sectorBuffer = static_cast<uint8_t *>(KMemAlloc(need, "KFile", __LINE__, 0));
    archive->sectorBufferSize = need;
  }
  uint32_t length = archive->sectorSize;
  bool compressed = (file->block->flags & KFILE_COMPRESS_MASK) != 0;
  if (!compressed && (uint64_t)sectorOffset + length > FileSize(file)) length = FileSize(file) - sectorOffset;
  archive->cacheOwner = file;
  archive->cachePosition = sectorOffset;
  archive->cacheLength = KArchiveReadSectors(file, sectorOffset, archive->sectorBuffer, length);
  return archive->cacheLength;
}

uint32_t KArchiveReadRange(FILEREC *file, uint32_t offset, void *destination, uint32_t length) {
  uint32_t size = FileSize(file);
  if (offset >= size) return 0;
  length = Min(length, size - offset);
  ARCHIVEREC *archive = file->archive;
  uint32_t sectorSize = archive->sectorSize;
  uint8_t *to = static_cast<uint8_t *>(destination);

  uint32_t head = 0;
  uint32_t within = offset % sectorSize;
  if (within != 0) {
    uint32_t got = KArchiveReadSectorCached(file, offset - within);
    head = Min(length, sectorSize - within);
    memcpy(to, archive->sectorBuffer + within, head);
    length -= head;
    to += head;
    if (got != sectorSize || length == 0) return got < within ? 0 : Min(head, got - within);
    offset += head;
  }
  uint32_t whole = length - length % sectorSize;
  uint32_t got = KArchiveReadSectors(file, offset, to, whole);
  if (got != whole) return head + got;
  length -= whole;
  offset += whole;
  to += whole;
  if (length == 0) return head + whole;
  got = KArchiveReadSectorCached(file, offset);
  memcpy(to, archive->sectorBuffer, length);
  return head + whole + Min(length, got);
}

int KArchiveReadDiskFile(FILEREC *file, int64_t offset, void *buffer, uint32_t count, uint32_t *bytesRead) {
  // A disk file's own file pointer is its position: plain reads go on from it, and a read at an
  // offset leaves it after the bytes read, as the system's reads of a file do. So a read at an
  // offset moves the pointer there and reads at it.
  if (offset != -1 && !PlatFileSeek(file->diskHandle, offset, PLAT_SEEK_BEGIN, nullptr)) {
    if (bytesRead) *bytesRead = 0;
    return 0;
  }
  uint32_t position = 0;  // the archive's record of positions is not a disk file's
  uint32_t got = 0;
  int ok = KArchiveReadAt(-1, &position, file->diskHandle, buffer, count, &got, file->name);
  if (bytesRead) *bytesRead = got;
  return ok;
}

int KArchiveReadFile(FILEREC *file, void *buffer, uint32_t count, uint32_t *bytesRead,
                     OVERLAPPED *overlapped) {
  if (bytesRead) *bytesRead = 0;
  if (!file || !buffer) {
    KErrSetCode(ERROR_INVALID_PARAMETER);
    return 0;
  }
  KArchiveLockEnter();
  if (count == 0) {
    if (overlapped && overlapped->hEvent) PlatEventSet(overlapped->hEvent);
    KArchiveLockLeave();
    return 1;
  }
  if (!file->archive && !overlapped) {
    int result = KArchiveReadDiskFile(file, -1, buffer, count, bytesRead);
    KArchiveLockLeave();
    return result;
  }
  uint8_t *to = static_cast<uint8_t *>(buffer);
  uint32_t delivered = 0;
  if (file->archive && !overlapped && file->readBackConsumed < file->readBackLength) {
    uint32_t n = Min(count, file->readBackLength - file->readBackConsumed);
    memcpy(to, file->readBack + file->readBackConsumed, n);
    file->position += n;
    file->readBackConsumed += n;
    delivered = n;
    if (bytesRead) *bytesRead = n;
    if (n == count) {
      KArchiveLockLeave();
      return 1;
    }
    to += n;
    count -= n;
  }

  // A small read fetches at most to the end of the current sector, and never more than the
  // read-back buffer holds; later small reads are served from it.
  uint8_t *target = to;
  uint32_t length = count;
  bool intoReadBack = false;
  if (!overlapped) {
    uint32_t room = Min(file->archive->sectorSize - file->position % file->archive->sectorSize,
                        KARCHIVE_READ_BACK_SIZE);
    if (count < room) {
      target = file->readBack;
      length = room;
      intoReadBack = true;
    }
  }
  uint32_t start = overlapped ? overlapped->Offset : file->position;

  // Reads of a read-ahead archive, and disk reads with an OVERLAPPED, are the read-ahead worker's
  // to serve; when it cannot run they are served here, on the caller's thread.
  uint32_t got = 0;
  uint32_t failure = 0;  // the code of a platform read that failed under the range
  bool toWorker = file->archive ? file->archive->readAhead != 0 : overlapped != nullptr;
  if (toWorker && KArchiveHandOver(file, start, target, length, overlapped, &got)) {
    if (overlapped) {
      KArchiveLockLeave();
      return 1;
    }
  } else {
    if (ARCHIVEREC *archive = file->archive) {
      // The sector reader takes a failed read for a short one. Only a failed platform read sets
      // a code in there, so a code found afterwards is the reason the range came short, and the
      // caller learns of the device's fault rather than of an end of file.
      KErrSetCode(0);
      KArchiveReadLockEnter(archive);
      got = KArchiveReadRange(file, start, target, length);
      KArchiveReadLockLeave(archive);
      failure = KErrGetCode();
    } else {
      KArchiveReadDiskFile(file, start, target, length, &got);
    }
    if (overlapped && overlapped->hEvent) PlatEventSet(overlapped->hEvent);
  }

  uint32_t n = Min(count, got);
  if (intoReadBack) {
    memcpy(to, file->readBack, n);
    file->readBackConsumed = n;
    file->readBackLength = got;
  }
  if (!overlapped) file->position += n;
  delivered += n;
  if (bytesRead) *bytesRead = delivered;
  KArchiveLockLeave();
  if (n == count) return 1;
  KErrSetCode(failure ? failure : ERROR_HANDLE_EOF);
  return 0;
}

int KArchiveLoadFile(ARCHIVEREC *archive, const char *name, void **buffer, uint32_t *size,
                     uint32_t extra, uint32_t flags, OVERLAPPED *overlapped) {
  if (buffer) *buffer = nullptr;
  if (!name || !buffer || (flags & KFILE_RAW_HANDLE)) {
    KErrSetCode(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (size) *size = 0;
  FILEREC *file = nullptr;
  if (!KArchiveOpenFile(archive, name, flags, &file)) return 0;
  uint32_t high = 0;
  uint32_t contents = KArchiveGetFileSize(file, &high);
  // A size that no block can hold, or stored bytes that would have to lie past the archive's
  // end, is a short read at once rather than an allocation the memory manager cannot serve.
  bool fits = high == 0 && (uint64_t)contents + extra < 0x80000000ull;
  // An empty file reads nothing, wherever its block says its bytes would lie.
  if (fits && file->archive && contents != 0) {
    uint64_t end = (uint64_t)file->archive->headerOffset + file->archive->header->archiveSize;
    uint64_t stored = (file->block->flags & KFILE_COMPRESS_MASK) ? ((uint64_t)file->sectorCount + 1) * 4 : contents;
    fits = (uint64_t)file->block->dataOffset + stored <= end;
  }
  int ok = 0;
  if (fits) {
    uint8_t *block = static_cast<uint8_t *>(KMemAlloc(contents + extra, "KFile", __LINE__, 0));
    if (KArchiveReadFile(file, block, contents, nullptr, overlapped)) {
      memset(block + contents, 0, extra);
      *buffer = block;
      if (size) *size = contents;
      ok = 1;
    } else {
      KMemFree(block, "KFile", __LINE__, 0);
    }
  }
  uint32_t code = KErrGetCode();
  KArchiveCloseFile(file);
  if (!ok) KErrSetCode(fits ? code : ERROR_HANDLE_EOF);
  return ok;
}
