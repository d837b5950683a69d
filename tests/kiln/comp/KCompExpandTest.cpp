// Multi-method blocks: stored blocks, mask 0, unknown bits, and which buffer every step of a
// chain reads and writes.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "kiln/comp/KComp.h"
#include "kiln/comp/KCompInternal.h"
#include "kiln/err/KErr.h"
#include "platform/PlatError.h"

namespace {

// Fake decoders that record where they read and wrote, and copy their input with a mark.
struct STEP {
  char method;
  const void *from;
  void *to;
};
std::vector<STEP> g_steps;

template <char Method>
int Recording(void *dst, uint32_t *size, const void *src, uint32_t srcSize) {
  g_steps.push_back({Method, src, dst});
  std::vector<uint8_t> copy(static_cast<const uint8_t *>(src), static_cast<const uint8_t *>(src) + srcSize);
  copy.push_back((uint8_t)Method);  // each step adds one byte, so the chain's order shows
  uint32_t n = (uint32_t)copy.size() < *size ? (uint32_t)copy.size() : *size;
  memcpy(dst, copy.data(), n);
  *size = n;
  return 1;
}

class KCompExpandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_steps.clear();
    KCompSetDecoder(KCOMP_METHOD_IMPLODE, Recording<'I'>);
    KCompSetDecoder(KCOMP_METHOD_HUFFMAN, Recording<'H'>);
    KCompSetDecoder(KCOMP_METHOD_ADPCM2, Recording<'S'>);
    KCompSetDecoder(KCOMP_METHOD_ADPCM1, Recording<'M'>);
  }
  void TearDown() override {
    for (uint8_t m : {KCOMP_METHOD_IMPLODE, KCOMP_METHOD_HUFFMAN, KCOMP_METHOD_ADPCM1, KCOMP_METHOD_ADPCM2}) {
      KCompSetDecoder(m, nullptr);
    }
  }
};

const char kOther = 'T';  // "the temporary buffer" in the expectations below

// Which buffer each step wrote: 'D' for dst, 'T' for the temporary one.
std::string Targets(const void *dst) {
  std::string targets;
  for (const STEP &s : g_steps) targets += s.to == dst ? 'D' : kOther;
  return targets;
}

}  // namespace

TEST_F(KCompExpandTest, AStoredBlockIsCopiedWhateverItsFirstByte) {
  uint8_t src[4] = {0x02, 1, 2, 3}, dst[4] = {};
  uint32_t size = 4;
  EXPECT_EQ(KCompExpand(dst, &size, src, 4), 1);
  EXPECT_EQ(memcmp(dst, src, 4), 0);
  EXPECT_EQ(size, 4u);
  EXPECT_TRUE(g_steps.empty());
}

TEST_F(KCompExpandTest, MaskZeroIsThePayload) {
  uint8_t src[4] = {0x00, 'a', 'b', 'c'}, dst[8] = {};
  uint32_t size = 8;
  EXPECT_EQ(KCompExpand(dst, &size, src, 4), 1);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(std::string((char *)dst, 3), "abc");
  uint8_t same[8] = {0x00, 'x', 'y'};  // in place
  size = 8;
  EXPECT_EQ(KCompExpand(same, &size, same, 3), 1);
  EXPECT_EQ(std::string((char *)same, 2), "xy");
}

TEST_F(KCompExpandTest, UnknownBitsAndBadArguments) {
  uint8_t dst[8], src[4] = {0};
  for (uint8_t mask : {0x02, 0x04, 0x10, 0x20, 0x0B}) {
    src[0] = mask;
    uint32_t size = 8;
    KErrSetCode(1234);
    EXPECT_EQ(KCompExpand(dst, &size, src, 4), 0) << (int)mask;
    EXPECT_EQ(KErrGetCode(), 1234u);
    EXPECT_EQ(size, 8u);
  }
  EXPECT_TRUE(g_steps.empty());
  struct Case {
    void *dst;
    const void *src;
    uint32_t srcSize, capacity;
  } cases[] = {{nullptr, src, 4, 8}, {dst, nullptr, 4, 8}, {dst, src, 0, 8}, {dst, src, 4, 3}};
  for (const Case &c : cases) {
    uint32_t size = c.capacity;
    EXPECT_EQ(KCompExpand(c.dst, &size, c.src, c.srcSize), 0);
    EXPECT_EQ(KErrGetCode(), ERROR_INVALID_PARAMETER);
  }
}

TEST_F(KCompExpandTest, TheChainAlternatesSoTheLastMethodLandsInDst) {
  struct Case {
    uint8_t mask;
    bool inPlace;
    const char *order;    // the methods, as undone
    const char *targets;  // where each wrote
  } cases[] = {
      {0x09, false, "IH", "TD"},
      {0x49, false, "IHM", "DTD"},
      {0x08, false, "I", "D"},
      {0x08, true, "I", "T"},      // one method in place: the temporary buffer, then moved
      {0x49, true, "IHM", "TDT"},  // every step switched away from its input
      {0xC9, false, "IHSM", "TDTD"},
  };
  for (const Case &c : cases) {
    g_steps.clear();
    uint8_t buffer[64] = {c.mask, 'p', 'q'};
    uint8_t separate[64] = {};
    uint8_t *dst = c.inPlace ? buffer : separate;
    uint32_t size = 64;
    ASSERT_EQ(KCompExpand(dst, &size, buffer, 3), 1) << (int)c.mask;
    std::string order;
    for (const STEP &s : g_steps) order += s.method;
    EXPECT_EQ(order, c.order) << (int)c.mask;
    EXPECT_EQ(Targets(dst), c.targets) << (int)c.mask << " in place " << c.inPlace;
    EXPECT_EQ(std::string((char *)dst, size), std::string("pq") + c.order) << (int)c.mask;
  }
}
