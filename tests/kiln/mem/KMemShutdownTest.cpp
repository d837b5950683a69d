// Shutdown: leaks are freed and noted, kept blocks survive, the manager starts again afterwards.
#include "KMemTestSupport.h"

#include "kiln/err/KErr.h"

namespace {

using KMemShutdownTest = KMemFixture;

}  // namespace

TEST_F(KMemShutdownTest, LeaksAreFreedAndNoted) {
  struct Case {
    uint32_t flags;
    uint32_t code;
  } cases[] = {
      {0, KILN_ERROR_MEMORY_LEAK},
      {KMEM_NO_LEAK_REPORT, 0},
  };
  for (const Case &c : cases) {
    UseSwitches(0, 0);
    void *block = KMemAlloc(64, "KLeak", 1, c.flags);
    // Its leak is never reported, so the error code depends on the flags of the first block alone.
    void *large = KMemAlloc(80000, "KLeak", 2, KMEM_NO_LEAK_REPORT);
    HEAPREC *heap = HeapOf(block);
    KErrSetCode(0);
    EXPECT_EQ(KMemShutdown(), 1);
    EXPECT_EQ(KErrGetCode(), c.code) << c.flags;
    // The addresses are only probed here, since reading through them would fault once the pages
    // are released.
    EXPECT_FALSE(PlatVmReadableBefore(block, 8));  // the heap is gone
    EXPECT_FALSE(PlatVmReadableBefore(large, 8));
    EXPECT_EQ(g_kmem.initState, 0);
    (void)heap;
  }
  EXPECT_EQ(KMemShutdown(), 1);  // not initialised: nothing to do
}

TEST_F(KMemShutdownTest, DebugMemoryNamesEachLeak) {
  UseSwitches(1, 0);
  // Both pointers are dropped on purpose: shutdown has to find the blocks by itself, and only the
  // one without the flag may be named.
  KMemAlloc(100, "KLeakName", 12, 0);
  KMemAlloc(5, "KLeakName", 13, KMEM_NO_LEAK_REPORT);
  testing::internal::CaptureStderr();
  KMemShutdown();
  std::string output = testing::internal::GetCapturedStderr();
  EXPECT_NE(output.find("Memory leak: KLeakName(12): 100 bytes\n"), std::string::npos) << output;
  EXPECT_EQ(output.find("KLeakName(13)"), std::string::npos) << output;
}

TEST_F(KMemShutdownTest, KeptBlocksSurviveAndTheManagerStartsAgain) {
  uint8_t *kept = static_cast<uint8_t *>(KMemAlloc(32, "KKept", 1, KMEM_KEEP_AT_SHUTDOWN));
  // It shares the kept block's heap, so a block count of 1 after shutdown shows that the leak was
  // freed while the heap stayed.
  void *leaked = KMemAlloc(32, "KKept", 1, 0);
  memset(kept, 0x42, 32);
  HEAPREC *heap = HeapOf(kept);
  KErrSetCode(0);
  KMemShutdown();
  EXPECT_EQ(KErrGetCode(), KILN_ERROR_MEMORY_LEAK);
  EXPECT_EQ(kept[31], 0x42);
  EXPECT_EQ(heap->blockCount, 1u);
  EXPECT_TRUE(HeapListed(heap, heap->bucket));
  (void)leaked;
  EXPECT_EQ(KMemFree(kept, "KKept", 2, 0), 1);  // initialises the manager again
  EXPECT_EQ(g_kmem.initState, 2);
  // Freeing the kept block emptied the heap, but an emptied heap stays listed until an allocation
  // lands elsewhere, so the same origin gets it back.
  void *again = KMemAlloc(32, "KKept", 1, 0);  // the kept heap is found again
  EXPECT_EQ(HeapOf(again), heap);
  KMemFree(again, "KKept", 3, 0);
}
