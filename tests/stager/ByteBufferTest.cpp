// The growable byte buffer: the capacities its growth rule gives for each granularity, the step
// it settles on once large, the bytes and the address kept across a resize, and emptying it.
#include "stager/ByteBuffer.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "kiln/err/KErr.h"
#include "platform/PlatError.h"

namespace {

// Frees whatever the test left in its buffer.
class ByteBufferTest : public ::testing::Test {
 protected:
  void TearDown() override { Release(&buffer_); }

  std::string Content() const {
    return std::string(reinterpret_cast<const char *>(buffer_.data), buffer_.count);
  }

  ByteBuffer buffer_ = {0, 0, nullptr, 0};
};

// Appending a byte at a time from empty, and noting every capacity the buffer passes through.
std::vector<uint32_t> CapacitiesByteByByte(ByteBuffer *buffer, uint32_t bytes) {
  std::vector<uint32_t> capacities;
  for (uint32_t i = 0; i < bytes; ++i) {
    unsigned char byte = (unsigned char)(i * 7 + 1);
    EXPECT_EQ(Append(buffer, 1, &byte), i);
    if (capacities.empty() || capacities.back() != buffer->capacity) {
      capacities.push_back(buffer->capacity);
    }
  }
  return capacities;
}

TEST_F(ByteBufferTest, ByteByByteFromEmptyGrowsThroughPowersOfTwoThenStepsOf256) {
  const std::vector<uint32_t> expected = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 768, 1024, 1280};
  EXPECT_EQ(CapacitiesByteByByte(&buffer_, 1100), expected);
  // The step the rule settled on is kept for the buffer's later growth.
  EXPECT_EQ(buffer_.granularity, 256u);
  ASSERT_EQ(buffer_.count, 1100u);
  for (uint32_t i = 0; i < buffer_.count; ++i) {
    ASSERT_EQ(buffer_.data[i], (unsigned char)(i * 7 + 1)) << "byte " << i;
  }
}

TEST_F(ByteBufferTest, AGivenGranularityIsTheOnlyStep) {
  struct Case {
    uint32_t granularity;
    std::vector<uint32_t> capacities;
  } cases[] = {
      {2048, {2048, 4096}},              // the run log's step
      {1024, {1024, 2048, 3072, 4096}},  // the launch queue's step
      {3, {3, 6, 9}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.granularity);
    ByteBuffer buffer = {0, 0, nullptr, c.granularity};
    EXPECT_EQ(CapacitiesByteByByte(&buffer, c.capacities.back()), c.capacities);
    EXPECT_EQ(buffer.granularity, c.granularity);
    Release(&buffer);
  }
}

TEST_F(ByteBufferTest, ABlockAppendRoundsItsNeedUpToTheStep) {
  struct Case {
    uint32_t granularity;
    uint32_t first, second;            // two appends into an empty buffer
    uint32_t afterFirst, afterSecond;  // the capacities after each
    uint32_t granularityAfter;
  } cases[] = {
      {0, 5, 3, 8, 8, 0},           // 5 picks a step of 4; 8 fits exactly
      {0, 5, 4, 8, 16, 0},          // 9 picks 8
      {0, 300, 1, 512, 512, 256},   // a large first need settles the step at once
      {0, 256, 1, 256, 512, 256},   // 256 is already large
      {0, 255, 1, 256, 256, 0},     // 255 picks 128 and rounds to 256
      {2048, 2049, 2047, 4096, 4096, 2048},
      {1024, 0, 1, 0, 1024, 1024},  // nothing to place: no storage yet
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.granularity << " " << c.first << " " << c.second);
    ByteBuffer buffer = {0, 0, nullptr, c.granularity};
    std::string first(c.first, 'a'), second(c.second, 'b');
    EXPECT_EQ(Append(&buffer, c.first, first.data()), 0u);
    EXPECT_EQ(buffer.capacity, c.afterFirst);
    EXPECT_EQ(buffer.data == nullptr, c.afterFirst == 0);
    EXPECT_EQ(Append(&buffer, c.second, second.data()), c.first);
    EXPECT_EQ(buffer.capacity, c.afterSecond);
    EXPECT_EQ(buffer.granularity, c.granularityAfter);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer.data), buffer.count), first + second);
    Release(&buffer);
  }
}

TEST_F(ByteBufferTest, PickGranularityStoresOnlyTheLargeStep) {
  struct Case {
    uint32_t size;
    uint32_t step;
    uint32_t stored;
  } cases[] = {
      {0, 1, 0},       {1, 1, 0},       {2, 2, 0},       {3, 2, 0},
      {127, 64, 0},    {128, 128, 0},   {255, 128, 0},   {256, 256, 256},
      {257, 256, 256}, {0xFFFFFFFF, 256, 256},
  };
  for (const Case &c : cases) {
    ByteBuffer buffer = {0, 0, nullptr, 0};
    EXPECT_EQ(PickGranularity(&buffer, c.size), c.step) << c.size;
    EXPECT_EQ(buffer.granularity, c.stored) << c.size;
  }
}

TEST_F(ByteBufferTest, ResizeKeepsTheBytesAndInPlaceTheAddress) {
  Append(&buffer_, 3, "abc");
  ASSERT_EQ(buffer_.capacity, 4u);
  // A block of 4 bytes sits in the memory manager's smallest shape, which holds 8: growing
  // within it needs no move.
  unsigned char *before = buffer_.data;
  Resize(&buffer_, 6);
  EXPECT_EQ(buffer_.data, before);
  EXPECT_EQ(buffer_.capacity, 6u);
  EXPECT_EQ(Content(), "abc");

  // Past the memory manager's small blocks the storage must move; the bytes go with it.
  Resize(&buffer_, 70000);
  EXPECT_EQ(buffer_.capacity, 70000u);
  EXPECT_EQ(Content(), "abc");
  memset(buffer_.data + 3, 'x', 70000 - 3);  // every byte of the new capacity is usable
  buffer_.count = 70000;
  Resize(&buffer_, 140000);
  EXPECT_EQ(Content(), "abc" + std::string(70000 - 3, 'x'));

  // Shrinking below the bytes in use keeps those that fit.
  Resize(&buffer_, 2);
  EXPECT_EQ(buffer_.capacity, 2u);
  EXPECT_EQ(Content(), "ab");
}

TEST_F(ByteBufferTest, ClearKeepsTheGranularityAndTheBufferStaysUsable) {
  buffer_.granularity = 1024;
  Append(&buffer_, 5, "hello");
  Clear(&buffer_);
  EXPECT_EQ(buffer_.capacity, 0u);
  EXPECT_EQ(buffer_.count, 0u);
  EXPECT_EQ(buffer_.data, nullptr);
  EXPECT_EQ(buffer_.granularity, 1024u);
  EXPECT_EQ(Append(&buffer_, 2, "hi"), 0u);
  EXPECT_EQ(buffer_.capacity, 1024u);
  EXPECT_EQ(Content(), "hi");

  // Resizing to nothing frees the storage the same way.
  Resize(&buffer_, 0);
  EXPECT_EQ(buffer_.data, nullptr);
  EXPECT_EQ(buffer_.count, 0u);
  EXPECT_EQ(buffer_.granularity, 1024u);
}

TEST_F(ByteBufferTest, ReleaseTwiceFreesOnce) {
  Append(&buffer_, 4, "data");
  Release(&buffer_);
  EXPECT_EQ(buffer_.data, nullptr);
  // A second release, as an exit handler after an explicit one does, must not free again.
  KErrSetCode(0);
  Release(&buffer_);
  EXPECT_EQ(KErrGetCode(), 0u);
  ByteBuffer empty = {0, 0, nullptr, 0};
  Release(&empty);
  EXPECT_EQ(KErrGetCode(), 0u);
}

TEST_F(ByteBufferTest, MissingBytesOrBufferAppendNothing) {
  Append(&buffer_, 2, "ab");
  KErrSetCode(0);
  EXPECT_EQ(Append(&buffer_, 3, nullptr), 2u);
  EXPECT_EQ(KErrGetCode(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(Content(), "ab");

  KErrSetCode(0);
  EXPECT_EQ(Append(nullptr, 1, "x"), 0u);
  EXPECT_EQ(KErrGetCode(), ERROR_INVALID_PARAMETER);

  // No bytes with nothing to copy is an ordinary empty append.
  KErrSetCode(0);
  EXPECT_EQ(Append(&buffer_, 0, nullptr), 2u);
  EXPECT_EQ(KErrGetCode(), 0u);
}

}  // namespace
