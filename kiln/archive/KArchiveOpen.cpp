// Opening and closing archives: the header search, the tables, the priority order.
#include <string.h>

#include "kiln/archive/KArchiveCipher.h"
#include "kiln/archive/KArchiveInternal.h"
#include "kiln/archive/KArchivePe.h"
#include "kiln/err/KErr.h"
#include "kiln/mem/KMem.h"
#include "kiln/util/KStr.h"
#include "platform/PlatError.h"

namespace {

// Whether the header has the magic and a size of at least 32.
bool HeaderLooksRight(const ARCHIVEHEADER &header) {
  return header.magic == KFILE_ARCHIVE_MAGIC && header.headerSize >= 32;
}

// Whether the archive the header at offset describes ends where the file ends, or 24 bytes
// before.
bool ArchiveEndsTheFile(const ARCHIVEHEADER &header, uint64_t offset, uint64_t fileSize) {
  uint64_t rest = fileSize - offset;
  return header.archiveSize == rest || (rest >= 24 && header.archiveSize == rest - 24);
}

// The certificate table of the program the archive is part of, read once per search and only
// for a header that does not end the file, so that no file accepted without a table costs a
// read more than before.
struct PETABLE {
  int read;  // 1 once offset and size are known
  uint32_t offset;
  uint32_t size;
};

int ReadForPe(void *context, uint64_t offset, void *buffer, uint32_t size, uint32_t *got) {
  ARCHIVEREC *archive = static_cast<ARCHIVEREC *>(context);
  *got = 0;
  KErrSetCode(0);
  // A file that ends before the headers is no program; only a failed platform read is an error.
  if (KArchiveReadAt((int64_t)offset, &archive->filePosition, archive->handle, buffer, size, got,
                     archive->path)) {
    return 1;
  }
  return KErrGetCode() ? 0 : 1;
}

// The fields no valid archive has: checked before anything is sized from them, so that every
// later access stays inside the tables and buffers. The sector size may be at most 1 GiB
// (shift 21), the largest block the memory manager hands out being under 2 GiB.
bool HeaderUsable(const ARCHIVEHEADER &header) {
  uint32_t shift = header.sectorShift & 0xFF;
  uint32_t count = header.hashEntryCount;
  return shift <= 21 && count != 0 && (count & (count - 1)) == 0;
}

// Reads and deciphers one table; false when it cannot be read whole.
bool ReadTable(ARCHIVEREC *archive, uint32_t offset, void *table, uint32_t size, uint32_t key) {
  uint32_t got = 0;
  if (size && !KArchiveReadAt((int64_t)archive->headerOffset + offset, &archive->filePosition,
                              archive->handle, table, size, &got, archive->path)) {
    return false;
  }
  KArchiveDecryptBlock(table, size, key);
  return true;
}

// Finds the header at a multiple of 512: the first whose archive ends the file, or 24 bytes
// before its end, or whose archive is followed by exactly the certificate table of a signed
// program (the file's own, KArchivePe.h); a header whose tables do not fit (KArchiveTablesFit) is passed
// over like one without the magic. 0 when none is accepted, -1 when the one found is
// unusable, -2 when a read failed (its code the last error).
int FindHeader(ARCHIVEREC *archive, uint64_t fileSize) {
  PETABLE table = {0, 0, 0};
  for (uint64_t offset = 0; offset + sizeof(ARCHIVEHEADER) <= fileSize; offset += 512) {
    uint32_t got = 0;
    // Only a failed platform read sets a code: a device that cannot be read is no proof that
    // the file holds no archive, while a file that ends early (it shrank since its size was
    // taken) has none.
    KErrSetCode(0);
    if (!KArchiveReadAt((int64_t)offset, &archive->filePosition, archive->handle, archive->header,
                        sizeof(ARCHIVEHEADER), &got, archive->path)) {
      return KErrGetCode() ? -2 : 0;
    }
    const ARCHIVEHEADER &header = *archive->header;
    if (!HeaderLooksRight(header) || !KArchiveTablesFit(header)) continue;
    bool accepted = ArchiveEndsTheFile(header, offset, fileSize);
    if (!accepted) {
      if (!table.read) {
        if (!KArchivePeCertificateTable(ReadForPe, archive, &table.offset, &table.size)) return -2;
        table.read = 1;
      }
      accepted = KArchivePeTableFollows(offset + header.archiveSize, fileSize, table.offset,
                                        table.size);
    }
    if (accepted) {
      archive->headerOffset = (uint32_t)offset;
      return HeaderUsable(header) ? 1 : -1;
    }
  }
  return 0;
}

// The archive goes before the first one whose priority is at most its own, so the list runs by
// descending priority and, among equals, the newest comes first.
void InsertByPriority(ARCHIVEREC *archive) {
  KList *list = KArchiveList();
  for (ARCHIVEREC *other = static_cast<ARCHIVEREC *>(KListFirst(list)); other;
       other = static_cast<ARCHIVEREC *>(KListNextElement(list, other))) {
    if (other->priority <= archive->priority) {
      KListInsert(list, archive, KLIST_INSERT_BEFORE, other);
      return;
    }
  }
  KListInsert(list, archive, KLIST_INSERT_BEFORE, nullptr);
}

int Fail(ARCHIVEREC *archive, uint32_t code) {
  KArchiveDestroy(archive);
  KErrSetCode(code);
  KArchiveLockLeave();
  return 0;
}

}  // namespace

bool KArchiveTablesFit(const ARCHIVEHEADER &header) {
  if (header.hashEntryCount > KARCHIVE_MAX_TABLE_ENTRIES ||
      header.blockEntryCount > KARCHIVE_MAX_TABLE_ENTRIES) {
    return false;
  }
  uint64_t hashEnd = (uint64_t)header.hashTableOffset + (uint64_t)header.hashEntryCount * sizeof(HASHENTRY);
  uint64_t blockEnd = (uint64_t)header.blockTableOffset + (uint64_t)header.blockEntryCount * sizeof(BLOCKENTRY);
  return hashEnd <= header.archiveSize && blockEnd <= header.archiveSize;
}

void KArchiveDestroy(ARCHIVEREC *archive) {
  if (archive->handle != PLAT_INVALID_FILE) PlatFileClose(archive->handle);
  PlatEventClose(archive->readLock);
  if (archive->sectorBuffer) KMemFree(archive->sectorBuffer, "KFile", __LINE__, 0);
  if (archive->header) KMemFree(archive->header, "KFile", __LINE__, 0);
  if (archive->blockTable) KMemFree(archive->blockTable, "KFile", __LINE__, 0);
  if (archive->hashTable) KMemFree(archive->hashTable, "KFile", __LINE__, 0);
  KLinkUnlink(&archive->link);
  KMemFree(archive, "delete", -1, 0);
}

// An auto-reset event that is set while the lock is free lets one thread through at a time,
// and, unlike a lock of caller storage, lives in a record of any alignment.
void KArchiveReadLockEnter(ARCHIVEREC *archive) {
  PlatEventWait(archive->readLock, PLAT_WAIT_INFINITE);
}

void KArchiveReadLockLeave(ARCHIVEREC *archive) {
  PlatEventSet(archive->readLock);
}

void KArchiveRelease(ARCHIVEREC *archive) {
  if (--archive->referenceCount == 0) KArchiveDestroy(archive);
}

int KArchiveOpen(const char *path, int32_t priority, uint32_t flags, ARCHIVEREC **out) {
  if (out) *out = nullptr;
  if (!out || !path || !path[0]) {
    KErrSetCode(ERROR_INVALID_PARAMETER);
    return 0;
  }
  KArchiveLockEnter();
  KArchiveBuildCipherTable();

  // A relative name that is not found here is looked for beside the executable.
  char resolved[PLAT_MAX_PATH];
  KStrCopyBounded(resolved, path, sizeof resolved);
  if (!KArchiveFileExists(resolved) && !KArchiveIsRootedPath(resolved)) {
    KArchiveMakeBasePath(path, resolved, 0);
  }
  PLATFILE handle = PlatFileOpenRead(resolved, 0);
  if (handle == PLAT_INVALID_FILE) {
    KArchiveLockLeave();
    return 0;
  }
  uint64_t fileSize = 0;
  PlatFileSize(handle, &fileSize);

  ARCHIVEREC *archive = static_cast<ARCHIVEREC *>(
      KMemAlloc(sizeof(ARCHIVEREC), ".?AUARCHIVEREC@@", -2, KMEM_ZERO_FILL));
  KStrCopyBounded(archive->path, resolved, sizeof archive->path);
  archive->handle = handle;
  archive->referenceCount = 1;
  archive->priority = priority;
  archive->readAhead = (flags & KFILE_OPEN_READ_AHEAD) ? 1 : 0;
  archive->header = static_cast<ARCHIVEHEADER *>(KMemAlloc(sizeof(ARCHIVEHEADER), "KFile", __LINE__, 0));
  archive->readLock = PlatEventCreate(false, true);
  if (!archive->readLock) return Fail(archive, ERROR_NOT_ENOUGH_MEMORY);

  // An archive of 4 GiB or more cannot be described by the header's 32-bit fields.
  int found = fileSize < 0x100000000ull ? FindHeader(archive, fileSize) : 0;
  if (found == -2) return Fail(archive, KErrGetCode());
  if (found == 0) return Fail(archive, KILN_ERROR_NOT_ARCHIVE);
  if (found < 0) return Fail(archive, KILN_ERROR_FILE_CORRUPT);

  const ARCHIVEHEADER &header = *archive->header;
  // The sector buffer waits for the first read through it (KArchiveReadSectorCached): until
  // then the archive costs its tables alone.
  archive->sectorSize = 512u << (header.sectorShift & 0xFF);
  uint32_t hashBytes = header.hashEntryCount * (uint32_t)sizeof(HASHENTRY);
  uint32_t blockBytes = header.blockEntryCount * (uint32_t)sizeof(BLOCKENTRY);
  archive->hashTable = static_cast<HASHENTRY *>(KMemAlloc(hashBytes, "KFile", __LINE__, 0));
  archive->blockTable = static_cast<BLOCKENTRY *>(KMemAlloc(blockBytes, "KFile", __LINE__, 0));
  // Tables that cannot be read whole would leave whatever the buffers held: the open fails.
  if (!ReadTable(archive, header.hashTableOffset, archive->hashTable, hashBytes, KArchiveHashTableKey()) ||
      !ReadTable(archive, header.blockTableOffset, archive->blockTable, blockBytes, KArchiveBlockTableKey())) {
    uint32_t code = KErrGetCode();
    return Fail(archive, code ? code : KILN_ERROR_FILE_CORRUPT);
  }
  if (archive->headerOffset != 0) {
    for (uint32_t i = 0; i < header.blockEntryCount; ++i) {
      if (archive->blockTable[i].dataOffset != 0) archive->blockTable[i].dataOffset += archive->headerOffset;
    }
  }
  InsertByPriority(archive);
  // Without its worker a read-ahead archive is read on its callers' threads, so a failed start
  // does not fail the open.
  if (archive->readAhead) KArchiveStartWorker();
  *out = archive;
  KArchiveLockLeave();
  return 1;
}

int KArchiveClose(ARCHIVEREC *archive) {
  if (!archive) {
    KErrSetCode(ERROR_INVALID_PARAMETER);
    return 0;
  }
  KArchiveLockEnter();
  KLinkUnlink(&archive->link);
  KArchiveRelease(archive);
  KArchiveLockLeave();
  return 1;
}
