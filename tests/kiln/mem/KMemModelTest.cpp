// Seeded random sequences of allocations, frees and reallocations, checked step by step against
// a model of every live block's size and contents, with the heaps' structure checked after each
// step, under every setting of the two switches.
#include "KMemTestSupport.h"

#include <map>
#include <random>
#include <vector>

namespace {

// No copy of the bytes is kept: ByteAt rebuilds them from the seed, so size and seed are enough to
// check a block at any later step.
struct LIVE {
  uint32_t size;
  uint8_t seed;
};

const char *const kTags[] = {"KModelA", "KModelB", ".?AUMODEL@@", ".D"};

// The shift term keeps the pattern from repeating every 256 bytes: with seed 1, byte 0 is 31 and
// byte 256 is 32, so data displaced by 256 bytes shows. As 31 is odd, each of the 256 seeds gives
// a different first byte.
uint8_t ByteAt(uint8_t seed, uint32_t i) {
  return (uint8_t)(seed * 31 + i * 13 + (i >> 8));
}

void FillBlock(void *block, uint32_t size, uint8_t seed) {
  for (uint32_t i = 0; i < size; ++i) static_cast<uint8_t *>(block)[i] = ByteAt(seed, i);
}

// The index of the first byte that differs from the model, or -1.
int64_t FirstDifference(const void *block, uint32_t size, uint8_t seed) {
  for (uint32_t i = 0; i < size; ++i) {
    if (static_cast<const uint8_t *>(block)[i] != ByteAt(seed, i)) return i;
  }
  return -1;
}

class KMemModel : public KMemFixture, public ::testing::WithParamInterface<std::tuple<int, int, int>> {};

// Seven draws in ten are small. The near-threshold case spans 60000 to 65999, on both sides of
// 65160, the first size that is large without the switches.
uint32_t PickSize(std::mt19937 &random) {
  switch (random() % 10) {
    case 0: return random() % 70001;                     // now and then a large block
    case 1: return 60000 + random() % 6000;              // near the large threshold
    case 2: return 0;
    default: return random() % 513;
  }
}

}  // namespace

TEST_P(KMemModel, RandomSequencesKeepEveryBlockIntact) {
  auto [debug, protect, seedBase] = GetParam();
  UseSwitches(debug, protect);
  std::mt19937 random(1000u + (uint32_t)seedBase);
  std::map<uint8_t *, LIVE> live;
  uint8_t nextSeed = 1;
  const int steps = protect ? 600 : 2500;
  for (int step = 0; step < steps; ++step) {
    uint32_t op = random() % 10;
    const char *tag = kTags[random() % 4];
    int32_t line = (int32_t)(random() % 2) - 2;  // -2 and -1, and below a source line
    if (random() % 3 == 0) line = 100 + (int32_t)(random() % 3);
    // Four steps in ten allocate, three free and three reallocate, so the set of live blocks
    // slowly grows.
    if (live.empty() || op < 4) {
      uint32_t size = PickSize(random);
      uint32_t flags = (random() % 4 == 0) ? KMEM_ZERO_FILL : 0;
      if (random() % 16 == 0) flags |= KMEM_NO_LEAK_REPORT;
      uint8_t *block = static_cast<uint8_t *>(KMemAlloc(size, tag, line, flags));
      ASSERT_NE(block, nullptr);
      ASSERT_EQ(live.count(block), 0u) << "handed out twice";
      if (flags & KMEM_ZERO_FILL) {
        for (uint32_t i = 0; i < size; ++i) ASSERT_EQ(block[i], 0) << step;
      }
      // Under "Protect Memory" the data ends exactly at a page's end, so a detached block of 7
      // bytes cannot start on a multiple of 8.
      if (!(FlagsOf(block) & KMEMF_DETACHED)) {
        ASSERT_EQ((uintptr_t)block % 8, 0u);
      }
      FillBlock(block, size, nextSeed);
      live[block] = {size, nextSeed++};
    } else {
      auto it = live.begin();
      // The map is ordered by address, so the block a draw picks depends on where the blocks lie,
      // not on the seed alone.
      std::advance(it, random() % live.size());
      uint8_t *block = it->first;
      LIVE model = it->second;
      ASSERT_EQ(FirstDifference(block, model.size, model.seed), -1) << "step " << step;
      if (op < 7) {
        // Tag and line were drawn for this step and need not be the block's origin; the free must
        // succeed all the same.
        ASSERT_EQ(KMemFree(block, tag, line, 0), 1) << step;
        live.erase(it);
      } else {
        uint32_t size = PickSize(random);
        uint32_t flags = (random() % 2 ? KMEM_NO_MOVE : 0) | (random() % 2 ? KMEM_ZERO_FILL : 0);
        uint8_t *moved = static_cast<uint8_t *>(KMemReAlloc(block, size, tag, line, flags));
        // A refusal must leave the block as it was, and its entry stays in the model for later
        // steps.
        if (!moved) {
          ASSERT_TRUE(flags & KMEM_NO_MOVE) << step;
          ASSERT_EQ(FirstDifference(block, model.size, model.seed), -1) << step;
        } else {
          uint32_t kept = model.size < size ? model.size : size;
          ASSERT_EQ(FirstDifference(moved, kept, model.seed), -1) << step;
          if ((flags & KMEM_ZERO_FILL) && size > model.size) {
            for (uint32_t i = model.size; i < size; ++i) ASSERT_EQ(moved[i], 0) << step;
          }
          ASSERT_EQ(KMemCurrentSize(BlockOf(moved)), size);
          // The old entry goes first: a block resized in place returns the same address, which
          // would otherwise count as handed out twice.
          live.erase(it);
          ASSERT_EQ(live.count(moved), 0u);
          FillBlock(moved, size, nextSeed);
          live[moved] = {size, nextSeed++};
        }
      }
    }
    ASSERT_EQ(CheckHeaps(), "") << "after step " << step;
  }
  for (auto &[block, model] : live) {
    ASSERT_EQ(FirstDifference(block, model.size, model.seed), -1);
    ASSERT_EQ(KMemFree(block, "KModel", 1, 0), 1);
  }
  ASSERT_EQ(CheckHeaps(), "");
  // An emptied heap can stay listed until a later allocation purges it, so the check is for heaps
  // without blocks, not for empty buckets.
  for (uint32_t b = 0; b < KMEM_BUCKETS; ++b) {
    for (KMEMOFS at = g_kmem.buckets[b].heaps; at; at = KMemHeapAt(at)->next) {
      EXPECT_EQ(KMemHeapAt(at)->blockCount, 0u) << KMemHeapAt(at)->tag;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Switches, KMemModel,
                         ::testing::Combine(::testing::Values(0, 1), ::testing::Values(0, 1),
                                            ::testing::Values(1, 2, 3)));
