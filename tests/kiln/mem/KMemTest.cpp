// Heaps and blocks: origins, sizes, placement, the block check, the purge.
#include "KMemTestSupport.h"

#include <string.h>

#include <thread>
#include <vector>

#include "kiln/err/KErr.h"

namespace {

using KMem = KMemFixture;

}  // namespace

TEST_F(KMem, ZeroBytesGiveDistinctBlocks) {
  void *a = KMemAlloc(0, "KTest", 10, 0);
  void *b = KMemAlloc(0, "KTest", 10, 0);
  ASSERT_NE(a, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(HeaderOf(a)->total, 8);
  EXPECT_EQ((uintptr_t)a % 8, 0u);
  EXPECT_EQ(KMemFree(a, "KTest", 11, 0), 1);
  EXPECT_EQ(KMemFree(b, "KTest", 12, 0), 1);
  EXPECT_EQ(CheckHeaps(), "");
}

TEST_F(KMem, BlockSizesAndSlack) {
  struct Case {
    uint32_t size;
    bool debug;
    uint16_t total;
    uint8_t slack;
  } cases[] = {
      {1, false, 16, 7}, {8, false, 16, 0}, {9, false, 24, 7}, {0, true, 16, 6}, {6, true, 16, 0},
      {7, true, 24, 7}, {65159, false, 65168, 1},
  };
  for (const Case &c : cases) {
    UseSwitches(c.debug, 0);
    void *block = KMemAlloc(c.size, "KTest", 20, 0);
    EXPECT_EQ(HeaderOf(block)->total, c.total) << c.size;
    EXPECT_EQ(HeaderOf(block)->slack, c.slack) << c.size;
    EXPECT_EQ(HeaderOf(block)->flags & KMEMF_GUARDED, c.debug ? KMEMF_GUARDED : 0);
    if (c.debug) {
      uint16_t guard;
      memcpy(&guard, static_cast<uint8_t *>(block) + c.size, 2);
      EXPECT_EQ(guard, KMEM_GUARD);
    }
    KMemFree(block, "KTest", 21, 0);
  }
}

TEST_F(KMem, OriginsChooseTheirHeaps) {
  void *a = KMemAlloc(10, "KTest", 1, 0);
  void *b = KMemAlloc(10, "KTest", 2, 0);
  void *c = KMemAlloc(10, "KTest", 1, 0);
  EXPECT_NE(HeapOf(a), HeapOf(b));
  EXPECT_EQ(HeapOf(a), HeapOf(c));
  EXPECT_STREQ(HeapOf(a)->tag, "KTest");
  EXPECT_EQ(HeapOf(b)->line, 2);
  EXPECT_EQ(HeapOf(a)->identity, KMemTagIdentity("KTest", 1));
  // The upper 16 bits of a heap's offset are in its signature and in every block's header.
  EXPECT_EQ(HeapOf(a)->signature, (0x6F6Du << 16) | (KMemOffsetOf(HeapOf(a)) >> 16));
  for (void *p : {a, b, c}) KMemFree(p, "KTest", 3, 0);
}

TEST(KMemTag, IdentityRules) {
  EXPECT_EQ(KMemTagIdentity(nullptr, 5), 1u);  // a null tag has a = 0, which becomes 1
  EXPECT_EQ(KMemTagIdentity(nullptr, 0), 1u);
  EXPECT_NE(KMemTagIdentity("KFile", 0), KMemTagIdentity("KFile", 0x7FED7FED) + 1);
  EXPECT_EQ(KMemTagIdentity("KFile", 0), KMemTagIdentity("KFile", 0x7FED7FED));  // line 0 stands for it
  EXPECT_NE(KMemTagIdentity("KFile", 1), KMemTagIdentity("kfile", 1));        // case counts
  for (const char *tag : {"", "KFile", ".?AUARCHIVEREC@@", ".D", "delete"}) {
    uint32_t identity = KMemTagIdentity(tag, -2);
    EXPECT_NE(identity, 0u);
    EXPECT_EQ(identity & 0x80000000u, 0u);
  }
}

TEST(KMemTag, IdentityByHand) {
  // Two rounds of the identity rule for the tag "A" (0x41) and line 1, worked out separately.
  const uint32_t t4 = 0x341C7DC7, t1 = 0xDCAA16B3;
  uint32_t a = (1u + 0xEEEEEEEEu) ^ (t4 - t1);
  EXPECT_EQ(KMemTagIdentity("A", 1), a & 0x7FFFFFFF);
}

TEST_F(KMem, AReusedTagBufferSwitchesTheCacheOff) {
  char tag[16];
  strcpy(tag, "Alpha");
  void *a = KMemAlloc(16, tag, 7, 0);
  ASSERT_EQ(g_kmem.cacheDisabled, 0);
  strcpy(tag, "Bravo");
  void *b = KMemAlloc(16, tag, 7, 0);
  EXPECT_EQ(g_kmem.cacheDisabled, 1);
  strcpy(tag, "Alpha");
  void *c = KMemAlloc(16, tag, 7, 0);
  EXPECT_STREQ(HeapOf(a)->tag, "Alpha");
  EXPECT_STREQ(HeapOf(b)->tag, "Bravo");
  EXPECT_EQ(HeapOf(c), HeapOf(a));
  for (void *p : {a, b, c}) KMemFree(p, "KTest", 1, 0);
  g_kmem.cacheDisabled = 0;  // the switch-off lasts for the process; later tests expect it on
}

TEST_F(KMem, TheLargeThreshold) {
  void *small = KMemAlloc(65159, "KTest", 30, 0);
  void *large = KMemAlloc(65160, "KTest", 31, 0);
  EXPECT_EQ(HeaderOf(small)->flags & KMEMF_LARGE, 0);
  EXPECT_EQ(HeaderOf(large)->flags & (KMEMF_LARGE | KMEMF_DETACHED), KMEMF_LARGE | KMEMF_DETACHED);
  HEAPREC *heap = HeapOf(large);
  LARGEHDR *header = reinterpret_cast<LARGEHDR *>(static_cast<uint8_t *>(large) - 16);
  EXPECT_EQ(header->requested, 65160u);
  EXPECT_EQ(header->units, 1);
  EXPECT_EQ(header->signature, heap->signature);
  BLOCKHDR *stubHeader = KMemBlockAt(header->stub);
  EXPECT_EQ(stubHeader->total, 16);
  KMEMOFS slot;
  memcpy(&slot, KMemUserOf(stubHeader), 4);
  EXPECT_EQ(slot, KMemOffsetOf(large));
  // The data has a region of its own: it lies outside its heap's reservation.
  EXPECT_FALSE((uint8_t *)large > (uint8_t *)heap && (uint8_t *)large < (uint8_t *)heap + heap->reserved);
  memset(large, 0x5A, 65160);
  EXPECT_EQ(KMemFree(small, "KTest", 32, 0), 1);
  EXPECT_EQ(KMemFree(large, "KTest", 33, 0), 1);
  EXPECT_EQ(CheckHeaps(), "");
}

TEST_F(KMem, AFullFirstHeapGetsADoubledSuccessor) {
  // The largest small block fits an empty first heap (its area starts 112 bytes in), so the
  // first heap is given a block of its own before.
  void *before = KMemAlloc(1000, "KSuccessor", 1, 0);
  void *alone = KMemAlloc(65159, "KAlone", 1, 0);
  EXPECT_EQ(HeapOf(alone)->reserved, 65536u);
  void *block = KMemAlloc(65159, "KSuccessor", 1, 0);
  HEAPREC *successor = HeapOf(block);
  EXPECT_EQ(successor->reserved, 131072u);
  EXPECT_EQ(successor->commitStep, 16384u);
  EXPECT_EQ(successor->committed % 16384, 0u);
  uint32_t bucket = successor->bucket;
  ASSERT_EQ(g_kmem.buckets[bucket].heaps, KMemOffsetOf(successor));  // the head of its bucket
  HEAPREC *first = KMemHeapAt(successor->next);
  EXPECT_EQ(first->identity, successor->identity);
  EXPECT_EQ(first->reserved, 65536u);
  EXPECT_EQ(first->blockCount, 1u);
  EXPECT_EQ(HeapOf(before), first);
  void *later = KMemAlloc(10, "KSuccessor", 1, 0);  // the successor is the one found now
  EXPECT_EQ(HeapOf(later), successor);
  for (void *p : {before, alone, block, later}) EXPECT_EQ(KMemFree(p, "KSuccessor", 2, 0), 1);
  EXPECT_EQ(CheckHeaps(), "");
}

TEST_F(KMem, SuccessorsDoubleUntilTheyHoldTheOrigin) {
  std::vector<void *> blocks;
  for (int i = 0; i < 40; ++i) blocks.push_back(KMemAlloc(60000, "KGrowth", 1, 0));
  HEAPREC *head = HeapOf(blocks.back());
  EXPECT_GE(head->reserved, 1u << 20);
  EXPECT_EQ(head->commitStep, head->reserved / 8);
  for (void *p : blocks) EXPECT_EQ(KMemFree(p, "KGrowth", 2, 0), 1);
  EXPECT_EQ(CheckHeaps(), "");
}

TEST_F(KMem, TheBlockCheck) {
  void *kept = KMemAlloc(40, "KCheck", 1, 0);
  void *freed = KMemAlloc(40, "KCheck", 1, 0);
  void *behind = KMemAlloc(40, "KCheck", 1, 0);  // keeps freed off the frontier
  void *large = KMemAlloc(100000, "KCheck", 1, 0);
  ASSERT_EQ(KMemFree(freed, "KCheck", 2, 0), 1);
  ASSERT_EQ(KMemFree(large, "KCheck", 2, 0), 1);
  int onStack = 0;
  // A live block's header copied into memory that is not the manager's: only where it lies tells
  // it apart.
  alignas(8) uint8_t forged[16];
  memcpy(forged, HeaderOf(kept), 8);
  struct Case {
    const char *what;
    void *address;
    uint32_t code;
  } cases[] = {
      {"null", nullptr, KILN_ERROR_FREE_NULL},
      {"freed twice", freed, KILN_ERROR_INVALID_BLOCK},
      {"large freed twice", large, KILN_ERROR_INVALID_BLOCK},
      {"inside a block", static_cast<uint8_t *>(kept) + 4, KILN_ERROR_INVALID_BLOCK},
      {"foreign", &onStack, KILN_ERROR_INVALID_BLOCK},
      {"forged header", forged + 8, KILN_ERROR_INVALID_BLOCK},
      {"far outside", reinterpret_cast<void *>(0x10), KILN_ERROR_INVALID_BLOCK},
  };
  for (const Case &c : cases) {
    KErrSetCode(0);
    EXPECT_EQ(KMemFree(c.address, "KCheck", 3, 0), 0) << c.what;
    EXPECT_EQ(KErrGetCode(), c.code) << c.what;
  }
  // A free block whose list link happens to carry the marker is told apart by its flags.
  BLOCKHDR *header = HeaderOf(freed);
  uint32_t saved = header->word;
  header->word = 0x6F6D0000u | (saved & 0xFFFF);
  EXPECT_EQ(KMemFree(freed, "KCheck", 4, 0), 0);
  EXPECT_EQ(KErrGetCode(), KILN_ERROR_BLOCK_NOT_ALLOCATED);
  header->word = saved;
  EXPECT_EQ(KMemFree(kept, "KCheck", 5, 0), 1);
  EXPECT_EQ(KMemFree(behind, "KCheck", 6, 0), 1);
  EXPECT_EQ(CheckHeaps(), "");
}

TEST_F(KMem, AnOverwrittenGuardIsReportedAndTheBlockFreed) {
  UseSwitches(1, 0);
  uint8_t *block = static_cast<uint8_t *>(KMemAlloc(13, "KGuard", 1, 0));
  uint8_t *next = static_cast<uint8_t *>(KMemAlloc(13, "KGuard", 1, 0));
  block[13] = 0;  // the guard word's first byte
  KErrSetCode(0);
  EXPECT_EQ(KMemFree(block, "KGuard", 2, 0), 1);
  EXPECT_EQ(KErrGetCode(), KILN_ERROR_BLOCK_CORRUPTED);
  EXPECT_EQ(KMemFree(block, "KGuard", 3, 0), 0);  // it really was freed
  KErrSetCode(0);
  EXPECT_EQ(KMemFree(next, "KGuard", 4, 0), 1);
  EXPECT_EQ(KErrGetCode(), 0u);
}

TEST_F(KMem, ProtectMemoryPutsEveryBlockBeforeAnInaccessiblePage) {
  UseSwitches(0, 1);
  for (uint32_t size : {0u, 1u, 7u, 4080u, 4096u, 70000u}) {
    uint8_t *block = static_cast<uint8_t *>(KMemAlloc(size, "KProtect", 1, 0));
    EXPECT_TRUE(FlagsOf(block) & KMEMF_DETACHED) << size;
    if (size) memset(block, 1, size);
    EXPECT_TRUE(PlatVmReadableBefore(block + size, size + 16)) << size;
    EXPECT_FALSE(PlatVmReadableBefore(block + size + 1, 1)) << size;
    EXPECT_EQ(KMemFree(block, "KProtect", 2, 0), 1);
  }
}

TEST_F(KMem, ProtectMemoryCatchesTheFirstByteWrittenPastTheData) {
  UseSwitches(0, 1);
  uint8_t *block = static_cast<uint8_t *>(KMemAlloc(100, "KProtect", 1, 0));
  block[99] = 1;
  EXPECT_DEATH(block[100] = 1, "");
  KMemFree(block, "KProtect", 2, 0);
}

TEST_F(KMem, DebugMemoryEndsLargeDataNearItsLastPage) {
  UseSwitches(1, 0);
  uint32_t page = PlatVmPageSize();
  for (uint32_t size : {70000u, 65536u - 16u, 100001u}) {
    uint8_t *block = static_cast<uint8_t *>(KMemAlloc(size, "KDebugLarge", 1, 0));
    uint32_t end = KMemOffsetOf(block + size);
    EXPECT_EQ(KMemOffsetOf(block) % 4, 0u) << size;
    EXPECT_LE((page - end % page) % page, 3u) << size;
    KMemFree(block, "KDebugLarge", 2, 0);
  }
}

TEST_F(KMem, ZeroFill) {
  uint8_t *dirty = static_cast<uint8_t *>(KMemAlloc(300, "KZero", 1, 0));
  memset(dirty, 0xEE, 300);
  void *spacer = KMemAlloc(8, "KZero", 1, 0);
  KMemFree(dirty, "KZero", 2, 0);
  uint8_t *clean = static_cast<uint8_t *>(KMemAlloc(300, "KZero", 1, KMEM_ZERO_FILL));
  EXPECT_EQ(clean, dirty);  // the same block again, so the zeros were written
  for (int i = 0; i < 300; ++i) ASSERT_EQ(clean[i], 0) << i;
  KMemFree(clean, "KZero", 3, 0);
  KMemFree(spacer, "KZero", 4, 0);
}

TEST_F(KMem, FreeingToTheFrontierAndIntoTheLists) {
  void *a = KMemAlloc(100, "KPlace", 1, 0);
  void *b = KMemAlloc(100, "KPlace", 1, 0);
  void *c = KMemAlloc(100, "KPlace", 1, 0);
  HEAPREC *heap = HeapOf(a);
  KMEMOFS frontier = heap->frontier;
  KMemFree(c, "KPlace", 2, 0);  // the last block: back to the frontier
  EXPECT_EQ(heap->frontier, frontier - 112);
  KMemFree(a, "KPlace", 2, 0);  // into the list of class 3 (total 112)
  EXPECT_EQ(heap->freeLists[3], KMemOffsetOf(HeaderOf(a)));
  EXPECT_TRUE(HeaderOf(b)->flags & KMEMF_PREV_FREE);
  void *again = KMemAlloc(100, "KPlace", 1, 0);  // served from the list
  EXPECT_EQ(again, a);
  EXPECT_FALSE(HeaderOf(b)->flags & KMEMF_PREV_FREE);
  EXPECT_EQ(CheckHeaps(), "");
  KMemFree(again, "KPlace", 3, 0);
  KMemFree(b, "KPlace", 3, 0);
}

TEST_F(KMem, BestFitStopsEarlyAndSplitsTheRest) {
  // Free blocks of totals 512, 264 and 280 in class 8, newest first: 280, 264, 512.
  std::vector<void *> keep;
  void *big = KMemAlloc(504, "KFit", 1, 0);
  keep.push_back(KMemAlloc(8, "KFit", 1, 0));
  void *mid = KMemAlloc(256, "KFit", 1, 0);
  keep.push_back(KMemAlloc(8, "KFit", 1, 0));
  void *near = KMemAlloc(272, "KFit", 1, 0);
  keep.push_back(KMemAlloc(8, "KFit", 1, 0));
  KMemFree(big, "KFit", 2, 0);
  KMemFree(mid, "KFit", 2, 0);
  KMemFree(near, "KFit", 2, 0);
  // A request of total 264 (256 bytes) finds 280 first (excess 16: not below the threshold 16),
  // then 264 (excess 0): taken at once.
  EXPECT_EQ(KMemAlloc(256, "KFit", 1, 0), mid);
  // A request of total 496 takes the 512 block and leaves a free tail of 16.
  void *split = KMemAlloc(488, "KFit", 1, 0);
  EXPECT_EQ(split, big);
  EXPECT_EQ(HeaderOf(split)->total, 496);
  BLOCKHDR *tail = KMemBlockAt(KMemOffsetOf(HeaderOf(split)) + 496);
  EXPECT_EQ(tail->total, 16);
  EXPECT_EQ(tail->flags, KMEMF_FREE);
  EXPECT_EQ(CheckHeaps(), "");
  // A request of total 272 finds the 280 block: excess 8 stays with it as slack.
  void *slack = KMemAlloc(264, "KFit", 1, 0);
  EXPECT_EQ(slack, near);
  EXPECT_EQ(HeaderOf(slack)->total, 280);
  EXPECT_EQ(HeaderOf(slack)->slack, 8);
  EXPECT_EQ(CheckHeaps(), "");
}

TEST_F(KMem, CoalescingMergesRunsWhenTheWantedListIsEmpty) {
  std::vector<void *> blocks;
  for (int i = 0; i < 10; ++i) blocks.push_back(KMemAlloc(24, "KMerge", 1, 0));  // total 32
  HEAPREC *heap = HeapOf(blocks[0]);
  for (int i = 1; i <= 8; ++i) KMemFree(blocks[i], "KMerge", 2, 0);  // each after a free one
  EXPECT_GE(heap->fragmentCount, 4u);
  void *wide = KMemAlloc(200, "KMerge", 1, 0);  // class 6 is empty: coalesce first
  EXPECT_EQ(heap->fragmentCount, 0u);
  EXPECT_EQ(wide, blocks[1]);  // the merged run of 8 x 32 bytes
  EXPECT_EQ(CheckHeaps(), "");
}

TEST_F(KMem, EmptiedHeapsArePurgedByTheNextOtherAllocation) {
  void *a = KMemAlloc(100, "KEmptied", 1, 0);
  HEAPREC *heap = HeapOf(a);
  uint32_t bucket = heap->bucket;
  KMemFree(a, "KEmptied", 2, 0);
  EXPECT_EQ(g_kmem.lastEmptied, KMemOffsetOf(heap));
  void *again = KMemAlloc(100, "KEmptied", 1, 0);  // lands in the emptied heap: reused
  EXPECT_EQ(HeapOf(again), heap);
  EXPECT_TRUE(HeapListed(heap, bucket));
  KMemFree(again, "KEmptied", 2, 0);
  void *other = KMemAlloc(100, "KOtherOrigin", 1, 0);
  EXPECT_FALSE(HeapListed(heap, bucket));
  EXPECT_FALSE(PlatVmReadableBefore(reinterpret_cast<uint8_t *>(heap) + 8, 8));
  EXPECT_EQ(g_kmem.lastEmptied, 0u);
  KMemFree(other, "KOtherOrigin", 2, 0);
}

TEST_F(KMem, RequestsOf2GiBEndTheProcess) {
  EXPECT_EXIT(KMemAlloc(0x80000000u, "KHuge", 77, 0), ::testing::ExitedWithCode(1),
              "KHuge\\(77\\) : error 8: ");
  EXPECT_EXIT(KMemAlloc(0xFFFFFFFFu, nullptr, 0, 0), ::testing::ExitedWithCode(1), "");
}

TEST_F(KMem, InitialisesOnceUnderConcurrentFirstCalls) {
  KMemShutdown();
  std::vector<std::thread> threads;
  std::vector<void *> blocks(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&blocks, i] { blocks[i] = KMemAlloc(32, "KRace", 1, 0); });
  }
  for (auto &t : threads) t.join();
  EXPECT_EQ(g_kmem.initState, 2);
  HEAPREC *heap = HeapOf(blocks[0]);
  for (void *p : blocks) EXPECT_EQ(HeapOf(p), heap);  // one heap: one initialisation
  EXPECT_EQ(heap->blockCount, 8u);
  for (void *p : blocks) KMemFree(p, "KRace", 2, 0);
}

#if PLAT_ASAN
TEST_F(KMem, TheSanitizerSeesFreedBytesAndSlackInsideOurHeaps) {
  uint8_t *freed = static_cast<uint8_t *>(KMemAlloc(64, "KPoison", 1, 0));
  uint8_t *odd = static_cast<uint8_t *>(KMemAlloc(13, "KPoison", 1, 0));
  KMemFree(freed, "KPoison", 2, 0);
  EXPECT_DEATH(freed[10] = 1, "use-after-poison");
  odd[12] = 1;
  EXPECT_DEATH(odd[15] = 1, "use-after-poison");
  uint8_t *reused = static_cast<uint8_t *>(KMemAlloc(64, "KPoison", 1, 0));
  ASSERT_EQ(reused, freed);
  reused[10] = 1;  // allocated again: no report
  KMemFree(reused, "KPoison", 3, 0);
  KMemFree(odd, "KPoison", 3, 0);
}
#endif

TEST_F(KMem, ReleasedLargePagesServeTheNextLargeBlock) {
  // Under each switch a block of a similar size usually takes the kept pages, which hold the last
  // block's bytes (where the platform keeps none, or refuses the move, fresh pages serve):
  // zero-filled when asked, and with "Protect Memory" the data still ends at a page that faults.
  for (uint32_t protect : {0u, 1u}) {
    UseSwitches(0, protect);
    const uint32_t size = 200000;
    uint8_t *first = static_cast<uint8_t *>(KMemAlloc(size, "KKeep", 1, 0));
    memset(first, 0xAB, size);
    ASSERT_EQ(KMemFree(first, "KKeep", 2, 0), 1);
    uint8_t *again = static_cast<uint8_t *>(KMemAlloc(size - 100, "KKeep", 1, 0));
    EXPECT_TRUE(PlatVmReadableBefore(again + size - 100, size - 100 + 16)) << protect;
    if (protect) {
      EXPECT_FALSE(PlatVmReadableBefore(again + size - 99, 1));
    }
    memset(again, 0xCD, size - 100);
    ASSERT_EQ(KMemFree(again, "KKeep", 2, 0), 1);
    uint8_t *zeroed = static_cast<uint8_t *>(KMemAlloc(size, "KKeep", 1, KMEM_ZERO_FILL));
    for (uint32_t i = 0; i < size; ++i) ASSERT_EQ(zeroed[i], 0) << protect << " " << i;
    if (protect) {
      EXPECT_DEATH(zeroed[size] = 1, "");
    }
    ASSERT_EQ(KMemFree(zeroed, "KKeep", 2, 0), 1);
    EXPECT_EQ(CheckHeaps(), "");
  }
}

TEST_F(KMem, TheStatisticsFollowWhatIsAskedFor) {
  // Small and large blocks, a resize within its slack, one that moves, and a shutdown's frees.
  KMEMSTATS s;
  KMemGetStats(&s);
  const uint64_t base = s.inUse;
  KMemResetPeak();
  void *small = KMemAlloc(100, "KTest", 20, 0);
  void *large = KMemAlloc(1u << 20, "KTest", 21, 0);
  KMemGetStats(&s);
  EXPECT_EQ(s.inUse - base, 100u + (1u << 20));
  EXPECT_EQ(s.largest, 1u << 20);
  small = KMemReAlloc(small, 101, "KTest", 20, 0);  // within the slack
  large = KMemReAlloc(large, 2u << 20, "KTest", 21, 0);
  KMemGetStats(&s);
  EXPECT_EQ(s.inUse - base, 101u + (2u << 20));
  EXPECT_EQ(s.peak - base, 101u + (2u << 20));
  EXPECT_EQ(s.largest, 2u << 20);
  EXPECT_EQ(KMemFree(large, "KTest", 22, 0), 1);
  KMemGetStats(&s);
  EXPECT_EQ(s.inUse - base, 101u);
  EXPECT_EQ(s.peak - base, 101u + (2u << 20));  // the peak stays until it is reset
  KMemResetPeak();
  KMemGetStats(&s);
  EXPECT_EQ(s.peak, s.inUse);
  EXPECT_EQ(s.largest, 0u);
  EXPECT_EQ(KMemFree(nullptr, "KTest", 23, 0), 0);  // a rejected free counts nothing
  KMemGetStats(&s);
  EXPECT_EQ(s.inUse - base, 101u);
  (void)small;  // left for the shutdown, which gives its bytes back
  KMemShutdown();
  KErrSetCode(0);
  KMemGetStats(&s);
  EXPECT_EQ(s.inUse, base);
}
