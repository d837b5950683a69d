// Shutdown: every block still allocated is freed and noted, every heap given back.
#include "kiln/err/KErr.h"
#include "kiln/mem/KMem.h"
#include "kiln/mem/KMemInternal.h"
#include "kiln/util/KStr.h"
#include "platform/PlatDebug.h"

namespace {

// With "Debug Memory" on, a leak is named on the debugger output so that it can be found.
void NameLeak(const HEAPREC *heap, BLOCKHDR *block) {
  char line[400];
  KStrFormat(line, sizeof line, "Memory leak: %s(%d): %u bytes", heap->tag, heap->line,
             KMemCurrentSize(block));
  PlatDebugOutput(line);
}

// Frees the blocks of heap that are neither free nor kept; true when a kept block remains.
bool FreeLeaks(HEAPREC *heap) {
  bool kept = false;
  for (KMEMOFS at = heap->firstBlock; at < heap->frontier;) {
    BLOCKHDR *block = KMemBlockAt(at);
    at += block->total;  // before the block is handled: freeing may change it
    if (block->flags & KMEMF_FREE) continue;
    if (block->flags & KMEMF_KEEP) {
      kept = true;
      continue;
    }
    if (!(block->flags & KMEMF_NO_LEAK)) {
      KErrSetCode(KILN_ERROR_MEMORY_LEAK);
      if (g_kmem.debugMemory) NameLeak(heap, block);
    }
    KMemCountGiven(KMemCurrentSize(block));
    KMemFreeBlock(heap, block);
  }
  return kept;
}

}  // namespace

int KMemShutdown(void) {
  if (PlatAtomicLoad(&g_kmem.initState) != 2) return 1;
  PlatAtomicStore(&g_kmem.initState, 0);
  for (KMEMBUCKET &bucket : g_kmem.buckets) {
    PlatLockEnter(&bucket.lock);
    bucket.emptied = 0;
    KMEMOFS *link = &bucket.heaps;
    while (*link) {
      HEAPREC *heap = KMemHeapAt(*link);
      if (heap->blockCount != 0 && FreeLeaks(heap)) {
        link = &heap->next;
        continue;
      }
      *link = heap->next;
      KMemHeapRelease(heap);
    }
    PlatLockLeave(&bucket.lock);
    PlatLockDelete(&bucket.lock);
  }
  __atomic_store_n(&g_kmem.lastEmptied, 0, __ATOMIC_RELAXED);
  PlatVmDropKept();  // the pages of released large blocks go back to the system too
  return 1;
}
