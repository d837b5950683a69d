// The manager's state, its start-up, allocation, freeing and the block check.
#include <string.h>

#include "kiln/err/KErr.h"
#include "kiln/mem/KMem.h"
#include "kiln/mem/KMemIndexInternal.h"
#include "kiln/mem/KMemInternal.h"
#include "kiln/util/KReg.h"
#include "platform/PlatError.h"
#include "platform/PlatProcess.h"

KMEMSTATE g_kmem = {};

namespace {

uint32_t ReadSwitch(const char *name) {
  uint32_t value = 0;
  if (!KRegGetNumber("Internal", name, 0, &value)) return 0;
  return value != 0;
}

template <typename T>
T LoadBytes(const void *address) {
  T value;
  memcpy(&value, address, sizeof value);
  return value;
}

}  // namespace

void KMemInitSlow(void) {
  int32_t expected = 0;
  if (__atomic_compare_exchange_n(&g_kmem.initState, &expected, 1, false, __ATOMIC_ACQ_REL,
                                  __ATOMIC_ACQUIRE)) {
    g_kmem.debugMemory = ReadSwitch("Debug Memory");
    g_kmem.protectMemory = ReadSwitch("Protect Memory");
    // The notes outlive a shutdown: heaps kept at shutdown keep theirs.
    if (!g_kmemNotes) {
      g_kmemNotes = static_cast<KMEMHEAPNOTE *>(
          PlatVmMapAside((PLAT_VM_WINDOW_SIZE / PLAT_VM_GRANULARITY) * sizeof(KMEMHEAPNOTE)));
      if (!g_kmemNotes) KMemFatalOutOfMemory("KMemInitSlow()", -1);
    }
    for (KMEMBUCKET &bucket : g_kmem.buckets) PlatLockInit(&bucket.lock);
    PlatAtomicStore(&g_kmem.initState, 2);
    return;
  }
  // Another thread is initialising: wait until it is done.
  while (PlatAtomicLoad(&g_kmem.initState) != 2) PlatThreadYield();
}

void KMemFatalOutOfMemory(const char *tag, int32_t line) {
  KErrShowFatal(ERROR_NOT_ENOUGH_MEMORY, tag, line, nullptr, 0, 1);
  PlatProcessExit(1);
}

// The block check reads the bytes in front of any address it is given, which may lie in the
// poisoned bytes of a free block or of the frontier; it vouches for the reads itself instead.
PLAT_NO_ASAN BLOCKHDR *KMemCheckBlock(const void *address) {
  if (!address) {
    KErrSetCode(KILN_ERROR_FREE_NULL);
    return nullptr;
  }
  // Only the window holds blocks, and only committed bytes can be read: anything else is no
  // block of ours, whatever it holds.
  const uint8_t *user = static_cast<const uint8_t *>(address);
  if (!PlatVmReadableBefore(user, 8) || LoadBytes<uint16_t>(user - 2) != KMEM_MARKER) {
    KErrSetCode(KILN_ERROR_INVALID_BLOCK);
    return nullptr;
  }
  // Without the lock: a neighbour's free or split may change this byte's "previous is free" bit
  // under its bucket lock at the same moment, by one atomic change.
  uint8_t flags = __atomic_load_n(&user[-5], __ATOMIC_RELAXED);
  if (flags & KMEMF_FREE) {
    KErrSetCode(KILN_ERROR_BLOCK_NOT_ALLOCATED);
    return nullptr;
  }
  if (flags & KMEMF_DETACHED) {
    // A large block's data: its stub must be a live large block that points back here.
    if (!PlatVmReadableBefore(user, sizeof(LARGEHDR))) {
      KErrSetCode(KILN_ERROR_INVALID_BLOCK);
      return nullptr;
    }
    KMEMOFS stubOffset = LoadBytes<KMEMOFS>(user - 12);
    const uint8_t *stubUser = static_cast<const uint8_t *>(PlatVmAddress(stubOffset)) + 8;
    if (!PlatVmReadableBefore(stubUser, 8) || !PlatVmReadableBefore(stubUser + 4, 12) ||
        LoadBytes<uint16_t>(stubUser - 2) != KMEM_MARKER ||
        (__atomic_load_n(&stubUser[-5], __ATOMIC_RELAXED) & (KMEMF_LARGE | KMEMF_FREE)) !=
            KMEMF_LARGE ||
        LoadBytes<KMEMOFS>(stubUser) != KMemOffsetOf(user)) {
      KErrSetCode(KILN_ERROR_INVALID_BLOCK);
      return nullptr;
    }
    return KMemBlockAt(stubOffset);
  }
  BLOCKHDR *block = reinterpret_cast<BLOCKHDR *>(const_cast<uint8_t *>(user) - 8);
  if (flags & KMEMF_GUARDED) {
    uint32_t behind = (uint32_t)block->total - block->slack - 10;
    if (!PlatVmReadableBefore(user + behind + 2, 8 + behind + 2) ||
        LoadBytes<uint16_t>(user + behind) != KMEM_GUARD) {
      // Reported, but the block is still accepted and freed.
      KErrSetCode(KILN_ERROR_BLOCK_CORRUPTED);
    }
  }
  return block;
}

void KMemCountTaken(uint32_t size) {
  uint64_t now = __atomic_add_fetch(&g_kmem.statInUse, size, __ATOMIC_RELAXED);
  uint64_t peak = __atomic_load_n(&g_kmem.statPeak, __ATOMIC_RELAXED);
  while (now > peak &&
         !__atomic_compare_exchange_n(&g_kmem.statPeak, &peak, now, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
  }
  uint32_t largest = __atomic_load_n(&g_kmem.statLargest, __ATOMIC_RELAXED);
  while (size > largest && !__atomic_compare_exchange_n(&g_kmem.statLargest, &largest, size, true,
                                                        __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
  }
}

void KMemCountGiven(uint32_t size) {
  __atomic_sub_fetch(&g_kmem.statInUse, size, __ATOMIC_RELAXED);
}

void KMemGetStats(KMEMSTATS *stats) {
  stats->inUse = __atomic_load_n(&g_kmem.statInUse, __ATOMIC_RELAXED);
  stats->peak = __atomic_load_n(&g_kmem.statPeak, __ATOMIC_RELAXED);
  stats->largest = __atomic_load_n(&g_kmem.statLargest, __ATOMIC_RELAXED);
}

void KMemResetPeak(void) {
  __atomic_store_n(&g_kmem.statPeak, __atomic_load_n(&g_kmem.statInUse, __ATOMIC_RELAXED), __ATOMIC_RELAXED);
  __atomic_store_n(&g_kmem.statLargest, 0, __ATOMIC_RELAXED);
}

void *KMemAlloc(uint32_t size, const char *tag, int32_t line, uint32_t flags) {
  KMemEnsureInit();
  uint32_t identity = KMemCachedIdentity(tag, line);
  uint32_t bucketNumber = identity & 0xFF;
  KMEMBUCKET &bucket = g_kmem.buckets[bucketNumber];
  PlatLockEnter(&bucket.lock);
  HEAPREC *heap = nullptr;
  for (KMEMOFS at = bucket.heaps; at && !heap; at = KMemHeapAt(at)->next) {
    if (KMemHeapAt(at)->identity == identity) heap = KMemHeapAt(at);
  }
  if (!heap) heap = KMemHeapCreate(tag, line, identity, bucketNumber, 4096, 4096, 65536);
  KMEMLOCKSTATE lockState = (KMEMLOCKSTATE)bucketNumber;
  void *address = KMemHeapAlloc(&lockState, heap, flags, size, nullptr, nullptr);
  if (lockState != -1) PlatLockLeave(&bucket.lock);
  KMemCountTaken(size);
  KMEMOFS emptied = __atomic_load_n(&g_kmem.lastEmptied, __ATOMIC_RELAXED);
  if (emptied && emptied != KMemOffsetOf(heap)) KMemPurge();
  return address;
}

int KMemFree(void *address, const char *, int32_t, uint32_t) {
  KMemEnsureInit();
  BLOCKHDR *block = KMemCheckBlock(address);
  if (!block) return 0;
  HEAPREC *heap = KMemHeapOfBlock(block);
  KMEMBUCKET &bucket = g_kmem.buckets[heap->bucket];
  PlatLockEnter(&bucket.lock);
  KMemCountGiven(KMemCurrentSize(block));
  KMemFreeBlock(heap, block);
  PlatLockLeave(&bucket.lock);
  return 1;
}
