// Large blocks: the data region behind a stub.
//
// With "Protect Memory" the data ends exactly where the committed pages end, and one more page of
// the reservation stays inaccessible, so the first byte written past the data faults at once.
// With only "Debug Memory" the data ends at most 3 bytes before the end of its last page. With
// neither, the data starts 16 bytes into its region.
//
// A large block that moves (it always does when it grows) takes its old region's pages where its
// data keeps its offset in the page, so that a growing log is not copied at every step.
//
// A released region's pages are kept (PlatVmReleaseKeeping) and a new region takes kept pages,
// moved to the address the rules give it: such pages hold what earlier blocks left there, so a
// new block reads as zero only where it asks for zeros.
#include <string.h>

#include "kiln/mem/KMemInternal.h"

void *KMemLargeAttach(HEAPREC *heap, BLOCKHDR *stub, uint32_t size, bool *reused,
                      const void *moveFrom, bool *moved) {
  *reused = false;
  if (moved) *moved = false;
  uint64_t page = PlatVmPageSize();
  uint64_t used = (uint64_t)size + sizeof(LARGEHDR);
  uint64_t gap = 0, reservation = used;
  if (g_kmem.protectMemory) {
    gap = (page - used % page) % page;
    reservation = used + gap + 4;
  } else if (g_kmem.debugMemory) {
    gap = (page - used % page) & (page - 4);
    reservation = used + gap;
  }
  KMEMOFS region = 0;
  if (!PlatVmReserve(reservation, &region)) return nullptr;
  uint32_t oldBytes = 0;
  // A growing block's pages move to the new region instead of being copied, when the data sits at
  // the same offset in its page in both (the header's place in the region decides it).
  KMEMOFS oldHeader = moveFrom ? KMemOffsetOf(moveFrom) - (KMEMOFS)sizeof(LARGEHDR) : 0;
  KMEMOFS oldRegion = oldHeader & ~(KMEMOFS)(page - 1);
  if (moveFrom && moved && oldHeader - oldRegion == gap) {
    uint32_t movedBytes = 0;
    if (!PlatVmCommitMoving(region, (uint32_t)(used + gap), oldRegion, &movedBytes)) {
      PlatVmRelease(region);
      return nullptr;
    }
    *moved = movedBytes != 0;
  } else if (!PlatVmCommitReusing(region, (uint32_t)(used + gap), &oldBytes)) {
    PlatVmRelease(region);
    return nullptr;
  }
  *reused = oldBytes != 0;
  // With "Protect Memory" the header may sit at any byte, so it is written as bytes.
  uint8_t *at = static_cast<uint8_t *>(PlatVmAddress(region + (KMEMOFS)gap));
  PlatUnpoison(at, sizeof(LARGEHDR) + size);
  LARGEHDR header;
  header.requested = size;
  header.stub = KMemOffsetOf(stub);
  header.units = (uint16_t)(((uint64_t)size + 0xFFFF) >> 16);
  header.slack = 0;
  header.flags = KMEMF_LARGE | KMEMF_DETACHED;
  header.signature = heap->signature;
  memcpy(at, &header, sizeof header);
  uint8_t *data = at + sizeof(LARGEHDR);
  KMEMOFS dataOffset = KMemOffsetOf(data);
  memcpy(KMemUserOf(stub), &dataOffset, sizeof dataOffset);
  return data;
}
