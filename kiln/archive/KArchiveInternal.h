// The archive module's records, its shared state and the steps its files share.
#pragma once
#include <stdint.h>

#include "kiln/archive/KArchive.h"
#include "kiln/util/KList.h"

struct ARCHIVEREC {
  KLink link;  // in the archive list
  char path[PLAT_MAX_PATH];
  PLATFILE handle;
  uint32_t readAhead;  // 1: every read of this archive goes through the read-ahead worker
  int32_t priority;
  FILEREC *cacheOwner;  // the file whose sector the sector buffer holds, or none
  uint32_t cachePosition;
  uint32_t sectorSize;
  uint8_t *sectorBuffer;
  uint32_t cacheLength;
  uint32_t headerOffset;
  ARCHIVEHEADER *header;
  BLOCKENTRY *blockTable;  // data offsets made absolute
  HASHENTRY *hashTable;
  uint32_t filePosition;  // where the handle's file pointer stands
  int32_t referenceCount;
};

struct FILEREC {
  KLink link;  // in the file list
  char name[PLAT_MAX_PATH];
  PLATFILE diskHandle;  // a disk file's handle; PLAT_INVALID_FILE for an archive file
  ARCHIVEREC *archive;  // holds a reference
  BLOCKENTRY *block;
  uint32_t key;
  uint32_t position;
  uint32_t sectorCount;
  uint32_t *sectorTable;  // compressed files: sector count + 1 offsets
  uint32_t tableLoaded;
  uint8_t *readBack;  // 4096 bytes
  uint32_t readBackConsumed;
  uint32_t readBackLength;
  int32_t referenceCount;
};

constexpr uint32_t KARCHIVE_READ_BACK_SIZE = 4096;

// The module lock: recursive, taken by every entry point.
void KArchiveLockEnter(void);
void KArchiveLockLeave(void);

// The lists, guarded by the module lock.
KList *KArchiveList(void);
KList *KArchiveFileList(void);

// Frees the cipher table (at shutdown).
void KArchiveFreeCipherTable(void);

// The implode decoder's work area that the sector reader shares, made on first use (under the
// module lock) and freed by KArchiveShutdown.
struct KCOMPIMPLODEWORK *KArchiveImplodeWork(void);

// Destroys an archive record whose last reference is gone (handle closed, buffers freed).
void KArchiveDestroy(ARCHIVEREC *archive);

// Drops one reference on archive, destroying it with the last.
void KArchiveRelease(ARCHIVEREC *archive);

// Destroys a file record: disk handle, cache invalidation, buffers, its archive reference.
void KArchiveDestroyFile(FILEREC *file);

// The sector reader (see KArchiveRead.cpp).
uint32_t KArchiveReadRange(FILEREC *file, uint32_t offset, void *destination, uint32_t length);
uint32_t KArchiveReadSectors(FILEREC *file, uint32_t offset, void *destination, uint32_t length);
uint32_t KArchiveReadSectorCached(FILEREC *file, uint32_t sectorOffset);
int KArchiveReadDiskFile(FILEREC *file, int64_t offset, void *buffer, uint32_t count,
                         uint32_t *bytesRead);

// True when name is used unchanged as a path: it starts with '\' or holds ":\" or "\\".
bool KArchiveIsRootedPath(const char *name);

// Test seam: the platform read under KArchiveReadAt, so that a test can make a read fail with a
// chosen code. Null restores the platform's read.
typedef int (*KARCHIVEREADFN)(PLATFILE file, void *buffer, uint32_t size, uint32_t *bytesRead);
void KArchiveSetReadFunction(KARCHIVEREADFN read);

// Probes archive's hash table for name (see KArchiveFile.cpp); null when it is not there.
const HASHENTRY *KArchiveLookup(const ARCHIVEREC *archive, const char *name);

// Test seam: the public-key blob KArchiveAuthenticate imports instead of the key resource (null
// restores the resource). rxa verify --key uses it too.
void KArchiveAuthSetKeyBlob(const void *blob, uint32_t size);
