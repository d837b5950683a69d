// The cipher table, the name hash, the block cipher and the keys.
#include <gtest/gtest.h>

#include <string.h>

#include "kiln/archive/KArchiveCipher.h"
#include "kiln/archive/KArchiveFormat.h"

namespace {

class KArchiveCipher : public ::testing::Test {
 protected:
  void SetUp() override { KArchiveBuildCipherTable(); }
  const uint32_t *Table() { return KArchiveCipherTable(); }
};

}  // namespace

TEST_F(KArchiveCipher, TheTableComesFromTheGenerator) {
  // Word g*256 + i is filled by the (5i + g)-th pair of steps: high half first.
  uint64_t state = KCIPHER_G;
  auto step = [&state] { return (uint32_t)(state = (state * KCIPHER_M + KCIPHER_A) % KCIPHER_N); };
  uint32_t expected[10];
  for (uint32_t &word : expected) {
    uint32_t high = step() & 0xFFFF;
    word = (high << 16) | (step() & 0xFFFF);
  }
  for (uint32_t g = 0; g < 5; ++g) {
    EXPECT_EQ(Table()[g * 256 + 0], expected[g]) << g;
    EXPECT_EQ(Table()[g * 256 + 1], expected[5 + g]) << g;
  }
  const uint32_t *before = Table();
  KArchiveBuildCipherTable();  // built once
  EXPECT_EQ(Table(), before);
}

TEST_F(KArchiveCipher, NamesHashWithoutRegardToCase) {
  for (uint32_t group = 0; group < 5; ++group) {
    EXPECT_EQ(KArchiveHashString("(hash table)", group), KArchiveHashString("(HASH TABLE)", group));
    EXPECT_NE(KArchiveHashString("(hash table)", group), KArchiveHashString("(hash_table)", group));
    EXPECT_EQ(KArchiveHashString("", group), KCIPHER_H1);
    EXPECT_EQ(KArchiveHashString(nullptr, group), KCIPHER_H1);
  }
  EXPECT_NE(KArchiveHashString("stager.lst", KFILE_HASH_NAME_A),
            KArchiveHashString("stager.lst", KFILE_HASH_NAME_B));
}

TEST_F(KArchiveCipher, HighBytesSelectTheGroupBefore) {
  // One byte 0xE9 (-23 as a signed byte): s1 = entry ^ (H1 + H2).
  uint32_t mixed = KCIPHER_H1 + KCIPHER_H2;
  EXPECT_EQ(KArchiveHashString("\xE9", KFILE_HASH_NAME_A), Table()[233] ^ mixed);
  EXPECT_EQ(KArchiveHashString("\xE9", KFILE_HASH_STREAM), Table()[3 * 256 + 233] ^ mixed);
  // Group 0 has no group before it: the index wraps round to the last group.
  EXPECT_EQ(KArchiveHashString("\xE9", KFILE_HASH_POSITION), Table()[1280 - 23] ^ mixed);
  EXPECT_EQ(KArchiveHashString("\xFF\x80", KFILE_HASH_POSITION),
            KArchiveHashString("\xFF\x80", KFILE_HASH_POSITION));
  EXPECT_EQ(KArchiveHashString("A", KFILE_HASH_KEY), Table()[3 * 256 + 'A'] ^ mixed);
  EXPECT_EQ(KArchiveHashString("a", KFILE_HASH_KEY), Table()[3 * 256 + 'A'] ^ mixed);
}

TEST_F(KArchiveCipher, DecipheringWorksOnWholeWords) {
  uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
  KArchiveDecryptBlock(bytes, 6, 0x12345678);
  EXPECT_NE(memcmp(bytes, "\x01\x02\x03\x04", 4), 0);
  EXPECT_EQ(bytes[4], 5);
  EXPECT_EQ(bytes[5], 6);
  uint8_t small[3] = {7, 8, 9};
  KArchiveDecryptBlock(small, 3, 0x12345678);
  EXPECT_EQ(memcmp(small, "\x07\x08\x09", 3), 0);

  // The first word by hand: s2 = H2 + stream[k & 0xFF]; plain = word ^ (k + s2).
  uint32_t key = 0xCAFE0042, word = 0x11223344;
  uint32_t s2 = KCIPHER_H2 + Table()[4 * 256 + 0x42];
  uint32_t plain = word;
  KArchiveDecryptBlock(&plain, 4, key);
  EXPECT_EQ(plain, word ^ (key + s2));
}

TEST_F(KArchiveCipher, KeyBitsAboveTheLowByteStillCount) {
  uint32_t a[2] = {0xDEADBEEF, 0x01020304}, b[2] = {0xDEADBEEF, 0x01020304};
  KArchiveDecryptBlock(a, 8, 0x00000142);
  KArchiveDecryptBlock(b, 8, 0x00000042);  // differs only in bit 8
  EXPECT_NE(a[0], b[0]);
}

TEST_F(KArchiveCipher, TheStreamDependsOnThePlainText) {
  uint32_t a[2] = {1, 7}, b[2] = {2, 7};
  KArchiveDecryptBlock(a, 8, 99);
  KArchiveDecryptBlock(b, 8, 99);
  EXPECT_NE(a[1], b[1]);  // the second word's stream differs because the first plain word does
}

TEST_F(KArchiveCipher, FileKeysUseTheBareName) {
  uint32_t plain = KArchiveFileKey("file.TXT", 0, 0, 0);
  EXPECT_EQ(KArchiveFileKey("data\\sub\\File.txt", 0, 0, 0), plain);
  EXPECT_EQ(KArchiveFileKey("C:File.txt", 0, 0, 0), plain);
  EXPECT_EQ(KArchiveFileKey("C:\\a\\b:c\\FILE.txt", 0, 0, 0), plain);
  EXPECT_EQ(plain, KArchiveHashString("file.txt", KFILE_HASH_KEY));
  EXPECT_EQ(KArchiveFileKey("file.txt", KFILE_FLAG_FIX_KEY, 0x1000, 77), (plain + 0x1000) ^ 77u);
  EXPECT_EQ(KArchiveHashTableKey(), KArchiveHashString("(hash table)", KFILE_HASH_KEY));
  EXPECT_EQ(KArchiveBlockTableKey(), KArchiveHashString("(block table)", KFILE_HASH_KEY));
}
