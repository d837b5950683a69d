// Compressed sectors whose stored bytes decode to less than the sector: the reader never hands
// out bytes it did not write. A short multi-method block is damaged data (the fatal report); a
// short implode stream counts as decoded, and the rest of its sector reads as zeros.
#include "KArchiveTestSupport.h"

#include "kiln/comp/KComp.h"
#include "tools/rxa/encode/RxaHuffmanEncode.h"
#include "tools/rxa/encode/RxaImplodeEncode.h"

namespace {

constexpr uint32_t kSector = 512;  // sector shift 0
constexpr uint32_t kDecoded = 100;

class KArchiveShortSector : public KArchiveFixture {
 protected:
  // One file of one whole sector whose stored bytes are replaced by stored.
  ARCHIVEREC *OneShortSector(uint8_t method, const RXABYTES &stored) {
    RXAOPTIONS options;
    options.sectorShift = 0;
    RXALAYOUT layout;
    RXAERROR error;
    EXPECT_TRUE(RxaLayoutBuild({{"short.bin", Pattern(kSector, 5), method}}, options, &layout, &error));
    layout.files[0].sectors = {stored};
    EXPECT_TRUE(RxaLayoutPlace(&layout, &error)) << error.text;
    return OpenLayout(layout);
  }
};

// Reads the whole file into a buffer of 0xA5 bytes; the result of the read.
int ReadAll(ARCHIVEREC *archive, std::vector<uint8_t> *bytes) {
  bytes->assign(kSector, 0xA5);
  FILEREC *file = nullptr;
  if (!KArchiveOpenFile(archive, "short.bin", 0, &file)) return -1;
  uint32_t got = 0;
  int ok = KArchiveReadFile(file, bytes->data(), kSector, &got, nullptr);
  KArchiveCloseFile(file);
  return ok;
}

}  // namespace

TEST_F(KArchiveShortSector, AShortImplodeStreamLeavesZerosBehindItsBytes) {
  RXABYTES data = Pattern(kDecoded, 5), stream;
  ASSERT_TRUE(RxaEncodeImplode(data.data(), kDecoded, 0, 6, &stream));
  ARCHIVEREC *archive = OneShortSector(1, stream);
  ASSERT_NE(archive, nullptr);
  std::vector<uint8_t> bytes;
  ASSERT_EQ(ReadAll(archive, &bytes), 1);
  EXPECT_EQ(RXABYTES(bytes.begin(), bytes.begin() + kDecoded), data);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + kDecoded, bytes.end()),
            std::vector<uint8_t>(kSector - kDecoded, 0));
}

TEST_F(KArchiveShortSector, AShortMultiMethodBlockIsDamagedData) {
  RXABYTES data = Pattern(kDecoded, 5), coded;
  ASSERT_TRUE(RxaEncodeHuffman(data.data(), kDecoded, 0, &coded));
  RXABYTES block = {KCOMP_METHOD_HUFFMAN};
  block.insert(block.end(), coded.begin(), coded.end());
  ARCHIVEREC *archive = OneShortSector(2, block);
  ASSERT_NE(archive, nullptr);
  std::vector<uint8_t> bytes;
  EXPECT_EXIT(ReadAll(archive, &bytes), ::testing::ExitedWithCode(1), "The file data is corrupt");
}
