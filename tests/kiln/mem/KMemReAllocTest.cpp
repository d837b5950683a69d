// Reallocation: in place, moving within the heap, the no-move flag and zero-filling.
#include "KMemTestSupport.h"

#include <string.h>

#include "kiln/err/KErr.h"

namespace {

using KMemReAllocation = KMemFixture;

// Each byte depends only on the seed and its index, so after a resize Holds can check just the
// part that both sizes share.
void Fill(void *block, uint32_t size, uint8_t seed) {
  for (uint32_t i = 0; i < size; ++i) static_cast<uint8_t *>(block)[i] = (uint8_t)(seed + i * 7);
}

bool Holds(const void *block, uint32_t size, uint8_t seed) {
  for (uint32_t i = 0; i < size; ++i) {
    if (static_cast<const uint8_t *>(block)[i] != (uint8_t)(seed + i * 7)) return false;
  }
  return true;
}

}  // namespace

TEST_F(KMemReAllocation, NullIsAnAllocationEvenWithNoMove) {
  void *a = KMemReAlloc(nullptr, 100, "KRe", 1, 0);
  void *b = KMemReAlloc(nullptr, 100, "KRe", 1, KMEM_NO_MOVE);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // The same tag and line make one origin, so the no-move call must land in the same heap as the
  // plain one.
  EXPECT_EQ(HeapOf(a), HeapOf(b));
  EXPECT_EQ(KMemCurrentSize(HeaderOf(b)), 100u);
  KMemFree(a, "KRe", 2, 0);
  KMemFree(b, "KRe", 2, 0);
}

TEST_F(KMemReAllocation, ShrinkingSmallBlocksStaysInPlace) {
  for (uint32_t debug : {0u, 1u}) {
    UseSwitches(debug, 0);
    void *block = KMemAlloc(1000, "KRe", 1, 0);
    void *after = KMemAlloc(16, "KRe", 1, 0);  // so the tail becomes a free block, not frontier
    Fill(block, 1000, 3);
    // Each size shrinks the result of the one before. Without the guard word, 999 bytes still need
    // a total of 1008, so nothing can be split off; 600 bytes need 608 and give back 400.
    for (uint32_t size : {999u, 600u, 13u, 0u}) {
      EXPECT_EQ(KMemReAlloc(block, size, "KRe", 2, KMEM_NO_MOVE), block) << size;
      EXPECT_EQ(KMemCurrentSize(HeaderOf(block)), size);
      EXPECT_TRUE(Holds(block, size, 3));
      EXPECT_EQ(CheckHeaps(), "");
    }
    // KMemFree returns 1 even when the guard word is overwritten and tells of it only through the
    // error code, so the code is cleared before the call and read after it.
    KErrSetCode(0);
    EXPECT_EQ(KMemFree(block, "KRe", 3, 0), 1);
    EXPECT_EQ(KErrGetCode(), 0u);  // the guard word moved with the size
    KMemFree(after, "KRe", 3, 0);
  }
}

TEST_F(KMemReAllocation, LargeBlocksAlwaysMove) {
  void *large = KMemAlloc(100000, "KRe", 1, 0);
  Fill(large, 100000, 9);
  // Even a size that would easily fit is refused, because a large block is never resized where it
  // is; the refusal must not touch its contents.
  EXPECT_EQ(KMemReAlloc(large, 50, "KRe", 2, KMEM_NO_MOVE), nullptr);
  EXPECT_TRUE(Holds(large, 100000, 9));
  // 70000 is still above the large threshold, so this goes from one large block to another. The
  // old address must then be rejected by KMemFree.
  void *smaller = KMemReAlloc(large, 70000, "KRe", 2, 0);
  EXPECT_NE(smaller, large);
  EXPECT_TRUE(Holds(smaller, 70000, 9));
  EXPECT_EQ(KMemFree(large, "KRe", 3, 0), 0);
  void *bigger = KMemReAlloc(smaller, 300000, "KRe", 2, KMEM_ZERO_FILL);
  EXPECT_TRUE(Holds(bigger, 70000, 9));
  for (uint32_t i = 70000; i < 300000; ++i) ASSERT_EQ(static_cast<uint8_t *>(bigger)[i], 0) << i;
  void *small = KMemReAlloc(bigger, 10, "KRe", 2, 0);  // back into the heap
  EXPECT_FALSE(FlagsOf(small) & KMEMF_LARGE);
  EXPECT_TRUE(Holds(small, 10, 9));
  EXPECT_EQ(KMemFree(small, "KRe", 3, 0), 1);
  EXPECT_EQ(CheckHeaps(), "");
}

TEST_F(KMemReAllocation, LargeMovesUnderEverySwitch) {
  for (uint32_t debug : {0u, 1u}) {
    for (uint32_t protect : {0u, 1u}) {
      UseSwitches(debug, protect);
      void *block = KMemAlloc(200000, "KRe", 1, 0);
      Fill(block, 200000, 1);
      // No size here is below 65160, so that many bytes must survive every move. The odd sizes
      // change where the data starts in its page when a switch places it by its end.
      for (uint32_t size : {200001u, 400000u, 123457u, 65160u}) {
        block = KMemReAlloc(block, size, "KRe", 2, 0);
        ASSERT_TRUE(Holds(block, 65160, 1)) << debug << protect << size;
        Fill(block, size, 1);
      }
      EXPECT_EQ(KMemFree(block, "KRe", 3, 0), 1);
    }
  }
}

TEST_F(KMemReAllocation, AGrowingLargeBlockKeepsItsBytesAndZeroFillsTheRest) {
  // Growth in log-sized steps takes the block's pages along where the data keeps its offset in
  // the page (always without switches, now and then with "Protect Memory"). The first block sits
  // on kept pages full of another block's bytes, so a gained byte that was not zeroed shows.
  for (uint32_t protect : {0u, 1u}) {
    UseSwitches(0, protect);
    uint8_t *old = static_cast<uint8_t *>(KMemAlloc(300000, "KGrow", 1, 0));
    memset(old, 0xAB, 300000);
    ASSERT_EQ(KMemFree(old, "KGrow", 2, 0), 1);
    uint32_t size = 200000;
    uint8_t *block = static_cast<uint8_t *>(KMemAlloc(size, "KGrow", 1, 0));
    Fill(block, size, 5);
    for (int step = 0; step < 60; ++step) {
      // Sizes go 200000, 202048, 204096, 204097 and so on, 4097 bytes for every three steps,
      // ending at 281940.
      uint32_t next = size + (step % 3 == 2 ? 1 : 2048);
      // Odd steps ask for zeros. As the one-byte growth comes every third step, both growths occur
      // with and without the flag (step 2 without, step 5 with). Without it the gained bytes are
      // unspecified and are not looked at.
      uint32_t flags = step % 2 ? KMEM_ZERO_FILL : 0;
      uint8_t *grown = static_cast<uint8_t *>(KMemReAlloc(block, next, "KGrow", 3, flags));
      ASSERT_NE(grown, block) << protect << " " << step;
      ASSERT_TRUE(Holds(grown, size, 5)) << protect << " " << step;
      if (flags) {
        for (uint32_t i = size; i < next; ++i) ASSERT_EQ(grown[i], 0) << protect << " " << i;
      }
      EXPECT_EQ(KMemFree(block, "KGrow", 4, 0), 0);  // the old address is no block any more
      // The range reaches 16 bytes further back than the data, so it takes in the large block's
      // header as well.
      EXPECT_TRUE(PlatVmReadableBefore(grown + next, next + 16));
      Fill(grown, next, 5);
      block = grown;
      size = next;
    }
    if (protect) {
      EXPECT_DEATH(block[size] = 1, "");
    }
    ASSERT_EQ(KMemFree(block, "KGrow", 4, 0), 1);
    EXPECT_EQ(CheckHeaps(), "");
  }
}

// The sizes run 1016, 2016 and so on. A first heap reserves 65536 bytes, its own record included,
// so the request for 66016 at the latest cannot be met in place. The loop's bound only stops a run
// that is never refused, which the assertion after it then reports.
TEST_F(KMemReAllocation, AtTheFrontierABlockGrowsInPlaceUntilTheHeapIsFull) {
  void *block = KMemAlloc(16, "KFrontier", 1, 0);
  Fill(block, 16, 5);
  uint32_t size = 16, last = 16;
  void *moved = nullptr;
  while (size < 70000) {
    size += 1000;
    moved = KMemReAlloc(block, size, "KFrontier", 2, KMEM_NO_MOVE);
    if (!moved) break;
    EXPECT_EQ(moved, block);
    // Set only after a success, because size already holds the refused request when the loop
    // breaks.
    last = size;
  }
  ASSERT_EQ(moved, nullptr);
  EXPECT_LE(last, KMEM_LARGE_THRESHOLD);
  EXPECT_EQ(KMemCurrentSize(HeaderOf(block)), last);  // the refused call left it as it was
  EXPECT_TRUE(Holds(block, 16, 5));
  EXPECT_EQ(CheckHeaps(), "");
  KMemFree(block, "KFrontier", 3, 0);
}

TEST_F(KMemReAllocation, ABlockInUseBehindForcesAMoveWithinTheHeap) {
  void *block = KMemAlloc(20, "KBlocked", 1, 0);  // total 32: 4 bytes of slack
  void *behind = KMemAlloc(20, "KBlocked", 1, 0);
  Fill(block, 20, 2);
  EXPECT_EQ(KMemReAlloc(block, 24, "KBlocked", 2, KMEM_NO_MOVE), block);  // within the slack
  // 25 bytes and the 8-byte header round up to a total of 40, 8 more than the block has, and the
  // next block is in use.
  EXPECT_EQ(KMemReAlloc(block, 25, "KBlocked", 2, KMEM_NO_MOVE), nullptr);
  void *moved = KMemReAlloc(block, 200, "KBlocked", 2, KMEM_ZERO_FILL);
  EXPECT_NE(moved, block);
  // The neighbour stands in for the old block, whose address no longer leads to a valid header.
  EXPECT_EQ(HeapOf(moved), HeapOf(behind));
  EXPECT_TRUE(Holds(moved, 20, 2));
  // The check starts at 24, not 20: the earlier call grew the block to 24 bytes without
  // zero-filling, so bytes 20 to 23 may hold anything.
  for (int i = 24; i < 200; ++i) ASSERT_EQ(static_cast<uint8_t *>(moved)[i], 0);
  EXPECT_EQ(KMemFree(block, "KBlocked", 3, 0), 0);  // the old address fails the check
  EXPECT_EQ(CheckHeaps(), "");
  KMemFree(moved, "KBlocked", 3, 0);
  KMemFree(behind, "KBlocked", 3, 0);
}

TEST_F(KMemReAllocation, GrowingAbsorbsFreeNeighboursAndZeroFills) {
  void *block = KMemAlloc(100, "KAbsorb", 1, 0);
  void *neighbour = KMemAlloc(300, "KAbsorb", 1, 0);
  // Without this block the freed neighbour would go back to the frontier and the growth would not
  // have to absorb a free block.
  void *fence = KMemAlloc(100, "KAbsorb", 1, 0);
  memset(neighbour, 0xCC, 300);
  Fill(block, 100, 4);
  KMemFree(neighbour, "KAbsorb", 2, 0);
  // The totals 112 and 312 make 424 bytes together. Size 350 needs 360 and fits; size 500, tried
  // below, needs 512 and does not.
  void *grown = KMemReAlloc(block, 350, "KAbsorb", 2, KMEM_NO_MOVE | KMEM_ZERO_FILL);
  EXPECT_EQ(grown, block);
  EXPECT_TRUE(Holds(grown, 100, 4));
  for (int i = 100; i < 350; ++i) ASSERT_EQ(static_cast<uint8_t *>(grown)[i], 0) << i;
  EXPECT_EQ(HeapOf(block)->fragmentCount, 0u);  // the absorption ended with a coalescing walk
  EXPECT_EQ(CheckHeaps(), "");
  EXPECT_EQ(KMemReAlloc(block, 500, "KAbsorb", 2, KMEM_NO_MOVE), nullptr);  // not enough free
  KMemFree(block, "KAbsorb", 3, 0);
  KMemFree(fence, "KAbsorb", 3, 0);
}

TEST_F(KMemReAllocation, ARejectedAddressGivesANewBlockAndKeepsTheCode) {
  void *block = KMemAlloc(40, "KRe", 1, 0);
  void *spacer = KMemAlloc(40, "KRe", 1, 0);
  KMemFree(block, "KRe", 2, 0);
  // A rejected address is handled like null, so the no-move flag does not turn the result into a
  // null. The allocation that follows must not clear the error code.
  void *fresh = KMemReAlloc(block, 60, "KRe", 3, KMEM_NO_MOVE);
  EXPECT_EQ(KErrGetCode(), KILN_ERROR_INVALID_BLOCK);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(KMemCurrentSize(HeaderOf(fresh)), 60u);
  KMemFree(fresh, "KRe", 4, 0);
  KMemFree(spacer, "KRe", 4, 0);
}

TEST_F(KMemReAllocation, TheSameSizeLeavesASmallBlockAlone) {
  void *block = KMemAlloc(77, "KRe", 1, 0);
  EXPECT_EQ(KMemReAlloc(block, 77, "KRe", 2, KMEM_NO_MOVE), block);
  // Without the flag the call would be allowed to move the block, and still it must not.
  EXPECT_EQ(KMemReAlloc(block, 77, "KRe", 2, 0), block);
  KMemFree(block, "KRe", 3, 0);
}
