// Reallocation: in place where the heap allows it, else by moving within the block's own heap.
#include <string.h>

#include "kiln/mem/KMem.h"
#include "kiln/mem/KMemIndexInternal.h"
#include "kiln/mem/KMemInternal.h"

namespace {

// The shape a small block of n bytes has, whatever size the large threshold would pick.
KMEMSHAPE SmallShapeFor(uint32_t n) {
  KMEMSHAPE shape;
  shape.large = false;
  shape.guarded = g_kmem.debugMemory != 0;
  uint32_t used = n + 8 + (shape.guarded ? 2 : 0);
  shape.total = (used + 7) & ~7u;
  shape.slack = shape.total - used;
  return shape;
}

// A small block resized within its own total: only its slack and its guard word change, bytes
// that nobody but the block's owner reads (a neighbour's free changes the flags byte, a
// coalescing walk reads the total), so this needs no lock. Returns false, changing nothing, for
// every other case: a block that must split, grow into its neighbours or move, or whose guard
// would change with the switches.
bool ResizeWithinSlack(BLOCKHDR *block, uint32_t old, uint32_t size) {
  uint8_t flags = __atomic_load_n(&block->flags, __ATOMIC_RELAXED);
  if ((flags & KMEMF_LARGE) || g_kmem.protectMemory || size > KMEM_LARGE_THRESHOLD) return false;
  bool guarded = g_kmem.debugMemory != 0;
  if (((flags & KMEMF_GUARDED) != 0) != guarded) return false;
  KMEMSHAPE shape = SmallShapeFor(size);
  uint32_t current = block->total;
  // A shrink to a smaller total gives the rest back to the heap, under the lock.
  if (size > old ? shape.total > current : shape.total != current) return false;
  uint32_t used = sizeof(BLOCKHDR) + size + (guarded ? 2 : 0);
  PlatUnpoison(block, used);
  block->slack = (uint8_t)(current - used);
  if (guarded) {
    uint16_t guard = KMEM_GUARD;
    memcpy(KMemUserOf(block) + size, &guard, sizeof guard);
  }
  if (current > used) PlatPoison(reinterpret_cast<uint8_t *>(block) + used, current - used);
  return true;
}

void RewriteHeader(HEAPREC *heap, BLOCKHDR *block, uint32_t size) {
  uint8_t flags = (uint8_t)(block->flags & ~KMEMF_GUARDED);
  if (g_kmem.debugMemory) flags |= KMEMF_GUARDED;
  KMemWriteHeader(heap, block, block->total, block->slack, flags, size);
}

bool GrowInPlace(HEAPREC *heap, BLOCKHDR *block, uint32_t size) {
  KMEMSHAPE shape = SmallShapeFor(size);
  if (size > KMEM_LARGE_THRESHOLD || g_kmem.protectMemory || shape.total > 0xFFFF) return false;
  uint32_t current = block->total;
  if (shape.total <= current) {
    // The block's own slack has room.
    block->slack = (uint8_t)(shape.slack + (current - shape.total));
    RewriteHeader(heap, block, size);
    return true;
  }
  uint32_t need = shape.total - current, sum = 0;
  KMEMOFS start = KMemOffsetOf(block), at = start + current;
  bool metFrontier = false;
  while (sum < need) {
    if (at == heap->frontier) {
      metFrontier = true;
      break;
    }
    BLOCKHDR *next = KMemBlockAt(at);
    if (!(next->flags & KMEMF_FREE)) return false;
    sum += next->total;
    at += next->total;
  }
  uint32_t gain = sum > need ? sum : need;
  if (current + gain > 0xFFFF) return false;
  if (metFrontier) {
    // A full heap gets no successor here: the block then moves.
    if (!KMemHeapCommit(heap, start + shape.total - KMemOffsetOf(heap))) return false;
    heap->frontier = start + shape.total;
  }
  block->total = (uint16_t)(current + gain);
  KMemSplit(heap, block, shape.total, shape.slack);
  // The absorbed free blocks are still in their lists; a walk of the heap rebuilds the lists.
  // Growth into the frontier alone, with nothing pushed since the last walk, would have the walk
  // rebuild the very lists it made: it is skipped.
  if (sum != 0 || !KMemNoteOf(heap).walked) {
    KMemCoalesce(heap);
  } else if (KMEM_CHECK) {
    if (KMemCoalesceWouldChange(heap)) KMemCheckFailed("KMemReAlloc: a skipped coalescing walk would have changed the heap");
    __atomic_fetch_add(&g_kmem.checksDone, 1, __ATOMIC_RELAXED);
  }
  RewriteHeader(heap, block, size);
  return true;
}

void *Resize(KMEMLOCKSTATE *lockState, HEAPREC *heap, BLOCKHDR *block, void *address,
             uint32_t size, uint32_t flags) {
  uint32_t old = KMemCurrentSize(block);
  bool large = (block->flags & KMEMF_LARGE) != 0;
  void *result = nullptr;
  if (!large && size < old) {
    KMEMSHAPE shape = SmallShapeFor(size);
    KMemSplit(heap, block, shape.total, shape.slack);
    RewriteHeader(heap, block, size);
    return address;
  }
  // A request for the size a small block already has leaves it as it is.
  if (!large && size == old) return address;
  if (!large && GrowInPlace(heap, block, size)) {
    result = address;
  } else {
    if (flags & KMEM_NO_MOVE) return nullptr;
    bool moved = false;
    result = KMemHeapAlloc(lockState, heap, 0, size, large ? address : nullptr, &moved);
    uint32_t kept = old < size ? old : size;
    if (kept && !moved) memcpy(result, address, kept);
    KMemFreeBlock(heap, block);
  }
  if (size > old && (flags & KMEM_ZERO_FILL)) memset(static_cast<uint8_t *>(result) + old, 0, size - old);
  return result;
}

}  // namespace

void *KMemReAlloc(void *address, uint32_t size, const char *tag, int32_t line, uint32_t flags) {
  KMemEnsureInit();
  if (!address) return KMemAlloc(size, tag, line, flags);
  BLOCKHDR *block = KMemCheckBlock(address);
  if (!block) return KMemAlloc(size, tag, line, flags);
  uint32_t old = KMemCurrentSize(block);
  if (ResizeWithinSlack(block, old, size)) {
    KMemCountGiven(old);
    KMemCountTaken(size);
    if (size > old && (flags & KMEM_ZERO_FILL)) {
      memset(static_cast<uint8_t *>(address) + old, 0, size - old);
    }
    return address;
  }
  HEAPREC *heap = KMemHeapOfBlock(block);
  KMEMLOCKSTATE lockState = (KMEMLOCKSTATE)heap->bucket;
  PlatLockEnter(&g_kmem.buckets[heap->bucket].lock);
  void *result = Resize(&lockState, heap, block, address, size, flags);
  if (lockState != -1) PlatLockLeave(&g_kmem.buckets[heap->bucket].lock);
  if (result) {
    KMemCountGiven(old);
    KMemCountTaken(size);
  }
  return result;
}
