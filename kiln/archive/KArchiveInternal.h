// The archive module's records, its shared state and the steps its files share.
//
// Locks: the module lock guards the lists, the reference counts, the request queue and the
// freeing of records. Each archive has a read lock of its own, held while its sector cache and
// its handle's file pointer are used; the read-ahead worker reads under it alone. The order is
// fixed: a thread that holds the module lock may take an archive's read lock, never the other
// way round, so nothing that runs under a read lock (the sector reader, the I/O error callback)
// may enter the module lock.
#pragma once
#include <stdint.h>

#include "kiln/archive/KArchive.h"
#include "kiln/util/KList.h"
#include "platform/PlatEvent.h"

struct ARCHIVEREC {
  KLink link;  // in the archive list
  char path[PLAT_MAX_PATH];
  PLATFILE handle;
  uint32_t readAhead;  // 1: every read of this archive goes through the read-ahead worker
  int32_t priority;
  FILEREC *cacheOwner;  // the file whose sector the sector buffer holds, or none
  uint32_t cachePosition;
  uint32_t sectorSize;
  uint8_t *sectorBuffer;  // made on the first cached read, as large as that file's sector needs
  uint32_t sectorBufferSize;
  uint32_t cacheLength;
  uint32_t headerOffset;
  ARCHIVEHEADER *header;
  BLOCKENTRY *blockTable;  // data offsets made absolute
  HASHENTRY *hashTable;
  uint32_t filePosition;  // where the last read of the handle ended
  int32_t referenceCount;
  PLATEVENT *readLock;  // auto-reset, set while free: see KArchiveReadLockEnter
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
// module lock) and freed by KArchiveShutdown; the worker's own on the worker's thread.
struct KCOMPIMPLODEWORK *KArchiveImplodeWork(void);

// Destroys an archive record whose last reference is gone (handle closed, buffers freed).
void KArchiveDestroy(ARCHIVEREC *archive);

// The archive's read lock, taken around every use of its sector cache, its file position and its
// handle after the open: by the read-ahead worker for a request's read, and under the module
// lock by the caller's own reads and by a file's close. It does not nest: a thread holding it
// never takes it again.
void KArchiveReadLockEnter(ARCHIVEREC *archive);
void KArchiveReadLockLeave(ARCHIVEREC *archive);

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
// chosen code. While one is set, a read at an offset seeks there first and calls it as a plain
// read at the file pointer; null restores the platform's reads (PlatFileReadAt at an offset).
typedef int (*KARCHIVEREADFN)(PLATFILE file, void *buffer, uint32_t size, uint32_t *bytesRead);
void KArchiveSetReadFunction(KARCHIVEREADFN read);

// Probes archive's hash table for name (see KArchiveFile.cpp); null when it is not there.
const HASHENTRY *KArchiveLookup(const ARCHIVEREC *archive, const char *name);

// Test seam: the public-key blob KArchiveAuthenticate imports instead of the key resource (null
// restores the resource). For tests only; a tool gives its key to KArchiveAuthenticateWithKey.
void KArchiveAuthSetKeyBlob(const void *blob, uint32_t size);

// Test seam: the whole-file mapping KArchiveAuthenticate tries first (null: PlatFileMapRead) and
// the size of the views it hashes through when that fails (0: KARCHIVE_AUTH_WINDOW_SIZE; rounded
// up to a multiple of PlatFileMapGranularity), so that a test can run the windowed path on a
// small archive and put a view's boundary where it likes.
typedef int (*KARCHIVEMAPFN)(PLATFILE file, const void **view, uint64_t *size);
void KArchiveAuthSetMapSeam(KARCHIVEMAPFN map, uint32_t windowSize);

// The views of the signature check when the whole file cannot be mapped at once: small enough
// for any 32-bit address space, large enough that setting a view up costs little beside hashing it.
constexpr uint32_t KARCHIVE_AUTH_WINDOW_SIZE = 64u << 20;

// One piece of a read that the read-ahead worker carries out (KArchiveWorker.cpp).
struct REQUEST {
  KLink link;             // in the request queue
  PLATEVENT *event;       // signalled when the read is done, or null; not owned
  FILEREC *file;          // holds a reference
  uint32_t offset;        // in the file's contents
  uint32_t diskPosition;  // where the data is thought to lie in the file that holds it
  uint32_t deadline;      // tick count by which it should run
  uint32_t waitedFor;     // 1: a caller is blocked on it
  void *destination;      // never null
  void *group;            // the caller's buffer for the whole read: shared by all its pieces
  uint32_t length;
  uint32_t autoFree;      // 1: the worker frees it when done
  uint32_t bytesDone;     // what the read delivered
};

// The worker's pieces: larger reads are cut, so that reads of other callers can come between.
constexpr uint32_t KARCHIVE_CHUNK_SIZE = 131072;

// The queue of requests, in the order they were queued; guarded by the module lock.
KList *KArchiveRequestList(void);

// Starts the read-ahead worker unless it runs: its wake event (auto-reset, not set) and its
// thread, raised one priority step above normal where the system permits. Returns 1 when the
// worker runs; 0 with the reason (ERROR_NOT_ENOUGH_MEMORY) when its thread or event cannot be
// had, and then reads are carried out by their callers. Takes the module lock.
int KArchiveStartWorker(void);

// Queues a read of length bytes at offset of file into destination (group: see REQUEST), due in
// delay ms, and, when wake is set, wakes the worker once the request is in the queue. Returns the
// request, which holds a reference on file; null with ERROR_INVALID_PARAMETER for a null file or
// destination. The request belongs to the worker when autoFree is set, else to the caller, who
// frees it with KArchiveFreeRequest once its event is signalled. Takes the module lock.
REQUEST *KArchiveEnqueueRequest(FILEREC *file, uint32_t offset, void *destination, void *group,
                                uint32_t length, uint32_t delay, uint32_t waitedFor,
                                PLATEVENT *event, uint32_t autoFree, uint32_t wake);

// Unlinks and frees request, dropping its reference on its file (the file goes with its last).
// Call it under the module lock.
void KArchiveFreeRequest(REQUEST *request);

// The worker's choice among the queued requests, given the archive (null: a disk file) and the
// disk position of the last request it took. *best is the next in a forward sweep through the
// last archive, then the other archives and disk files; *urgent the one closest to its deadline
// (one a caller waits for counts as due within 1000 ms), *delay its ms to go (0xFFFFFFFF with
// none). The later of equal candidates wins; a request whose predecessor in the queue belongs to
// the same read waits for it. Call it under the module lock.
void KArchivePickRequest(ARCHIVEREC *lastArchive, uint32_t lastPosition, REQUEST **best,
                         REQUEST **urgent, uint32_t *delay);

// The worker's thread, argument being its wake event: takes requests one at a time until it is
// told to stop. Returns 0.
uint32_t KArchiveWorkerMain(void *argument);

// Hands the read of length bytes at offset start of file into target to the worker, cut into
// pieces of KARCHIVE_CHUNK_SIZE. With overlapped the caller goes on at once and learns of the end
// from its event; without, the caller's one level of the module lock is given up while it waits,
// and *got receives the bytes delivered (every piece but the last counted whole). Called under
// the module lock. Returns 0, having queued nothing, when the worker cannot run.
int KArchiveHandOver(FILEREC *file, uint32_t start, void *target, uint32_t length,
                     OVERLAPPED *overlapped, uint32_t *got);

// For KArchiveShutdown: lets the worker finish every queued request (looking every 10 ms), then
// stops it and waits up to 1000 ms for its thread. Call it without the module lock.
void KArchiveStopWorker(void);

// The implode work area of the calling thread when it is the worker, which decodes without the
// module lock and so cannot share the module's; null on any other thread.
struct KCOMPIMPLODEWORK *KArchiveWorkerImplodeWork(void);

// Test seam: the worker's tick source (null: PlatTickCount) and a hook (null: none) called at
// the points below, so that a test can hold the worker before a choice and watch it. Set it only
// while no worker runs.
typedef uint32_t (*KARCHIVETICKFN)(void);
typedef void (*KARCHIVEHOOKFN)(uint32_t point);
constexpr uint32_t KARCHIVE_HOOK_PICK = 1;   // the worker, before each choice, without the lock
constexpr uint32_t KARCHIVE_HOOK_WAKE = 2;   // a queuing thread, as it wakes the worker
constexpr uint32_t KARCHIVE_HOOK_DRAIN = 3;  // KArchiveShutdown, each time it looks at the queue
void KArchiveSetWorkerSeam(KARCHIVETICKFN tick, KARCHIVEHOOKFN hook);
