// Finding a name in the open archives and opening files: records, keys, disk files, raw handles.
#include "kiln/archive/KArchiveInternal.h"
#include "kiln/err/KErr.h"
#include "kiln/mem/KMem.h"
#include "kiln/util/KStr.h"
#include "platform/PlatError.h"

// Probes archive's hash table for name: from its start slot on to the first empty slot, passing
// over deleted slots and entries that are not the neutral variant, and once round at most.
const HASHENTRY *KArchiveLookup(const ARCHIVEREC *archive, const char *name) {
  uint32_t count = archive->header->hashEntryCount;
  // The open admits only a power-of-two count, so the mask is a modulo: with 16 slots, hash 0x2B
  // starts at slot 11.
  uint32_t start = KArchiveHashString(name, KFILE_HASH_POSITION) & (count - 1);
  uint32_t a = KArchiveHashString(name, KFILE_HASH_NAME_A);
  uint32_t b = KArchiveHashString(name, KFILE_HASH_NAME_B);
  uint32_t slot = start;
  do {
    const HASHENTRY &entry = archive->hashTable[slot];
    if (entry.blockIndex == KFILE_HASH_EMPTY) return nullptr;
    // An index past the block table exists only in a damaged archive; such an entry is passed
    // over like a deleted one.
    if (entry.nameHashA == a && entry.nameHashB == b && entry.blockIndex != KFILE_HASH_DELETED &&
        entry.variantCode == 0 && entry.variantClass == 0 &&
        entry.blockIndex < archive->header->blockEntryCount) {
      return &entry;
    }
    // Slot 15 of 16 wraps to 0. Coming back to the start ends the search even in a table without
    // an empty slot.
    slot = (slot + 1) & (count - 1);
  } while (slot != start);
  return nullptr;
}

namespace {

FILEREC *NewRecord(const char *name) {
  // The zero fill leaves archive, block and both buffers null, which is how the size query and the
  // destroy step recognise a file without them.
  FILEREC *file = static_cast<FILEREC *>(KMemAlloc(sizeof(FILEREC), ".?AUFILEREC@@", -2, KMEM_ZERO_FILL));
  KStrCopyBounded(file->name, name, sizeof file->name);
  file->diskHandle = PLAT_INVALID_FILE;
  file->referenceCount = 1;
  KListInsert(KArchiveFileList(), file, KLIST_INSERT_AFTER, nullptr);
  return file;
}

// The disk file that may serve name, by the flags: true with *handle open.
bool OpenFromDisk(const char *name, uint32_t flags, PLATFILE *handle) {
  char path[PLAT_MAX_PATH];
  bool found = false;
  if (flags & KFILE_FROM_BASE_DIR) {
    KArchiveMakeBasePath(name, path, 1);
    found = KArchiveFileExists(path);
  }
  // The base directory wins over the name's own path. It is searched for the bare name, so
  // "a\b.txt" is tried there as "b.txt", while this second try keeps the folder.
  if (!found && (flags & KFILE_FROM_DISK)) {
    if (KArchiveIsRootedPath(name)) KStrCopyBounded(path, name, sizeof path);
    else KArchiveMakeBasePath(name, path, 0);
    found = KArchiveFileExists(path);
  }
  if (!found) return false;
  *handle = PlatFileOpenRead(path, PLAT_FILE_SEQUENTIAL);
  // A file that exists but cannot be opened also counts as not served, and the caller goes on to
  // the archives.
  return *handle != PLAT_INVALID_FILE;
}

// Every exit of KArchiveOpenFile after it takes the module lock goes through here, so the lock is
// given up exactly once. The code is ignored on success.
int Finish(int result, uint32_t code) {
  if (!result) KErrSetCode(code);
  KArchiveLockLeave();
  return result;
}

}  // namespace

int KArchiveOpenFile(ARCHIVEREC *archive, const char *name, uint32_t flags, FILEREC **out) {
  if (out) *out = nullptr;
  if (!out || !name || !name[0]) {
    KErrSetCode(ERROR_INVALID_PARAMETER);
    return 0;
  }
  KArchiveLockEnter();
  KArchiveBuildCipherTable();

  PLATFILE disk = PLAT_INVALID_FILE;
  if ((flags & (KFILE_FROM_DISK | KFILE_FROM_BASE_DIR)) && OpenFromDisk(name, flags, &disk)) {
    if (flags & KFILE_RAW_HANDLE) {
      *out = (FILEREC *)(intptr_t)disk;
    } else {
      FILEREC *file = NewRecord(name);
      file->diskHandle = disk;
      *out = file;
    }
    return Finish(1, 0);
  }

  ARCHIVEREC *holder = nullptr;
  const HASHENTRY *entry = nullptr;
  if (archive) {
    entry = KArchiveLookup(archive, name);
    holder = archive;
  } else {
    KList *list = KArchiveList();
    for (ARCHIVEREC *a = static_cast<ARCHIVEREC *>(KListFirst(list)); a && !entry;
         a = static_cast<ARCHIVEREC *>(KListNextElement(list, a))) {
      entry = KArchiveLookup(a, name);
      holder = a;
    }
  }
  if (!entry) return Finish(0, ERROR_FILE_NOT_FOUND);
  BLOCKENTRY *block = &holder->blockTable[entry->blockIndex];
  if (!(block->flags & KFILE_FLAG_EXISTS)) return Finish(0, ERROR_FILE_INVALID);

  if (flags & KFILE_RAW_HANDLE) {
    *out = (FILEREC *)(intptr_t)PLAT_INVALID_FILE;
    if (block->flags & (KFILE_COMPRESS_MASK | KFILE_FLAG_ENCRYPTED)) return Finish(0, ERROR_FILE_INVALID);
    PLATFILE raw = PlatFileOpenRead(holder->path, PLAT_FILE_SEQUENTIAL);
    if (raw == PLAT_INVALID_FILE) return Finish(0, ERROR_FILE_NOT_FOUND);
    PlatFileSeek(raw, block->dataOffset, PLAT_SEEK_BEGIN, nullptr);
    *out = (FILEREC *)(intptr_t)raw;
    return Finish(1, 0);
  }

  FILEREC *file = NewRecord(name);
  file->archive = holder;
  file->block = block;
  file->key = KArchiveFileKey(name, block->flags, block->dataOffset - holder->headerOffset, block->fileSize);
  uint32_t sectorSize = holder->sectorSize;
  file->sectorCount = (uint32_t)(((uint64_t)block->fileSize + sectorSize - 1) / sectorSize);
  // A compressed file's sector offset table is made when the file is first read (KArchiveRead.cpp).
  file->readBack = static_cast<uint8_t *>(KMemAlloc(KARCHIVE_READ_BACK_SIZE, "KFile", __LINE__, 0));
  ++holder->referenceCount;
  *out = file;
  return Finish(1, 0);
}

void KArchiveDestroyFile(FILEREC *file) {
  if (file->diskHandle != PLAT_INVALID_FILE) PlatFileClose(file->diskHandle);
  if (ARCHIVEREC *archive = file->archive) {
    // Any close empties the archive's sector cache, whichever file's sector it held; the worker
    // may be filling it for another file at this moment.
    KArchiveReadLockEnter(archive);
    archive->cacheOwner = nullptr;
    KArchiveReadLockLeave(archive);
  }
  if (file->sectorTable) KMemFree(file->sectorTable, "KFile", __LINE__, 0);
  if (file->readBack) KMemFree(file->readBack, "KFile", __LINE__, 0);
  KLinkUnlink(&file->link);
  // Saved before the record is freed. The release comes last because it may destroy the archive
  // too.
  ARCHIVEREC *archive = file->archive;
  KMemFree(file, "delete", -1, 0);
  if (archive) KArchiveRelease(archive);
}

int KArchiveCloseFile(FILEREC *file) {
  if (!file) {
    KErrSetCode(ERROR_INVALID_PARAMETER);
    return 0;
  }
  KArchiveLockEnter();
  // Unlinked at the first close, even if queued reads still hold references, so shutdown does not
  // report a closed file as leaked. The last reference dropped destroys the record.
  KLinkUnlink(&file->link);
  if (--file->referenceCount == 0) KArchiveDestroyFile(file);
  KArchiveLockLeave();
  return 1;
}

uint32_t KArchiveGetFileSize(FILEREC *file, uint32_t *high) {
  if (high) *high = 0;
  if (!file) {
    KErrSetCode(ERROR_INVALID_PARAMETER);
    return 0;
  }
  KArchiveLockEnter();
  PLATFILE disk = file->diskHandle;
  uint32_t size = file->block ? file->block->fileSize : 0;
  KArchiveLockLeave();
  if (disk != PLAT_INVALID_FILE) {
    uint64_t diskSize = 0;
    PlatFileSize(disk, &diskSize);
    // A 5 GiB disk file gives high 1 and low 0x40000000. Archive files keep the high part at 0.
    if (high) *high = (uint32_t)(diskSize >> 32);
    size = (uint32_t)diskSize;
  }
  return size;
}
