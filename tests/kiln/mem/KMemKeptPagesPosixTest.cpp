// The posix backend's page cache seen through the manager: the pages of released large blocks
// serve the next large blocks, whatever their sizes (mremap moves them; Windows keeps nothing).
#include "KMemTestSupport.h"

#include <string.h>

namespace {

using KMem = KMemFixture;

}  // namespace

TEST_F(KMem, KeptPagesServeLargeBlocksOfAnySize) {
  // A smaller block takes the front of a kept run (the rest stays kept), a larger one takes
  // several runs and fresh pages behind them, and a block made of such pieces is kept again piece
  // by piece: after the first block, none of these faults in fresh pages where kept ones would do.
  UseSwitches(0, 0);
  PlatVmDropKept();
  // Sizes that fill their pages exactly behind the 16-byte header, so that a kept page holds
  // nothing but a block's data or header.
  const uint32_t big = (1u << 20) - 16;
  auto alloc = [](uint32_t size, uint32_t flags) {
    return static_cast<uint8_t *>(KMemAlloc(size, "KKeptRuns", 1, flags));
  };
  uint8_t *first = alloc(big, 0);
  memset(first, 0xAB, big);
  ASSERT_EQ(KMemFree(first, "KKeptRuns", 2, 0), 1);

  uint8_t *front = alloc((1u << 18) - 16, 0);
  EXPECT_EQ(front[0], 0xAB);  // the front of the first block's pages
  const uint32_t half = (1u << 19) - 16;
  uint8_t *zeroed = alloc(half, KMEM_ZERO_FILL);
  for (uint32_t i = 0; i < half; ++i) ASSERT_EQ(zeroed[i], 0) << i;
  ASSERT_EQ(KMemFree(front, "KKeptRuns", 2, 0), 1);
  ASSERT_EQ(KMemFree(zeroed, "KKeptRuns", 2, 0), 1);

  // Three kept runs and fresh pages make this one; it is kept in four pieces, which the next
  // block of its size takes whole, in another order: only the old header of each piece's block
  // shows among its data.
  const uint32_t twice = (2u << 20) - 16;
  uint8_t *pieced = alloc(twice, 0);
  memset(pieced, 0xCD, twice);
  ASSERT_EQ(KMemFree(pieced, "KKeptRuns", 2, 0), 1);
  uint8_t *again = alloc(twice, 0);
  uint32_t other = 0;
  for (uint32_t i = 0; i < twice; ++i) other += again[i] != 0xCD;
  EXPECT_LE(other, 4u * 16u);
  ASSERT_EQ(KMemFree(again, "KKeptRuns", 2, 0), 1);
  uint8_t *cleared = alloc(twice, KMEM_ZERO_FILL);
  for (uint32_t i = 0; i < twice; ++i) ASSERT_EQ(cleared[i], 0) << i;
  ASSERT_EQ(KMemFree(cleared, "KKeptRuns", 2, 0), 1);
  EXPECT_EQ(CheckHeaps(), "");
}
