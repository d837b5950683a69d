// Eight threads allocating, freeing and reallocating on shared origins, freeing each other's
// blocks through a shared pool.
#include "KMemTestSupport.h"

#include <atomic>
#include <random>
#include <thread>
#include <vector>

namespace {

using KMemStress = KMemFixture;

constexpr int kThreads = 8;
constexpr int kPool = 64;
const char *const kTags[] = {"KShared", "KCommon", ".?AUSHARED@@"};

// A block carries its own size and a check byte, so whichever thread frees it can verify it.
struct STAMP {
  // The stamp fills the first 8 bytes and the check byte fills the rest: a block of 100 bytes
  // carries check 189 (701 modulo 256) in its last 92 bytes.
  uint32_t size;
  uint8_t check;
};

uint8_t *Stamped(uint8_t *block, uint32_t size) {
  if (size >= sizeof(STAMP)) {
    STAMP stamp = {size, (uint8_t)(size * 7 + 1)};
    memcpy(block, &stamp, sizeof stamp);
    memset(block + sizeof stamp, stamp.check, size - sizeof stamp);
  }
  return block;
}

bool StampIntact(const uint8_t *block, uint32_t size) {
  // Blocks under 8 bytes have no room for a stamp and pass unchecked.
  if (size < sizeof(STAMP)) return true;
  STAMP stamp;
  memcpy(&stamp, block, sizeof stamp);
  if (stamp.size != size) return false;
  for (uint32_t i = sizeof stamp; i < size; ++i) {
    if (block[i] != stamp.check) return false;
  }
  return true;
}

}  // namespace

TEST_F(KMemStress, EightThreadsOnSharedOrigins) {
  std::atomic<uint8_t *> pool[kPool];
  for (int i = 0; i < kPool; ++i) pool[i] = nullptr;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread repeats its own draws from run to run, but how the threads interleave does not
      // repeat.
      std::mt19937 random(77u + (uint32_t)t);
      std::vector<std::pair<uint8_t *, uint32_t>> own;
      for (int step = 0; step < 6000; ++step) {
        const char *tag = kTags[random() % 3];
        uint32_t op = random() % 8;
        if (op < 3 || own.empty()) {
          // One size in sixteen lies between 65000 and 74999, across the large threshold, so large
          // blocks are contended for too.
          uint32_t size = random() % 16 == 0 ? 65000 + random() % 10000 : random() % 600;
          own.push_back({Stamped(static_cast<uint8_t *>(KMemAlloc(size, tag, -2, 0)), size), size});
        } else if (op < 5) {
          auto [block, size] = own.back();
          own.pop_back();
          // A damaged block is counted once and not freed, because the second test is then
          // skipped.
          if (!StampIntact(block, size) || !KMemFree(block, tag, 1, 0)) ++failures;
        } else if (op < 6) {
          size_t at = random() % own.size();
          auto [block, size] = own[at];
          if (!StampIntact(block, size)) ++failures;
          uint32_t newSize = random() % 2000;
          uint8_t *moved = static_cast<uint8_t *>(KMemReAlloc(block, newSize, tag, 2, 0));
          // The new size makes the old stamp wrong, so the block is stamped again before it goes
          // back into the list.
          own[at] = {Stamped(moved, newSize), newSize};
        } else {
          // Hand a block to the pool, freeing whatever another thread left in that slot.
          auto [block, size] = own.back();
          own.pop_back();
          // The exchange puts one block in and takes the other out in a single atomic step, so a
          // block has one owner at a time. The stamp is written before it, so the thread that
          // takes the block sees it complete.
          uint8_t *previous = pool[random() % kPool].exchange(Stamped(block, size));
          // The taking thread never knew the size, so it asks the manager for it, and the stamp
          // must agree.
          if (previous && (!StampIntact(previous, KMemCurrentSize(BlockOf(previous))) ||
                           !KMemFree(previous, tag, 3, 0))) {
            ++failures;
          }
        }
      }
      for (auto [block, size] : own) {
        if (!StampIntact(block, size) || !KMemFree(block, "KShared", 4, 0)) ++failures;
      }
    });
  }
  // After the joins no thread can change the pool, so what is left in its slots is freed here.
  for (auto &thread : threads) thread.join();
  for (int i = 0; i < kPool; ++i) {
    if (uint8_t *block = pool[i].load()) {
      EXPECT_TRUE(StampIntact(block, KMemCurrentSize(BlockOf(block))));
      EXPECT_EQ(KMemFree(block, "KShared", 5, 0), 1);
    }
  }
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(CheckHeaps(), "");
  // By now each intact block has been freed exactly once, whichever thread did it, so no heap
  // still listed may count one.
  for (uint32_t b = 0; b < KMEM_BUCKETS; ++b) {
    for (KMEMOFS at = g_kmem.buckets[b].heaps; at; at = KMemHeapAt(at)->next) {
      EXPECT_EQ(KMemHeapAt(at)->blockCount, 0u) << KMemHeapAt(at)->tag;
    }
  }
}
