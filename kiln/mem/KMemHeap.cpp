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

// Sets the earliest place of the leaf at node (inverted, 0 for none) and brings the nodes above
// it up to date.
void SetLeaf(KMEMINDEX *index, uint32_t node, uint32_t inverted) {
  uint32_t *earliest = index->earliest;
  earliest[node] = inverted;
  for (node >>= 1; node != 0; node >>= 1) {
    uint32_t left = earliest[2 * node], right = earliest[2 * node + 1];
    uint32_t both = left > right ? left : right;
    // Above an unchanged node nothing changes either.
    if (earliest[node] == both) break;
    earliest[node] = both;
  }
}

// The earliest place of a block whose total lies in [low, high) (both multiples of 8), or
// KMEM_NO_PLACE. The nodes at both edges are read whether or not they count and masked when they
// do not: the edges' turns are as good as random, and a mispredicted branch costs more than a
// read (the tree has one node past its end for the right edge's read).
uint32_t EarliestIn(const KMEMINDEX *index, uint32_t low, uint32_t high) {
  const uint32_t *earliest = index->earliest;
  uint32_t left = KMEM_INDEX_TOTALS + low / 8, right = KMEM_INDEX_TOTALS + high / 8, best = 0;
  for (; left < right; left >>= 1, right >>= 1) {
    uint32_t leftOdd = left & 1, rightOdd = right & 1;
    uint32_t a = earliest[left] & (0u - leftOdd);
    right -= rightOdd;
    uint32_t b = earliest[right] & (0u - rightOdd);
    left += leftOdd;
    uint32_t both = a > b ? a : b;
    best = both > best ? both : best;
  }
  return best ? ~best : KMEM_NO_PLACE;
}

// Empties the tree, visiting only the nodes that hold a place (fresh pages stay untouched).
void ClearTree(KMEMINDEX *index) {
  uint32_t *earliest = index->earliest;
  uint32_t pending[64], count = 0;
  if (earliest[1]) pending[count++] = 1;
  while (count) {
    uint32_t node = pending[--count];
    earliest[node] = 0;
    if (node >= KMEM_INDEX_TOTALS) continue;
    // Depth-first, so that at most one sibling per level waits.
    if (earliest[2 * node + 1]) pending[count++] = 2 * node + 1;
    if (earliest[2 * node]) pending[count++] = 2 * node;
  }
}

// The record, then its arrays: the tree (1-based, with one node past its end that EarliestIn may
// read, rounded up to keep the arrays behind it aligned), then the places' arrays.
constexpr uint32_t kIndexRecord = (sizeof(KMEMINDEX) + 63) & ~63u;
constexpr uint32_t kTreeNodes = 2 * KMEM_INDEX_TOTALS + 16;

// Maps an index of capacity places, empty. Returns null when the memory is refused.
KMEMINDEX *MapIndex(uint32_t capacity) {
  uint64_t bytes = kIndexRecord + kTreeNodes * sizeof(uint32_t) +
                   (uint64_t)capacity * (4 * sizeof(uint32_t) + sizeof(uint16_t));
  void *memory = PlatVmMapAside(bytes);
  if (!memory) return nullptr;
  KMEMINDEX *index = static_cast<KMEMINDEX *>(memory);
  index->bytes = bytes;
  index->capacity = capacity;
  index->earliest = reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(memory) + kIndexRecord);
  index->block = index->earliest + kTreeNodes;
  index->before = index->block + capacity;
  index->after = index->before + capacity;
  index->sameTotal = index->after + capacity;
  index->total = reinterpret_cast<uint16_t *>(index->sameTotal + capacity);
  return index;
}

// Rebuilds heap's index, its places renumbered to end at the last one, with room below the head
// for as many pushes as the list holds (and a few) before the next rebuild. A valid index (out of
// room) renumbers its own places, which keep the list's order; a stale one is read again from the
// list. Returns 0 when the memory is refused.
int BuildIndex(HEAPREC *heap) {
  KMEMHEAPNOTE &note = KMemNoteOf(heap);
  KMEMINDEX *old = note.index;
  bool follow = old && old->valid;
  uint32_t count = 0;
  if (follow) {
    count = old->count;
  } else {
    for (KMEMOFS at = heap->freeLists[KMEM_CLASSES - 1]; at; at = KMemBlockAt(at)->word) ++count;
  }
  uint32_t capacity = 64;
  while (capacity < 2 * count + 64) capacity *= 2;
  KMEMINDEX *index = old;
  if (!old || old->capacity < capacity || old->capacity > 8 * capacity) {
    index = MapIndex(capacity);
    if (!index) return 0;
  } else {
    capacity = old->capacity;
    ClearTree(index);
  }
  uint32_t head = capacity - count;
  if (follow) {
    // Live places, the latest first, moved up to end at the last place: a place only ever moves
    // up, so in the same memory nothing is overwritten before it is read.
    uint32_t to = capacity;
    for (uint32_t from = old->capacity; from-- > old->head && to > head;) {
      if (!old->block[from]) continue;
      --to;
      index->block[to] = old->block[from];
      index->total[to] = old->total[from];
    }
  } else {
    uint32_t place = head;
    for (KMEMOFS at = heap->freeLists[KMEM_CLASSES - 1]; at; at = KMemBlockAt(at)->word, ++place) {
      index->block[place] = at;
      index->total[place] = KMemBlockAt(at)->total;
    }
  }
  if (index != old) {
    if (old) PlatVmUnmapAside(old, old->bytes);
    note.index = index;
  }
  index->head = head;
  index->count = count;
  index->first = count ? head : KMEM_NO_PLACE;
  // From the last place to the first, each block becomes the earliest of its total, the leaves
  // alone for now.
  uint32_t *earliest = index->earliest;
  for (uint32_t place = capacity; place-- > head;) {
    index->before[place] = place == head ? KMEM_NO_PLACE : place - 1;
    index->after[place] = place + 1 == capacity ? KMEM_NO_PLACE : place + 1;
    uint32_t &leaf = earliest[KMEM_INDEX_TOTALS + index->total[place] / 8];
    index->sameTotal[place] = leaf ? ~leaf : KMEM_NO_PLACE;
    leaf = ~place;
  }
  // Then the nodes above, the earliest places first: a later one stops where an earlier one
  // passed, since everything above holds an earlier place already.
  for (uint32_t place = head; place < capacity; ++place) {
    uint32_t node = KMEM_INDEX_TOTALS + index->total[place] / 8;
    if (earliest[node] != ~place) continue;
    for (node >>= 1; node != 0 && earliest[node] < ~place; node >>= 1) earliest[node] = ~place;
  }
  index->valid = 1;
  return 1;
}

}  // namespace

void KMemIndexPushed(HEAPREC *heap, BLOCKHDR *block) {
  KMEMINDEX *index = KMemNoteOf(heap).index;
  if (!index || !index->valid) return;
  // No room below the head: the places are renumbered, with more.
  if (index->head == 0 && !BuildIndex(heap)) {
    KMemIndexForget(heap);
    return;
  }
  index = KMemNoteOf(heap).index;
  uint32_t place = --index->head;
  ++index->count;
  index->block[place] = KMemOffsetOf(block);
  index->before[place] = KMEM_NO_PLACE;
  index->after[place] = index->first;
  index->total[place] = block->total;
  if (index->first != KMEM_NO_PLACE) index->before[index->first] = place;
  index->first = place;
  // The new head is earlier than every place in use: it is the earliest under every node above.
  uint32_t *earliest = index->earliest;
  uint32_t node = KMEM_INDEX_TOTALS + block->total / 8;
  index->sameTotal[place] = earliest[node] ? ~earliest[node] : KMEM_NO_PLACE;
  for (; node != 0; node >>= 1) earliest[node] = ~place;
}

int KMemIndexFind(HEAPREC *heap, uint32_t total, BLOCKHDR **best, KMEMOFS **link, uint32_t *place) {
  KMEMINDEX *index = KMemNoteOf(heap).index;
  if ((!index || !index->valid) && !BuildIndex(heap)) return 0;
  index = KMemNoteOf(heap).index;
  // The walk's successive bests, each the earliest block whose total lies between the wanted
  // total and the last best's; the threshold rule is the walk's own. The first is often the
  // list's head, which needs no search.
  uint32_t found = KMEM_NO_PLACE, low = (total + 7) & ~7u, high = 0x10000, threshold = 16;
  uint32_t head = index->first;
  bool headFits = head != KMEM_NO_PLACE && index->total[head] >= total;
  while (low < high) {
    uint32_t next = headFits ? head : EarliestIn(index, low, high);
    headFits = false;
    if (next == KMEM_NO_PLACE) break;
    found = next;
    uint32_t blockTotal = index->total[next];
    if (blockTotal - total < threshold) break;
    threshold += 4;
    high = blockTotal;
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
  index->block[place] = 0;
  --index->count;
  uint32_t node = KMEM_INDEX_TOTALS + index->total[place] / 8;
  if (index->earliest[node] == ~place) {
    uint32_t next = index->sameTotal[place];
    SetLeaf(index, node, next == KMEM_NO_PLACE ? 0 : ~next);
    return;
  }
  // Not the earliest of its total (the placement never takes such a block): out of the chain.
  if (index->earliest[node] == 0) return;
  for (uint32_t at = ~index->earliest[node]; index->sameTotal[at] != KMEM_NO_PLACE;
       at = index->sameTotal[at]) {
    if (index->sameTotal[at] == place) {
      index->sameTotal[at] = index->sameTotal[place];
      break;
    }
  }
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

void *KMemHeapAlloc(KMEMLOCKSTATE *lockState, HEAPREC *heap, uint32_t flags, uint32_t size,
                    const void *moveFrom, bool *moved) {
  if (moved) *moved = false;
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
  void *data = KMemLargeAttach(heap, block, size, &reused, moveFrom, moved);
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
