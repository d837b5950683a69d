// Heaps: creation, committing, placement of blocks, splitting, coalescing, freeing and the purge,
// and the index that finds a placement in the last free list without walking it.
// Every function here runs under the lock of the heap's bucket, except the purge, which takes
// the locks itself, one at a time.
#include <string.h>

#include "kiln/err/KErr.h"
#include "kiln/mem/KMem.h"
#include "kiln/mem/KMemIndexInternal.h"
#include "kiln/mem/KMemInternal.h"
#include "platform/PlatDebug.h"

KMEMHEAPNOTE *g_kmemNotes = nullptr;

namespace {

KMEMOFS RegionOf(const HEAPREC *heap) {
  return KMemOffsetOf(heap);
}

void PushFree(HEAPREC *heap, BLOCKHDR *block) {
  uint32_t list = KMemClassOf(block->total);
  block->word = heap->freeLists[list];
  heap->freeLists[list] = KMemOffsetOf(block);
  KMemNoteOf(heap).walked = 0;
  if (list == KMEM_CLASSES - 1) KMemIndexPushed(heap, block);
}

// Marks a free block's bytes behind its header untouchable; the header stays readable, because
// the manager walks free blocks' headers.
void PoisonFreePayload(BLOCKHDR *block) {
  PlatPoison(KMemUserOf(block), block->total - sizeof(BLOCKHDR));
}

}  // namespace

void KMemCheckFailed(const char *what) {
  PlatDebugOutput(what);
  __builtin_trap();
}

namespace {

void SetLeaf(KMEMINDEX *index, uint32_t place, uint16_t total) {
  KMEMINDEXNODE *nodes = index->nodes;
  uint32_t node = index->capacity + place;
  nodes[node] = {total ? total : (uint16_t)0xFFFF, total};
  for (node >>= 1; node != 0; node >>= 1) {
    KMEMINDEXNODE left = nodes[2 * node], right = nodes[2 * node + 1];
    KMEMINDEXNODE both = {left.lowest < right.lowest ? left.lowest : right.lowest,
                          left.highest > right.highest ? left.highest : right.highest};
    // Above an unchanged node nothing changes either.
    if (nodes[node].lowest == both.lowest && nodes[node].highest == both.highest) break;
    nodes[node] = both;
  }
}

inline bool MayHold(const KMEMINDEXNODE &node, uint32_t low, uint32_t high) {
  return node.highest >= low && node.lowest < high;
}

// The first place under node whose total lies in [low, high).
uint32_t FirstUnder(const KMEMINDEX *index, uint32_t node, uint32_t low, uint32_t high) {
  if (!MayHold(index->nodes[node], low, high)) return KMEM_NO_PLACE;
  if (node >= index->capacity) return node - index->capacity;
  uint32_t found = FirstUnder(index, 2 * node, low, high);
  return found != KMEM_NO_PLACE ? found : FirstUnder(index, 2 * node + 1, low, high);
}

// The first place at or after from whose total lies in [low, high). Climbing from the leaf, the
// right siblings on the way cover the later places in order, nearest first, so the search costs
// about the logarithm of the distance to the place found.
uint32_t FindFirst(const KMEMINDEX *index, uint32_t from, uint32_t low, uint32_t high) {
  if (from >= index->capacity) return KMEM_NO_PLACE;
  uint32_t node = index->capacity + from;
  if (MayHold(index->nodes[node], low, high)) return from;
  for (; node > 1; node >>= 1) {
    if ((node & 1) == 0) {
      uint32_t found = FirstUnder(index, node + 1, low, high);
      if (found != KMEM_NO_PLACE) return found;
    }
  }
  return KMEM_NO_PLACE;
}

// Rebuilds heap's index from its list 8, in memory of its own. Returns 0 when the memory is refused.
int BuildIndex(HEAPREC *heap) {
  KMEMHEAPNOTE &note = KMemNoteOf(heap);
  uint32_t count = 0;
  for (KMEMOFS at = heap->freeLists[KMEM_CLASSES - 1]; at; at = KMemBlockAt(at)->word) ++count;
  // Room below the head for as many pushes as the list holds (and a few), before the next rebuild.
  uint32_t capacity = 64;
  while (capacity < 2 * count + 64) capacity *= 2;
  KMEMINDEX *index = note.index;
  if (index && (index->capacity < capacity || index->capacity > 8 * capacity)) {
    KMemIndexRelease(heap);
    index = nullptr;
  }
  if (!index) {
    uint64_t bytes = 64 + (uint64_t)capacity * (2 * sizeof(KMEMINDEXNODE) + 3 * sizeof(uint32_t));
    void *memory = PlatVmMapAside(bytes);
    if (!memory) return 0;
    index = static_cast<KMEMINDEX *>(memory);
    index->bytes = bytes;
    index->capacity = capacity;
    index->nodes = reinterpret_cast<KMEMINDEXNODE *>(static_cast<uint8_t *>(memory) + 64);
    index->block = reinterpret_cast<KMEMOFS *>(index->nodes + 2 * capacity);
    index->before = index->block + capacity;
    index->after = index->before + capacity;
    note.index = index;
  }
  capacity = index->capacity;
  for (uint32_t node = 0; node < 2 * capacity; ++node) index->nodes[node] = {0xFFFF, 0};
  index->head = capacity - count;
  index->first = count ? index->head : KMEM_NO_PLACE;
  uint32_t place = index->head;
  for (KMEMOFS at = heap->freeLists[KMEM_CLASSES - 1]; at; at = KMemBlockAt(at)->word, ++place) {
    index->block[place] = at;
    index->before[place] = place == index->head ? KMEM_NO_PLACE : place - 1;
    index->after[place] = place + 1 == capacity ? KMEM_NO_PLACE : place + 1;
    uint16_t total = KMemBlockAt(at)->total;
    index->nodes[capacity + place] = {total, total};
  }
  for (uint32_t node = capacity - 1; node != 0; --node) {
    KMEMINDEXNODE left = index->nodes[2 * node], right = index->nodes[2 * node + 1];
    index->nodes[node] = {left.lowest < right.lowest ? left.lowest : right.lowest,
                          left.highest > right.highest ? left.highest : right.highest};
  }
  index->valid = 1;
  return 1;
}

}  // namespace

void KMemIndexPushed(HEAPREC *heap, BLOCKHDR *block) {
  KMEMINDEX *index = KMemNoteOf(heap).index;
  if (!index || !index->valid) return;
  if (index->head == 0) {
    index->valid = 0;  // no room below the head: the next search rebuilds with more
    return;
  }
  uint32_t place = --index->head;
  index->block[place] = KMemOffsetOf(block);
  index->before[place] = KMEM_NO_PLACE;
  index->after[place] = index->first;
  if (index->first != KMEM_NO_PLACE) index->before[index->first] = place;
  index->first = place;
  SetLeaf(index, place, block->total);
}

int KMemIndexFind(HEAPREC *heap, uint32_t total, BLOCKHDR **best, KMEMOFS **link, uint32_t *place) {
  KMEMINDEX *index = KMemNoteOf(heap).index;
  if ((!index || !index->valid) && !BuildIndex(heap)) return 0;
  index = KMemNoteOf(heap).index;
  // The walk's successive bests, each the earliest block after the last with a smaller excess;
  // the threshold rule is the walk's own.
  uint32_t found = KMEM_NO_PLACE, from = index->head, high = 0x10000, threshold = 16;
  for (;;) {
    uint32_t next = FindFirst(index, from, total, high);
    if (next == KMEM_NO_PLACE) break;
    found = next;
    uint32_t blockTotal = index->nodes[index->capacity + next].highest;
    if (blockTotal - total < threshold) break;
    threshold += 4;
    high = blockTotal;
    from = next + 1;
  }
  *place = found;
  if (found == KMEM_NO_PLACE) {
    *best = nullptr;
    *link = nullptr;
    return 1;
  }
  *best = KMemBlockAt(index->block[found]);
  uint32_t before = index->before[found];
  *link = before == KMEM_NO_PLACE ? &heap->freeLists[KMEM_CLASSES - 1]
                                  : &KMemBlockAt(index->block[before])->word;
  return 1;
}

void KMemIndexTaken(HEAPREC *heap, uint32_t place) {
  KMEMINDEX *index = KMemNoteOf(heap).index;
  if (!index || !index->valid) return;
  uint32_t before = index->before[place], after = index->after[place];
  if (before != KMEM_NO_PLACE) index->after[before] = after;
  else index->first = after;
  if (after != KMEM_NO_PLACE) index->before[after] = before;
  SetLeaf(index, place, 0);
}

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

  KMemIndexRelease(heap);  // whatever a heap released before at this slot left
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
  KMemIndexForget(heap);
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
  KMemNoteOf(heap).walked = 1;
}

int KMemCoalesceWouldChange(HEAPREC *heap) {
  if (heap->fragmentCount != 0) return 1;
  // Unchanged means: no two neighbouring free blocks that the walk would merge, and every list
  // holding its class's free blocks in address order.
  KMEMOFS cursor[KMEM_CLASSES];
  for (uint32_t i = 0; i < KMEM_CLASSES; ++i) cursor[i] = heap->freeLists[i];
  KMEMOFS runStart = 0;
  uint32_t runTotal = 0;
  for (KMEMOFS at = heap->firstBlock; at < heap->frontier;) {
    BLOCKHDR *block = KMemBlockAt(at);
    uint32_t total = block->total;
    if (block->flags & KMEMF_FREE) {
      if (runStart && runStart + runTotal == at && runTotal + total <= 0xFFFF) return 1;
      uint32_t list = KMemClassOf(total);
      if (cursor[list] != at) return 1;
      cursor[list] = block->word;
      runStart = at;
      runTotal = total;
    } else {
      runStart = 0;
    }
    at += total;
  }
  for (uint32_t i = 0; i < KMEM_CLASSES; ++i) {
    if (cursor[i] != 0) return 1;
  }
  return 0;
}

namespace {

// The placement rule's walk of one list: best fit with an early stop. A block whose excess is
// below the threshold is taken at once, and the threshold (16, then 4 more with each better find)
// keeps long lists from being walked. Gives the block (or null) and what points at it.
BLOCKHDR *WalkList(HEAPREC *heap, uint32_t list, uint32_t total, KMEMOFS **bestLinkOut) {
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
  *bestLinkOut = bestLink;
  return best;
}

// Takes the best-fitting block for total out of heap's lists (see the placement rules in KMemHeapAlloc).
BLOCKHDR *TakeFromList(HEAPREC *heap, uint32_t total, bool *prevFree) {
  uint32_t wanted = KMemClassOf(total);
  if (heap->fragmentCount >= 4 && heap->freeLists[wanted] == 0) KMemCoalesce(heap);
  uint32_t list = wanted;
  while (list < KMEM_CLASSES && heap->freeLists[list] == 0) ++list;
  if (list == KMEM_CLASSES) return nullptr;

  BLOCKHDR *best = nullptr;
  KMEMOFS *bestLink = nullptr;
  uint32_t place = 0;
  bool indexed = list == KMEM_CLASSES - 1 && KMemIndexFind(heap, total, &best, &bestLink, &place);
  if (!indexed) best = WalkList(heap, list, total, &bestLink);
  if (KMEM_CHECK && indexed) {
    KMEMOFS *walkLink = nullptr;
    BLOCKHDR *walked = WalkList(heap, list, total, &walkLink);
    if (walked != best || (best && walkLink != bestLink)) {
      KMemCheckFailed("KMemHeapAlloc: the index and the walk of list 8 chose different blocks");
    }
    __atomic_fetch_add(&g_kmem.checksDone, 1, __ATOMIC_RELAXED);
  }
  if (!best) return nullptr;

  *bestLink = best->word;
  if (indexed) KMemIndexTaken(heap, place);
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
  bool reused = false;
  void *data = KMemLargeAttach(heap, block, size, &reused);
  if (!data) {
    KMemFreeBlock(heap, block);
    FailPlacement(lockState, heap);
  }
  // Fresh pages read as zero already; kept ones hold the last block's bytes.
  if (reused && (flags & KMEM_ZERO_FILL)) memset(data, 0, size);
  return data;
}

void KMemFreeBlock(HEAPREC *heap, BLOCKHDR *block) {
  if (block->flags & KMEMF_LARGE) {
    KMEMOFS data;
    memcpy(&data, KMemUserOf(block), sizeof data);
    if (data) {
      uint32_t page = PlatVmPageSize();
      PlatVmReleaseKeeping((data - (KMEMOFS)sizeof(LARGEHDR)) & ~(page - 1));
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
    KMemIndexForget(heap);
    PlatPoison(PlatVmAddress(heap->firstBlock), RegionOf(heap) + heap->committed - heap->firstBlock);
    __atomic_store_n(&g_kmem.buckets[heap->bucket].emptied, 1, __ATOMIC_RELAXED);
    __atomic_store_n(&g_kmem.lastEmptied, RegionOf(heap), __ATOMIC_RELAXED);
  }
}

void KMemHeapRelease(HEAPREC *heap) {
  KMEMOFS region = RegionOf(heap);
  KMemIndexRelease(heap);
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
