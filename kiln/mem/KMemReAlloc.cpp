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
    result = KMemHeapAlloc(lockState, heap, 0, size);
    uint32_t kept = old < size ? old : size;
    if (kept) memcpy(result, address, kept);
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
  HEAPREC *heap = KMemHeapOfBlock(block);
  KMEMLOCKSTATE lockState = (KMEMLOCKSTATE)heap->bucket;
  PlatLockEnter(&g_kmem.buckets[heap->bucket].lock);
  void *result = Resize(&lockState, heap, block, address, size, flags);
  if (lockState != -1) PlatLockLeave(&g_kmem.buckets[heap->bucket].lock);
  return result;
}
