// The memory manager against the C library's allocator, doing the same work in pairs:
// BM_<Case>_Kiln and BM_<Case>_Baseline. scripts/bench prints the ratio of each pair.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <random>
#include <vector>

#include "kiln/mem/KMem.h"

namespace {

constexpr int kWorkingSet = 1000;
constexpr int kSteps = 1 << 16;

// The same random choices for both sides: which block to replace and the new block's size.
struct CHOICES {
  std::vector<uint32_t> slot, size;
  CHOICES() : slot(kSteps), size(kSteps) {
    std::mt19937 random(12345);
    for (int i = 0; i < kSteps; ++i) {
      slot[i] = random() % kWorkingSet;
      size[i] = 32 + random() % 481;
    }
  }
};
const CHOICES &Choices() {
  static CHOICES choices;
  return choices;
}

struct KILN {
  static void *Alloc(uint32_t size) { return KMemAlloc(size, "KBench", 1, 0); }
  static void Free(void *p) { KMemFree(p, "KBench", 2, 0); }
  static void *ReAlloc(void *p, uint32_t size, uint32_t flags) {
    return KMemReAlloc(p, size, "KBench", 3, flags);
  }
};

struct BASELINE {
  static void *Alloc(uint32_t size) { return malloc(size); }
  static void Free(void *p) { free(p); }
  static void *ReAlloc(void *p, uint32_t size, uint32_t flags) {
    // The C library has no no-move request: a refused in-place growth is simply a realloc.
    return (flags & KMEM_NO_MOVE) ? nullptr : realloc(p, size);
  }
};

// A working set of 1,000 live blocks of 32 to 512 bytes; each step frees one at random and
// allocates a new one in its place.
template <typename A>
void SmallAllocFree(benchmark::State &state) {
  const CHOICES &choices = Choices();
  std::vector<void *> live(kWorkingSet);
  for (int i = 0; i < kWorkingSet; ++i) live[i] = A::Alloc(choices.size[i]);
  int step = 0;
  for (auto _ : state) {
    uint32_t slot = choices.slot[step];
    A::Free(live[slot]);
    live[slot] = A::Alloc(choices.size[step]);
    benchmark::DoNotOptimize(live[slot]);
    step = (step + 1) & (kSteps - 1);
  }
  for (void *p : live) A::Free(p);
  state.SetItemsProcessed(state.iterations());
}

// One block grown by one byte at a time, from 1 byte to range(0) bytes.
template <typename A>
void GrowByOne(benchmark::State &state) {
  uint32_t limit = (uint32_t)state.range(0);
  for (auto _ : state) {
    void *p = A::Alloc(1);
    for (uint32_t size = 2; size <= limit; ++size) p = A::ReAlloc(p, size, 0);
    benchmark::DoNotOptimize(p);
    A::Free(p);
  }
  state.SetItemsProcessed(state.iterations() * (limit - 1));
}

// A buffer growing in 2,048-byte steps to range(0) bytes as the run log does: first without
// moving, and moving only when that is refused.
template <typename A>
void LogAppend(benchmark::State &state) {
  uint32_t limit = (uint32_t)state.range(0);
  for (auto _ : state) {
    void *p = A::Alloc(2048);
    for (uint32_t size = 4096; size <= limit; size += 2048) {
      void *grown = A::ReAlloc(p, size, KMEM_NO_MOVE);
      p = grown ? grown : A::ReAlloc(p, size, 0);
    }
    benchmark::DoNotOptimize(p);
    A::Free(p);
  }
  state.SetItemsProcessed(state.iterations() * (limit / 2048));
}

void BM_SmallAllocFree_Kiln(benchmark::State &state) { SmallAllocFree<KILN>(state); }
void BM_SmallAllocFree_Baseline(benchmark::State &state) { SmallAllocFree<BASELINE>(state); }
void BM_GrowByOne_Kiln(benchmark::State &state) { GrowByOne<KILN>(state); }
void BM_GrowByOne_Baseline(benchmark::State &state) { GrowByOne<BASELINE>(state); }
void BM_LogAppend_Kiln(benchmark::State &state) { LogAppend<KILN>(state); }
void BM_LogAppend_Baseline(benchmark::State &state) { LogAppend<BASELINE>(state); }

}  // namespace

BENCHMARK(BM_SmallAllocFree_Kiln);
BENCHMARK(BM_SmallAllocFree_Baseline);
// 65,159 bytes is the largest block a heap holds. Beyond it every step moves the block to a
// region of its own, so the growth to 1 MiB copies about 500 GB and runs once.
BENCHMARK(BM_GrowByOne_Kiln)->Arg(65159)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrowByOne_Baseline)->Arg(65159)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrowByOne_Kiln)->Arg(1 << 20)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrowByOne_Baseline)->Arg(1 << 20)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogAppend_Kiln)->Arg(60 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LogAppend_Baseline)->Arg(60 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);
