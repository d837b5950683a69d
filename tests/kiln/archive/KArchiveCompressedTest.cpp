// Compressed archive files end to end: built by the writer with each method, read back through
// the sector reader, enciphered or not, with small and large sectors.
#include "KArchiveTestSupport.h"

#include <math.h>

#include <random>

#include "kiln/comp/KComp.h"

namespace {

using KArchiveCompressed = KArchiveFixture;

RXABYTES Prose(uint32_t size) {
  const std::string words = "the patch stager reads its script and extracts every file; ";
  RXABYTES bytes(size);
  for (uint32_t i = 0; i < size; ++i) bytes[i] = (uint8_t)words[(i * 7 + i / 61) % words.size()];
  return bytes;
}

RXABYTES Audio(uint32_t size) {
  RXABYTES bytes(size);
  for (uint32_t i = 0; i + 1 < size; i += 2) {
    int16_t sample = (int16_t)(9000 * sin(i / 40.0));
    bytes[i] = (uint8_t)sample;
    bytes[i + 1] = (uint8_t)(sample >> 8);
  }
  return bytes;
}

// Bytes no method shrinks.
RXABYTES Noise(uint32_t size) {
  std::mt19937 random(99);
  RXABYTES bytes(size);
  for (uint8_t &b : bytes) b = (uint8_t)random();
  return bytes;
}

// The size sector s of a file of size bytes expands to.
uint32_t Expected(uint32_t size, size_t s, size_t sectors, uint32_t sectorSize) {
  if (s + 1 < sectors || size % sectorSize == 0) return sectorSize;
  return size % sectorSize;
}

struct METHODCASE {
  const char *what;
  uint8_t method;
  uint8_t mask;
};

const METHODCASE kMethods[] = {
    {"implode", 1, 0},
    {"multi huffman", 2, KCOMP_METHOD_HUFFMAN},
    {"multi implode", 2, KCOMP_METHOD_IMPLODE},
    {"multi huffman+implode", 2, KCOMP_METHOD_HUFFMAN | KCOMP_METHOD_IMPLODE},
    {"multi adpcm1+huffman", 2, KCOMP_METHOD_ADPCM1 | KCOMP_METHOD_HUFFMAN},
    {"multi adpcm2+huffman+implode", 2, KCOMP_METHOD_ADPCM2 | KCOMP_METHOD_HUFFMAN | KCOMP_METHOD_IMPLODE},
};

}  // namespace

TEST_F(KArchiveCompressed, EveryMethodReadsBackWhatTheWriterPredicts) {
  for (const METHODCASE &m : kMethods) {
    for (uint32_t shift : {0u, 3u}) {
      for (bool encrypt : {false, true}) {
        SCOPED_TRACE(std::string(m.what) + " shift " + std::to_string(shift) + (encrypt ? " enciphered" : ""));
        RXAOPTIONS options;
        options.sectorShift = shift;
        options.encrypt = encrypt;
        options.compression.multiMask = m.mask;
        // A multiple of the sector size, one that is not, a noisy one that does not shrink.
        std::vector<RXAINPUT> inputs = {{"text.txt", Prose(8192), m.method},
                                        {"odd.txt", Prose(10001), m.method},
                                        {"audio.raw", Audio(12288), m.method},
                                        {"noise.bin", Noise(5000), m.method}};
        RXALAYOUT layout;
        RXAERROR error;
        ASSERT_TRUE(RxaLayoutBuild(inputs, options, &layout, &error)) << error.text;
        ARCHIVEREC *archive = OpenLayout(layout);
        ASSERT_NE(archive, nullptr);
        bool anyCompressed = false;
        for (size_t i = 0; i < inputs.size(); ++i) {
          const RXAFILEPART &part = layout.files[i];
          for (size_t s = 0; s < part.sectors.size(); ++s) {
            uint32_t size = (uint32_t)inputs[i].data.size();
            if (part.sectors[s].size() < Expected(size, s, part.sectors.size(), 512u << shift)) anyCompressed = true;
          }
          EXPECT_EQ(Load(archive, inputs[i].name), Text(part.contents)) << inputs[i].name;
          bool lossy = (m.mask & (KCOMP_METHOD_ADPCM1 | KCOMP_METHOD_ADPCM2)) != 0;
          if (!lossy) {
            EXPECT_EQ(part.contents, inputs[i].data) << inputs[i].name;
          }
        }
        EXPECT_TRUE(anyCompressed);
        // The noise did not shrink: every sector of it is stored as it is (ADPCM halves anything).
        const RXAFILEPART &noise = layout.files[3];
        for (size_t s = 0; s < noise.sectors.size() && !(m.mask & (KCOMP_METHOD_ADPCM1 | KCOMP_METHOD_ADPCM2)); ++s) {
          EXPECT_EQ(noise.sectors[s].size(), Expected(5000, s, noise.sectors.size(), 512u << shift)) << s;
        }
        KArchiveClose(archive);
      }
    }
  }
}

TEST_F(KArchiveCompressed, SmallReadsOfACompressedFile) {
  RXAOPTIONS options;
  options.compression.multiMask = KCOMP_METHOD_HUFFMAN | KCOMP_METHOD_IMPLODE;
  ARCHIVEREC *archive = Open({{"f", Prose(20000), 2}}, options);
  FILEREC *file = nullptr;
  ASSERT_TRUE(KArchiveOpenFile(archive, "f", 0, &file));
  RXABYTES read;
  uint8_t piece[333];
  uint32_t got = 0;
  while (KArchiveReadFile(file, piece, sizeof piece, &got, nullptr)) read.insert(read.end(), piece, piece + got);
  read.insert(read.end(), piece, piece + got);
  EXPECT_EQ(read, Prose(20000));
  KArchiveCloseFile(file);
}

TEST_F(KArchiveCompressed, ImplodedSectorsShareOneWorkAreaUntilShutdown) {
  ARCHIVEREC *archive = Open({{"a", Prose(9000), 1}, {"b", Prose(7000), 1}});
  EXPECT_EQ(Load(archive, "a"), Text(Prose(9000)));
  struct KCOMPIMPLODEWORK *work = KArchiveImplodeWork();
  EXPECT_EQ(Load(archive, "b"), Text(Prose(7000)));
  EXPECT_EQ(KArchiveImplodeWork(), work);
  KArchiveShutdown();
  // A new work area after the shutdown: the memory manager hands out a fresh block.
  EXPECT_NE(KArchiveImplodeWork(), nullptr);
}

TEST_F(KArchiveCompressed, AnUnknownMaskInAMultiMethodSectorIsCorruptData) {
  RXALAYOUT layout;
  ASSERT_TRUE(RxaLayoutBuild({{"bad", Prose(9000), 2}}, {}, &layout, nullptr));
  layout.files[0].sectors[0][0] = 0x02;  // an unknown method bit in the first sector's mask
  ASSERT_TRUE(RxaLayoutPlace(&layout, nullptr));
  ARCHIVEREC *archive = OpenLayout(layout);
  ASSERT_NE(archive, nullptr);
  EXPECT_EXIT(Load(archive, "bad"), ::testing::ExitedWithCode(1), "test.rxa : error 131: ");
}
