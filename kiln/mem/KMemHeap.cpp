// Heaps: creation, committing, placement of blocks, splitting, coalescing, freeing and the purge.
// Every function here runs under the lock of the heap's bucket, except the purge, which takes
// the locks itself, one at a time.
#include <string.h>

#include "kiln/err/KErr.h"
#include "kiln/mem/KMem.h"
#include "kiln/mem/KMemInternal.h"

namespace {

KMEMOFS RegionOf(const HEAPREC *heap) {
  return KMemOffsetOf(heap);
}

void PushFree(HEAPREC *heap, BLOCKHDR *block) {
  uint32_t list = KMemClassOf(block->total);
  block->word = heap->freeLists[list];
  heap->freeLists[list] = KMemOffsetOf(block);
}

// Marks a free block's bytes behind its header untouchable; the header stays readable, because
// the manager walks free blocks' headers.
void PoisonFreePayload(BLOCKHDR *block) {
  PlatPoison(KMemUserOf(block), block->total - sizeof(BLOCKHDR));
}

}  // namespace

void KMemWriteHeader(HEAPREC *heap, BLOCKHDR *block, uint32_t total, uint32_t slack,
                     uint8_t flags, uint32_t size) {
  uint32_t used = sizeof(BLOCKHDR) + size + ((flags & KMEMF_GUARDED) ? 2 : 0);
  if (flags & KMEMF_LARGE) used = sizeof(BLOCKHDR) + 4;
  PlatUnpoison(block, used);
  block->total = (uint16_t)total;
  block->slack = (uint8_t)slack;
  block->flags = flags;
  block->word = heap->signature;
  if (flags & KMEMF_GUARDED) {
    uint16_t guard = KMEM_GUARD;
    memcpy(KMemUserOf(block) + size, &guard, sizeof guard);
  }
  if (total > used) PlatPoison(reinterpret_cast<uint8_t *>(block) + used, total - used);
}

HEAPREC *KMemHeapCreate(const char *tag, int32_t line, uint32_t identity, uint32_t bucket,
                        uint32_t commitStep, uint32_t firstCommit, uint32_t reservation) {
  KMEMOFS region = 0;
  if (!PlatVmReserve(reservation, &region) || !PlatVmCommit(region, firstCommit)) {
    KMemFatalOutOfMemory(tag, line);
  }
  uint32_t tagLength = tag ? (uint32_t)strnlen(tag, KMEM_MAX_TAG) : 0;
  // Blocks start on multiples of 8 (a multiple of 4 would do for 32-bit records, but records
  // with 64-bit pointers need 8), and their totals are multiples of 8, so every small block's
  // user bytes are 8-aligned.
  KMEMOFS area = (region + 100 + tagLength + 7) & ~7u;
  PlatUnpoison(PlatVmAddress(region), area - region);
  PlatPoison(PlatVmAddress(area), region + firstCommit - area);

  HEAPREC *heap = KMemHeapAt(region);
  heap->identity = identity;
  heap->bucket = bucket;
  heap->signature = ((uint32_t)KMEM_MARKER << 16) | (region >> 16);
  heap->line = line;
  memcpy(heap->tag, tag ? tag : "", tagLength);
  heap->tag[tagLength] = '\0';
  heap->blockCount = 0;
  heap->firstBlock = area;
  heap->frontier = area;
  heap->fragmentCount = 0;
  for (uint32_t i = 0; i < KMEM_CLASSES; ++i) heap->freeLists[i] = 0;
  heap->commitStep = commitStep;
  heap->committed = firstCommit;
  heap->reserved = reservation;

  KMEMBUCKET &owner = g_kmem.buckets[bucket];
  heap->next = owner.heaps;
  owner.heaps = region;
  return heap;
}

int KMemHeapCommit(HEAPREC *heap, uint32_t end) {
  if (end <= heap->committed) return 1;
  if (end > heap->reserved) return 0;
  uint32_t step = heap->commitStep;
  uint32_t grow = ((end - heap->committed) + step - 1) & ~(step - 1);
  if (grow > heap->reserved - heap->committed) grow = heap->reserved - heap->committed;
  KMEMOFS start = RegionOf(heap) + heap->committed;
  if (!PlatVmCommit(start, grow)) return 0;
  PlatPoison(PlatVmAddress(start), grow);
  heap->committed += grow;
  return 1;
}

void KMemSplit(HEAPREC *heap, BLOCKHDR *block, uint32_t total, uint32_t slack) {
  uint32_t current = block->total;
  KMEMOFS start = KMemOffsetOf(block);
  if (start + current == heap->frontier) {
    // Whatever lies beyond goes back to the frontier, however small.
    heap->frontier = start + total;
    block->total = (uint16_t)total;
    block->slack = (uint8_t)slack;
    if (current > total) PlatPoison(PlatVmAddress(start + total), current - total);
  } else if (current - total >= 16) {
    BLOCKHDR *tail = KMemBlockAt(start + total);
    PlatUnpoison(tail, sizeof(BLOCKHDR));
    tail->total = (uint16_t)(current - total);
    tail->slack = 0;
    tail->flags = KMEMF_FREE;
    PushFree(heap, tail);
    PoisonFreePayload(tail);
    block->total = (uint16_t)total;
    block->slack = (uint8_t)slack;
  } else {
    // Too small a tail for a block of its own: it stays with the block as slack.
    block->total = (uint16_t)current;
    block->slack = (uint8_t)(slack + (current - total));
    // The next block's owner may read its flags at this moment without the lock (the block check):
    // one atomic change of the byte, so the owner sees its own bits whole.
    __atomic_fetch_and(&KMemBlockAt(start + current)->flags, (uint8_t)~KMEMF_PREV_FREE,
                       __ATOMIC_RELAXED);
  }
}

void KMemCoalesce(HEAPREC *heap) {
  KMEMOFS tails[KMEM_CLASSES] = {};
  for (uint32_t i = 0; i < KMEM_CLASSES; ++i) heap->freeLists[i] = 0;
  BLOCKHDR *run = nullptr;
  uint32_t runTotal = 0;
  auto close = [&]() {
    if (!run) return;
    run->total = (uint16_t)runTotal;
    run->word = 0;
    // Appending at the tails keeps every list in ascending address order.
    uint32_t list = KMemClassOf(runTotal);
    KMEMOFS at = KMemOffsetOf(run);
    if (tails[list]) KMemBlockAt(tails[list])->word = at;
    else heap->freeLists[list] = at;
    tails[list] = at;
    run = nullptr;
  };
  for (KMEMOFS at = heap->firstBlock; at < heap->frontier;) {
    BLOCKHDR *block = KMemBlockAt(at);
    uint32_t total = block->total;
    if (block->flags & KMEMF_FREE) {
      if (run && KMemOffsetOf(run) + runTotal == at && runTotal + total <= 0xFFFF) {
        runTotal += total;
        PlatPoison(block, sizeof(BLOCKHDR));
      } else {
        close();
        run = block;
        runTotal = total;
      }
    } else {
      close();
    }
    at += total;
  }
  close();
  heap->fragmentCount = 0;
}

namespace {

// Takes the best-fitting block for total out of heap's lists (see the placement rules in KMemHeapAlloc).
BLOCKHDR *TakeFromList(HEAPREC *heap, uint32_t total, bool *prevFree) {
  uint32_t wanted = KMemClassOf(total);
  if (heap->fragmentCount >= 4 && heap->freeLists[wanted] == 0) KMemCoalesce(heap);
  uint32_t list = wanted;
  while (list < KMEM_CLASSES && heap->freeLists[list] == 0) ++list;
  if (list == KMEM_CLASSES) return nullptr;

  // Best fit with an early stop: a block whose excess is below the threshold is taken at once,
  // and the threshold (16, then 4 more with each better find) keeps long lists from being walked.
  BLOCKHDR *best = nullptr;
  KMEMOFS *bestLink = nullptr;
  uint32_t bestExcess = 0x7FFFFFFF, threshold = 16;
  KMEMOFS *link = &heap->freeLists[list];
  while (*link) {
    BLOCKHDR *block = KMemBlockAt(*link);
    if (block->total >= total) {
      uint32_t excess = block->total - total;
      if (excess < bestExcess) {
        best = block;
        bestLink = link;
        bestExcess = excess;
        if (excess < threshold) break;
        threshold += 4;
      }
    }
    link = &block->word;
  }
  if (!best) return nullptr;

  *bestLink = best->word;
  *prevFree = (best->flags & KMEMF_PREV_FREE) != 0;
  KMEMOFS end = KMemOffsetOf(best) + best->total;
  bool nextFree = end != heap->frontier && (KMemBlockAt(end)->flags & KMEMF_FREE);
  if (heap->fragmentCount != 0 && (*prevFree || nextFree)) --heap->fragmentCount;
  return best;
}

// Carves total bytes at heap's frontier, moving on to a successor heap when this one is full.
BLOCKHDR *TakeFromFrontier(HEAPREC **heapInOut, uint32_t total) {
  HEAPREC *heap = *heapInOut;
  if (heap->frontier - RegionOf(heap) + total > heap->reserved) {
    uint32_t reservation = heap->reserved >= 0x10000000 ? heap->reserved : heap->reserved * 2;
    heap = KMemHeapCreate(heap->tag, heap->line, heap->identity, heap->bucket, reservation / 8,
                          reservation / 8, reservation);
    *heapInOut = heap;
  }
  if (!KMemHeapCommit(heap, heap->frontier - RegionOf(heap) + total)) return nullptr;
  BLOCKHDR *block = KMemBlockAt(heap->frontier);
  heap->frontier += total;
  PlatUnpoison(block, sizeof(BLOCKHDR));
  block->total = (uint16_t)total;
  return block;
}

[[noreturn]] void FailPlacement(KMEMLOCKSTATE *lockState, HEAPREC *heap) {
  if (*lockState >= 0) PlatLockLeave(&g_kmem.buckets[*lockState].lock);
  *lockState = -1;
  if (heap->tag[0]) KMemFatalOutOfMemory(heap->tag, heap->line);
  KMemFatalOutOfMemory("KMemHeapAlloc()", -1);
}

}  // namespace

void *KMemHeapAlloc(KMEMLOCKSTATE *lockState, HEAPREC *heap, uint32_t flags, uint32_t size) {
  if (size >= 0x80000000u) {
    if (*lockState >= 0) PlatLockLeave(&g_kmem.buckets[*lockState].lock);
    *lockState = -1;
    KMemFatalOutOfMemory(heap->tag, heap->line);
  }
  uint8_t extra = 0;
  if (flags & KMEM_NO_LEAK_REPORT) extra |= KMEMF_NO_LEAK;
  if (flags & KMEM_KEEP_AT_SHUTDOWN) extra |= KMEMF_KEEP;

  KMEMSHAPE shape = KMemShapeFor(size);
  bool prevFree = false;
  BLOCKHDR *block = TakeFromList(heap, shape.total, &prevFree);
  uint32_t slack = shape.slack;
  if (block) {
    KMemSplit(heap, block, shape.total, shape.slack);
    slack = block->slack;
  } else {
    block = TakeFromFrontier(&heap, shape.total);
    if (!block) FailPlacement(lockState, heap);
  }
  ++heap->blockCount;
  uint8_t blockFlags = (uint8_t)((prevFree ? KMEMF_PREV_FREE : 0) | extra |
                                 (shape.large ? KMEMF_LARGE : 0) | (shape.guarded ? KMEMF_GUARDED : 0));
  KMemWriteHeader(heap, block, block->total, slack, blockFlags, size);

  if (!shape.large) {
    if (flags & KMEM_ZERO_FILL) memset(KMemUserOf(block), 0, size);
    return KMemUserOf(block);
  }
  uint32_t none = 0;
  memcpy(KMemUserOf(block), &none, 4);
  void *data = KMemLargeAttach(heap, block, size);
  if (!data) {
    KMemFreeBlock(heap, block);
    FailPlacement(lockState, heap);
  }
  // A large block's region is freshly committed and so reads as zero already.
  return data;
}

void KMemFreeBlock(HEAPREC *heap, BLOCKHDR *block) {
  if (block->flags & KMEMF_LARGE) {
    KMEMOFS data;
    memcpy(&data, KMemUserOf(block), sizeof data);
    if (data) {
      uint32_t page = PlatVmPageSize();
      PlatVmRelease((data - (KMEMOFS)sizeof(LARGEHDR)) & ~(page - 1));
    }
  }
  --heap->blockCount;
  block->slack = 0;
  block->flags = (uint8_t)(KMEMF_FREE | (block->flags & KMEMF_PREV_FREE));
  KMEMOFS start = KMemOffsetOf(block);
  KMEMOFS end = start + block->total;
  if (end == heap->frontier) {
    // The last block simply gives its space back.
    heap->frontier = start;
    block->word = 0;
    PlatPoison(block, block->total);
  } else {
    BLOCKHDR *next = KMemBlockAt(end);
    __atomic_fetch_or(&next->flags, (uint8_t)KMEMF_PREV_FREE, __ATOMIC_RELAXED);  // see KMemSplit
    PushFree(heap, block);
    PoisonFreePayload(block);
    if ((block->flags & KMEMF_PREV_FREE) || (next->flags & KMEMF_FREE)) ++heap->fragmentCount;
  }
  if (heap->blockCount == 0) {
    heap->frontier = heap->firstBlock;
    for (uint32_t i = 0; i < KMEM_CLASSES; ++i) heap->freeLists[i] = 0;
    heap->fragmentCount = 0;
    PlatPoison(PlatVmAddress(heap->firstBlock), RegionOf(heap) + heap->committed - heap->firstBlock);
    __atomic_store_n(&g_kmem.buckets[heap->bucket].emptied, 1, __ATOMIC_RELAXED);
    __atomic_store_n(&g_kmem.lastEmptied, RegionOf(heap), __ATOMIC_RELAXED);
  }
}

void KMemHeapRelease(HEAPREC *heap) {
  KMEMOFS region = RegionOf(heap);
  PlatUnpoison(heap, heap->committed);
  PlatVmRelease(region);
}

void KMemPurge(void) {
  __atomic_store_n(&g_kmem.lastEmptied, 0, __ATOMIC_RELAXED);
  for (uint32_t b = 0; b < KMEM_BUCKETS; ++b) {
    KMEMBUCKET &bucket = g_kmem.buckets[b];
    if (!__atomic_load_n(&bucket.emptied, __ATOMIC_RELAXED)) continue;
    PlatLockEnter(&bucket.lock);
    __atomic_store_n(&bucket.emptied, 0, __ATOMIC_RELAXED);
    KMEMOFS *link = &bucket.heaps;
    while (*link) {
      HEAPREC *heap = KMemHeapAt(*link);
      if (heap->blockCount == 0) {
        *link = heap->next;
        KMemHeapRelease(heap);
      } else {
        link = &heap->next;
      }
    }
    PlatLockLeave(&bucket.lock);
  }
}
