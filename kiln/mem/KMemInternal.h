// The memory manager's structures and the steps its files share.
//
// Every region of the manager (heaps and large blocks' data) lies in the platform's address
// window, and an address is stored as its 32-bit offset in the window (KMEMOFS; 0 is none), so
// the block headers keep their 8-byte layout and the upper 16 bits of an offset name a heap.
//
// A heap region starts with its HEAPREC and a copy of its tag; its block area follows:
//
//   region + 0    HEAPREC (84 bytes), then the tag, NUL-terminated
//   area          first block ... blocks tile the area ... frontier | never carved | uncommitted
//
// BLOCKHDR, 8 bytes in front of the user bytes:
//   +0 total (16 bits, a multiple of 8)  +2 slack (8)  +3 flags (8)
//   +4 heap (16 bits: heap offset >> 16) +6 marker 0x6F6D   -- in a free block +4 is the
//                                                             next free block's offset instead
// A small block: header, user bytes, the guard word 0x12B1 when guarded, slack.
// A large block is a 16-byte stub in the heap whose user slot holds the data's offset; the data
// lives in a region of its own behind a LARGEHDR, whose last 8 bytes have the shape of a BLOCKHDR.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "platform/PlatSanitizer.h"
#include "platform/PlatSync.h"
#include "platform/PlatVirtualMemory.h"

typedef uint32_t KMEMOFS;

// The check build (KILN_MEM_CHECK) repeats the literal placement walk beside the index on every
// placement, and proves every coalescing walk it skips, ending the process at the first
// difference (KMemCheckFailed).
#ifndef KILN_MEM_CHECK
#define KILN_MEM_CHECK 0
#endif
constexpr bool KMEM_CHECK = KILN_MEM_CHECK != 0;

constexpr uint16_t KMEM_MARKER = 0x6F6D;
constexpr uint16_t KMEM_GUARD = 0x12B1;
constexpr uint32_t KMEM_BUCKETS = 256;
constexpr uint32_t KMEM_CLASSES = 9;
constexpr uint32_t KMEM_LARGE_THRESHOLD = 65159;  // larger requests get a region of their own
constexpr uint32_t KMEM_MAX_TAG = 259;            // longer tags are cut in the heap record

// Block flags.
constexpr uint8_t KMEMF_GUARDED = 0x01;
constexpr uint8_t KMEMF_FREE = 0x02;
constexpr uint8_t KMEMF_LARGE = 0x04;
constexpr uint8_t KMEMF_DETACHED = 0x08;
constexpr uint8_t KMEMF_PREV_FREE = 0x10;
constexpr uint8_t KMEMF_NO_LEAK = 0x40;
constexpr uint8_t KMEMF_KEEP = 0x80;

struct BLOCKHDR {
  uint16_t total;
  uint8_t slack;
  uint8_t flags;
  uint32_t word;  // heap | marker << 16 in a block in use; the next free block's offset when free
};
static_assert(sizeof(BLOCKHDR) == 8, "BLOCKHDR is 8 bytes");

struct LARGEHDR {
  uint32_t requested;
  KMEMOFS stub;  // the stub's BLOCKHDR
  uint16_t units;
  uint8_t slack;
  uint8_t flags;
  uint32_t signature;
};
static_assert(sizeof(LARGEHDR) == 16, "LARGEHDR is 16 bytes");

struct HEAPREC {
  KMEMOFS next;
  uint32_t identity;
  uint32_t bucket;
  uint32_t signature;
  uint32_t blockCount;
  KMEMOFS firstBlock;
  KMEMOFS frontier;
  uint32_t fragmentCount;
  uint32_t commitStep;
  uint32_t committed;
  uint32_t reserved;
  KMEMOFS freeLists[KMEM_CLASSES];
  int32_t line;
  char tag[1];  // runs on past the record
};
static_assert(offsetof(HEAPREC, tag) == 84, "HEAPREC layout");

struct KMEMBUCKET {
  PLATLOCK lock;
  KMEMOFS heaps;  // newest first
  int32_t emptied;
};

// Lock state passed to KMemHeapAlloc: the bucket number while its lock is held, -1 once released.
typedef int32_t KMEMLOCKSTATE;

struct KMEMSTATE {
  KMEMBUCKET buckets[KMEM_BUCKETS];
  uint32_t debugMemory;
  uint32_t protectMemory;
  volatile int32_t initState;  // 0 not initialised, 1 being initialised, 2 initialised
  KMEMOFS lastEmptied;
  // The tag cache, shared without a lock (see KMemTag.cpp); cacheVersion is odd while a thread
  // replaces the entry.
  uint32_t cacheVersion;
  const char *cacheTag;
  int32_t cacheLine;
  uint32_t cacheChars;  // the first four characters of cacheTag, as one word
  uint32_t cacheIdentity;
  int32_t cacheDisabled;  // set for good once a tag buffer is seen reused
  // The check build's count of placements and skipped walks it proved, so that a test can tell
  // the checks ran.
  uint64_t checksDone;
  // KMEMSTATS, changed atomically without a lock.
  uint64_t statInUse;
  uint64_t statPeak;
  uint32_t statLargest;
};

extern KMEMSTATE g_kmem;

// Initialises the manager on first use (exactly once, however many threads arrive at once).
void KMemInitSlow(void);
inline void KMemEnsureInit(void) {
  if (PlatAtomicLoad(&g_kmem.initState) != 2) KMemInitSlow();
}

// Addresses of window offsets, typed.
inline BLOCKHDR *KMemBlockAt(KMEMOFS offset) {
  return static_cast<BLOCKHDR *>(PlatVmAddress(offset));
}
inline HEAPREC *KMemHeapAt(KMEMOFS offset) {
  return static_cast<HEAPREC *>(PlatVmAddress(offset));
}
inline KMEMOFS KMemOffsetOf(const void *address) {
  return PlatVmOffset(address);
}
inline HEAPREC *KMemHeapOfBlock(const BLOCKHDR *block) {
  return KMemHeapAt((KMEMOFS)(block->word & 0xFFFF) << 16);
}
inline uint8_t *KMemUserOf(BLOCKHDR *block) {
  return reinterpret_cast<uint8_t *>(block) + 8;
}

// The identity of an origin, computed (KMemTagIdentity) or through the tag cache.
uint32_t KMemTagIdentity(const char *tag, int32_t line);
uint32_t KMemCachedIdentity(const char *tag, int32_t line);

// The shape of a new block of n bytes under the current switches.
struct KMEMSHAPE {
  uint32_t total;
  uint32_t slack;
  bool large;
  bool guarded;
};
inline KMEMSHAPE KMemShapeFor(uint32_t n) {
  KMEMSHAPE shape;
  shape.large = g_kmem.protectMemory || n > KMEM_LARGE_THRESHOLD;
  shape.guarded = g_kmem.debugMemory && !shape.large;
  uint32_t used = (shape.large ? 4 : n) + 8 + (shape.guarded ? 2 : 0);
  shape.total = (used + 7) & ~7u;
  shape.slack = shape.total - used;
  return shape;
}

// The class of a free block of total bytes.
inline uint32_t KMemClassOf(uint32_t total) {
  return total < 256 ? total / 32 : 8;
}

// Creates a heap and puts it at the head of its bucket (whose lock the caller holds). Failure to
// reserve or commit is the fatal out-of-memory report, with the lock still held.
HEAPREC *KMemHeapCreate(const char *tag, int32_t line, uint32_t identity, uint32_t bucket,
                        uint32_t commitStep, uint32_t firstCommit, uint32_t reservation);

// Carves a block of size bytes out of heap; see KMem.h for the fatal paths. The caller holds the
// bucket lock named by *lockState; a fatal failure releases it and sets *lockState to -1. A large
// block that replaces the large block whose data is at moveFrom (else null) takes that block's
// pages where their bytes can keep their places in the page; *moved then tells that the old
// bytes are in the new block already and the old block's region holds nothing.
void *KMemHeapAlloc(KMEMLOCKSTATE *lockState, HEAPREC *heap, uint32_t flags, uint32_t size,
                    const void *moveFrom, bool *moved);

// Splits block to the wanted total: the rest goes back to the frontier, becomes a free block, or
// stays in the slack.
void KMemSplit(HEAPREC *heap, BLOCKHDR *block, uint32_t total, uint32_t slack);

// Merges runs of adjacent free blocks and rebuilds the free lists in address order.
void KMemCoalesce(HEAPREC *heap);

// 1 when KMemCoalesce would change heap's blocks, lists or fragment count; 0 when it would leave
// them exactly as they are. Reads only (the check build's proof of a skipped walk).
int KMemCoalesceWouldChange(HEAPREC *heap);

// Frees block (in use, of heap), releasing a large block's region; its pages wait in the
// platform's cache for the next large block of a similar size.
void KMemFreeBlock(HEAPREC *heap, BLOCKHDR *block);

// Commits more of heap so that its committed part reaches at least end (an offset from the
// region start), in commit steps but not beyond the reservation. Returns 0 when that fails.
int KMemHeapCommit(HEAPREC *heap, uint32_t end);

// Releases the heaps of every bucket marked emptied that have no blocks.
void KMemPurge(void);

// Releases one heap's region (already unlinked from its bucket).
void KMemHeapRelease(HEAPREC *heap);

// Gives a large block's stub its data region; returns the data address, or null when the region
// cannot be had. *reused is true when the region's pages came from the cache, and so may hold
// old data of this process instead of zeros. With moveFrom (the data of a large block this one
// replaces) the region takes that block's pages when the data's offset in its page is the same
// in both, and *moved tells that it did (the bytes are then in place already).
void *KMemLargeAttach(HEAPREC *heap, BLOCKHDR *stub, uint32_t size, bool *reused,
                      const void *moveFrom, bool *moved);

// The block check. Returns the block's header (the stub's for a large block) when address is a
// live block of the manager, else null with the reason set as the error code. A guarded block whose
// guard word was overwritten is accepted with KILN_ERROR_BLOCK_CORRUPTED set.
BLOCKHDR *KMemCheckBlock(const void *address);

// The size last asked for of a block in use (the stub's header for a large block).
inline uint32_t KMemCurrentSize(BLOCKHDR *block) {
  // The owner may ask without the lock; a neighbour may change the "previous is free" bit of
  // this byte at the same moment (by one atomic change), which leaves these bits alone.
  uint8_t flags = __atomic_load_n(&block->flags, __ATOMIC_RELAXED);
  if (flags & KMEMF_LARGE) {
    KMEMOFS data;
    memcpy(&data, KMemUserOf(block), sizeof data);
    uint32_t requested;
    memcpy(&requested, PlatVmAddress(data - (KMEMOFS)sizeof(LARGEHDR)), sizeof requested);
    return requested;
  }
  return block->total - block->slack - 8u - ((flags & KMEMF_GUARDED) ? 2u : 0u);
}

// Count size bytes handed out, or given back, in KMEMSTATS.
void KMemCountTaken(uint32_t size);
void KMemCountGiven(uint32_t size);

// The fatal out-of-memory step: the report, then the end of the process with exit code 1.
[[noreturn]] void KMemFatalOutOfMemory(const char *tag, int32_t line);

// The check build's end: names the difference on the debugger output and traps.
[[noreturn]] void KMemCheckFailed(const char *what);

// Writes a block header: total, slack, flags and the heap's signature, and the guard word behind
// size user bytes when guarded.
void KMemWriteHeader(HEAPREC *heap, BLOCKHDR *block, uint32_t total, uint32_t slack,
                     uint8_t flags, uint32_t size);
