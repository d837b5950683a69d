// What the memory manager's tests share: a registry of their own with the two switches set, and
// a look inside heaps.
#pragma once
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "TempRegistry.h"
#include "kiln/mem/KMem.h"
#include "kiln/mem/KMemInternal.h"
#include "kiln/util/KReg.h"

// Starts the manager afresh over a registry of the test's own, with the switches as given.
class KMemFixture : public ::testing::Test {
 protected:
  void UseSwitches(uint32_t debugMemory, uint32_t protectMemory) {
    ASSERT_TRUE(KRegSetNumber("Internal", "Debug Memory", 0, debugMemory));
    ASSERT_TRUE(KRegSetNumber("Internal", "Protect Memory", 0, protectMemory));
    KMemShutdown();
    KMemFree(KMemAlloc(1, "KMemTestStart", 1, 0), "KMemTestStart", 2, 0);  // initialises
    ASSERT_EQ(g_kmem.debugMemory, debugMemory ? 1u : 0u);
    ASSERT_EQ(g_kmem.protectMemory, protectMemory ? 1u : 0u);
  }
  void SetUp() override { UseSwitches(0, 0); }
  void TearDown() override { KMemShutdown(); }

 private:
  TempRegistry registry_;
};

inline BLOCKHDR *HeaderOf(void *address) {
  return reinterpret_cast<BLOCKHDR *>(static_cast<uint8_t *>(address) - 8);
}

// The flags byte in front of any block's data; a large block's data may sit at any byte.
inline uint8_t FlagsOf(void *address) {
  return __atomic_load_n(&static_cast<uint8_t *>(address)[-5], __ATOMIC_RELAXED);  // as the block check reads it
}

// The header of a block in its heap: its own, or its stub's for a large block.
inline BLOCKHDR *BlockOf(void *address) {
  if (!(FlagsOf(address) & KMEMF_DETACHED)) return HeaderOf(address);
  KMEMOFS stub;
  memcpy(&stub, static_cast<uint8_t *>(address) - 12, 4);
  return KMemBlockAt(stub);
}

// The heap that holds a block.
inline HEAPREC *HeapOf(void *address) {
  return KMemHeapOfBlock(BlockOf(address));
}

// True when heap is in its bucket's list.
inline bool HeapListed(const HEAPREC *heap, uint32_t bucket) {
  for (KMEMOFS at = g_kmem.buckets[bucket].heaps; at; at = KMemHeapAt(at)->next) {
    if (KMemHeapAt(at) == heap) return true;
  }
  return false;
}

// Checks the structure of every heap of every bucket; returns the first fault found, or "".
// Blocks tile each heap's area up to the frontier; every free block below the frontier is in
// exactly one list, the one of its class, and the lists hold nothing else; a block flagged as
// following a free block does follow one; the block counts match the blocks in use.
std::string CheckHeaps();
