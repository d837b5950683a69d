// The heap walk behind CheckHeaps (compiled into the memory tests' program, not a test itself).
#include "KMemTestSupport.h"

#include <set>

// Takes each heap of each bucket through two passes. The first steps block by block from
// firstBlock to the frontier, counting used blocks and gathering free ones; the second follows the
// free lists, which must yield exactly the gathered set. The first mismatch ends the check, with
// the heap's tag in the returned text.
PLAT_NO_ASAN std::string CheckHeaps() {
  for (uint32_t b = 0; b < KMEM_BUCKETS; ++b) {
    for (KMEMOFS at = g_kmem.buckets[b].heaps; at; at = KMemHeapAt(at)->next) {
      HEAPREC *heap = KMemHeapAt(at);
      std::string name = std::string("heap ") + heap->tag + ": ";
      if (heap->bucket != b || (heap->identity & 0xFF) != b) return name + "wrong bucket";
      std::set<KMEMOFS> freeBlocks;
      uint32_t inUse = 0;
      bool previousFree = false;
      KMEMOFS cursor = heap->firstBlock;
      while (cursor < heap->frontier) {
        BLOCKHDR *block = KMemBlockAt(cursor);
        // A total of 0 would leave the cursor in place for good, so this has to come before the
        // step.
        if (block->total == 0 || block->total % 8) return name + "bad total";
        if ((block->flags & KMEMF_PREV_FREE) && !previousFree) return name + "stale 0x10 flag";
        if (block->flags & KMEMF_FREE) {
          freeBlocks.insert(cursor);
        } else {
          ++inUse;
          if ((block->word >> 16) != KMEM_MARKER || block->word != heap->signature) {
            return name + "bad signature";
          }
        }
        previousFree = (block->flags & KMEMF_FREE) != 0;
        cursor += block->total;
      }
      if (cursor != heap->frontier) return name + "blocks overrun the frontier";
      if (heap->frontier - at > heap->committed) return name + "frontier beyond the commit";
      if (inUse != heap->blockCount) return name + "block count";
      std::set<KMEMOFS> listed;
      for (uint32_t list = 0; list < KMEM_CLASSES; ++list) {
        for (KMEMOFS f = heap->freeLists[list]; f; f = KMemBlockAt(f)->word) {
          if (!freeBlocks.count(f)) return name + "a list holds a block that is not free";
          if (KMemClassOf(KMemBlockAt(f)->total) != list) return name + "block in the wrong list";
          // Stopping at a repeat also ends the walk of a list that loops back on itself.
          if (!listed.insert(f).second) return name + "block listed twice";
        }
      }
      if (listed != freeBlocks) return name + "a free block is in no list";
    }
  }
  return "";
}
