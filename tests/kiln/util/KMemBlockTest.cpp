// Byte-block functions, overlapping copies included.
#include <gtest/gtest.h>

#include <string.h>

#include "kiln/util/KMemBlock.h"

TEST(KMemBlock, CopyForwardOverlaps) {
  struct Case {
    int destination, source, count;
    const char *expected;
  } cases[] = {
      {0, 4, 4, "efghefghijkl"},   // apart
      {0, 2, 6, "cdefghghijkl"},   // destination before source: a plain move
      {2, 0, 6, "ababababijkl"},   // destination inside source: the front is repeated
      {1, 0, 11, "aaaaaaaaaaaa"},  // one byte repeated
      {3, 3, 5, "abcdefghijkl"},   // onto itself
      {0, 0, 0, "abcdefghijkl"},
  };
  for (const Case &c : cases) {
    char bytes[] = "abcdefghijkl";
    KMemCopyForward(bytes + c.destination, bytes + c.source, (uint32_t)c.count);
    EXPECT_STREQ(bytes, c.expected) << c.destination << "<-" << c.source << " x" << c.count;
  }
}

TEST(KMemBlock, SetUsesTheLowByteAndClearZeroes) {
  unsigned char bytes[6] = {1, 2, 3, 4, 5, 6};
  KMemSetBlock(bytes + 1, 3, 0x1234ABu);
  const unsigned char set[6] = {1, 0xAB, 0xAB, 0xAB, 5, 6};
  EXPECT_EQ(memcmp(bytes, set, 6), 0);
  KMemClearBlock(bytes + 2, 4);
  const unsigned char cleared[6] = {1, 0xAB, 0, 0, 0, 0};
  EXPECT_EQ(memcmp(bytes, cleared, 6), 0);
  KMemSetBlock(nullptr, 0, 7);
  KMemClearBlock(nullptr, 0);
}
