// A million mixed steps under every setting of the two switches, against the check build's
// literal walks: each placement the index makes and each coalescing walk growth skips is proved
// there (a difference ends the process), and every build checks the blocks' contents and the
// heaps' structure along the way. Then the index on its own, against a walk of the same list.
#include "KMemTestSupport.h"

#include <algorithm>
#include <random>
#include <vector>

#include "kiln/mem/KMemIndexInternal.h"

namespace {

class KMemCheck : public KMemFixture, public ::testing::WithParamInterface<std::tuple<int, int>> {};

struct HELD {
  uint8_t *block;
  uint32_t size;
  uint8_t seed;
};

// The first and last bytes carry the seed: a block handed out twice or moved without its
// contents shows on the next look.
void Mark(const HELD &held) {
  if (held.size < 2) return;
  held.block[0] = held.seed;
  held.block[held.size - 1] = (uint8_t)(held.seed ^ 0xA5);
}
bool Marked(const HELD &held) {
  if (held.size < 2) return true;
  return held.block[0] == held.seed && held.block[held.size - 1] == (uint8_t)(held.seed ^ 0xA5);
}

uint32_t PickSize(std::mt19937 &random) {
  uint32_t pick = random() % 100;
  if (pick < 50) return 248 + random() % 1800;  // the last list's sizes
  if (pick < 85) return random() % 248;
  if (pick < 99) return 2000 + random() % 12000;
  return 65000 + random() % 20000;  // now and then a large block
}

}  // namespace

TEST_P(KMemCheck, AMillionMixedStepsAgreeWithTheLiteralWalks) {
  auto [debug, protect] = GetParam();
  UseSwitches(debug, protect);
  // A million steps in the optimised build; the sanitizers' builds (which also run the literal
  // walks) and "Protect Memory" (a region, and so system calls, for every block) take a tenth.
  int steps = 1000000;
  if (PLAT_ASAN || protect) steps /= 10;
  const char *const tags[] = {"KCheckA", "KCheckB"};
  std::mt19937 random(4242u + (uint32_t)(debug * 2 + protect));
  std::vector<HELD> held;
  uint8_t seed = 1;
  uint64_t checksBefore = g_kmem.checksDone;
  for (int step = 0; step < steps; ++step) {
    uint32_t op = random() % 16;
    const char *tag = tags[random() % 2];
    if (held.size() < 200 || (op < 6 && held.size() < 3000)) {
      uint32_t size = PickSize(random);
      HELD fresh = {static_cast<uint8_t *>(KMemAlloc(size, tag, 1, 0)), size, seed++};
      Mark(fresh);
      held.push_back(fresh);
      continue;
    }
    size_t at = random() % held.size();
    HELD &chosen = held[at];
    ASSERT_TRUE(Marked(chosen)) << "step " << step;
    if (op < 11) {
      ASSERT_EQ(KMemFree(chosen.block, tag, 2, 0), 1) << "step " << step;
      chosen = held.back();
      held.pop_back();
    } else {
      // Growth by small steps reaches the frontier and the slack; other sizes move or shrink.
      uint32_t size = op < 14 ? chosen.size + 1 + random() % 64 : PickSize(random);
      uint32_t flags = random() % 4 == 0 ? KMEM_NO_MOVE : 0;
      uint8_t *moved = static_cast<uint8_t *>(KMemReAlloc(chosen.block, size, tag, 3, flags));
      if (!moved) {
        ASSERT_TRUE(flags & KMEM_NO_MOVE) << "step " << step;
        continue;
      }
      if (size >= 2 && chosen.size >= 2) {
        ASSERT_EQ(moved[0], chosen.seed) << "step " << step;
      }
      chosen = {moved, size, chosen.seed};
      Mark(chosen);
    }
    if (step % 50000 == 0) {
      ASSERT_EQ(CheckHeaps(), "") << "after step " << step;
    }
  }
  ASSERT_EQ(CheckHeaps(), "");
  for (const HELD &h : held) {
    ASSERT_TRUE(Marked(h));
    ASSERT_EQ(KMemFree(h.block, "KCheck", 4, 0), 1);
  }
  // The check build counts what it proved; elsewhere the count stays where it was. With "Protect
  // Memory" every block is large, and its 16-byte stub never reaches the last list.
  if (KMEM_CHECK && !protect) {
    EXPECT_GT(g_kmem.checksDone - checksBefore, (uint64_t)steps / 100);
  } else {
    EXPECT_EQ(g_kmem.checksDone, checksBefore);
  }
}

INSTANTIATE_TEST_SUITE_P(Switches, KMemCheck,
                         ::testing::Combine(::testing::Values(0, 1), ::testing::Values(0, 1)));

namespace {

// The placement rule's walk of one list, written out again: the block it takes for total, and
// the link that points at it.
BLOCKHDR *WalkOf(HEAPREC *heap, uint32_t total, KMEMOFS **linkOut) {
  BLOCKHDR *best = nullptr;
  *linkOut = nullptr;
  uint32_t bestExcess = 0x7FFFFFFF, threshold = 16;
  for (KMEMOFS *link = &heap->freeLists[8]; *link; link = &KMemBlockAt(*link)->word) {
    BLOCKHDR *block = KMemBlockAt(*link);
    if (block->total < total || block->total - total >= bestExcess) continue;
    best = block;
    *linkOut = link;
    bestExcess = block->total - total;
    if (bestExcess < threshold) break;
    threshold += 4;
  }
  return best;
}

using KMemIndexTest = KMemFixture;

}  // namespace

TEST_F(KMemIndexTest, FindsWhatTheWalkFindsThroughPushesAndTakes) {
  // Free blocks of many totals in list 8, each kept apart by a block in use, freed in a random
  // order; then, between pushes and takes, every total is asked for.
  std::mt19937 random(99);
  std::vector<void *> freeable, spacers;
  for (int i = 0; i < 600; ++i) {
    freeable.push_back(KMemAlloc(248 + random() % 3000, "KIndex", 1, 0));
    spacers.push_back(KMemAlloc(8, "KIndex", 1, 0));
  }
  HEAPREC *heap = HeapOf(freeable.back());
  std::shuffle(freeable.begin(), freeable.end(), random);
  size_t freed = 0;
  int compared = 0, found = 0;
  while (freed < freeable.size()) {
    for (int i = 0; i < 40 && freed < freeable.size(); ++i) {
      if (HeapOf(freeable[freed]) == heap) {
        KMemFree(freeable[freed], "KIndex", 2, 0);
      } else {
        spacers.push_back(freeable[freed]);  // an older heap's: kept, freed at the end
      }
      ++freed;
    }
    for (uint32_t total = 256; total <= 3400; total += 8) {
      KMEMOFS *walkLink, *indexLink;
      BLOCKHDR *walked = WalkOf(heap, total, &walkLink);
      BLOCKHDR *indexed;
      uint32_t place;
      ASSERT_EQ(KMemIndexFind(heap, total, &indexed, &indexLink, &place), 1);
      ASSERT_EQ(indexed, walked) << "total " << total << " after " << freed << " frees";
      if (walked) {
        ASSERT_EQ(indexLink, walkLink) << "total " << total;
        ++found;
      }
      ++compared;
    }
    // Takes through the allocator: the index follows them.
    for (int i = 0; i < 10; ++i) spacers.push_back(KMemAlloc(248 + random() % 3000, "KIndex", 1, 0));
    ASSERT_EQ(CheckHeaps(), "");
  }
  EXPECT_GT(found, compared / 4);  // the case is not only misses
  for (void *p : spacers) KMemFree(p, "KIndex", 3, 0);
  EXPECT_EQ(CheckHeaps(), "");
}
