// rxa's writer library: the cipher it enciphers with, the layout it gives an archive byte for
// byte, its refusals, the edits a damaged fixture is made of, and archives it builds read back
// through the library's reader.
#include <gtest/gtest.h>
#include <string.h>

#include <fstream>
#include <string>
#include <vector>

#include "kiln/archive/KArchive.h"
#include "kiln/archive/KArchiveCipher.h"
#include "kiln/comp/KComp.h"
#include "kiln/err/KErr.h"
#include "kiln/mem/KMem.h"
#include "platform/PlatError.h"
#include "tests/support/PatternFill.h"
#include "tests/support/TempDir.h"
#include "tools/rxa/RxaInspect.h"
#include "tools/rxa/RxaWriter.h"

namespace {

// The same count and seed must give the same bytes: the prefix test builds its file from
// Pattern(100, 1) again for each case and compares whole archives.
RXABYTES Pattern(size_t count, uint32_t seed) {
  RXABYTES bytes(count);
  FillPattern(bytes.data(), count, seed);
  return bytes;
}

// Reads a little-endian word, so bytes 20 13 00 00 in hex give 0x1320. A word that runs past the
// end fails the test but still returns 0, because a function with a result cannot use the ASSERT
// macros; the caller carries on with that 0.
uint32_t U32(const RXABYTES &bytes, size_t at) {
  if (at + 4 > bytes.size()) {
    ADD_FAILURE() << "a word at " << at << " of " << bytes.size() << " bytes";
    return 0;
  }
  // Each byte is widened to uint32_t before its shift. Left as a promoted int, a top byte of 0x80
  // or more would be shifted into the sign bit.
  return (uint32_t)bytes[at] | (uint32_t)bytes[at + 1] << 8 | (uint32_t)bytes[at + 2] << 16 |
         (uint32_t)bytes[at + 3] << 24;
}

// count bytes from at; none, and a failure, when they are not all there.
RXABYTES Slice(const RXABYTES &bytes, size_t at, size_t count) {
  // The second test subtracts instead of adding, so a huge count cannot wrap around and pass. With
  // 10 bytes, at 8 and count 3, it compares 3 with the 2 that are left and fails.
  if (at > bytes.size() || count > bytes.size() - at) {
    ADD_FAILURE() << "bytes " << at << " to " << at + count << " of " << bytes.size();
    return {};
  }
  return RXABYTES(bytes.begin() + (ptrdiff_t)at, bytes.begin() + (ptrdiff_t)(at + count));
}

// A refused build is recorded as a failure and the layout is still returned, so a test that
// indexes into it may need its own ASSERT first.
RXALAYOUT Built(const std::vector<RXAINPUT> &inputs, const RXAOPTIONS &options = {}) {
  RXALAYOUT layout;
  RXAERROR error;
  EXPECT_TRUE(RxaLayoutBuild(inputs, options, &layout, &error)) << error.text;
  return layout;
}

// Kept apart from Built so that a test can change the layout between the two steps and see its
// change in the bytes.
RXABYTES Bytes(const RXALAYOUT &layout) {
  RXABYTES bytes;
  RXAERROR error;
  EXPECT_TRUE(RxaLayoutSerialise(layout, &bytes, &error)) << error.text;
  return bytes;
}

// Every table on text that a fixed table grows and implode shrinks again: the reader undoes each
// step into a buffer of the sector's size, so such a chain must not be written (the sector is
// stored instead), and whatever is written must decode to the text.
TEST(RxaEncodeSector, AMultiMethodSectorDecodesWholeWithEveryHuffmanTable) {
  // The line is 39 characters long, so 105 copies make 4095, one short, and the loop adds another
  // to reach 4134.
  std::string line = "Extract lib\\x86_64-linux-gnu\\libfoo.so\n", text;
  while (text.size() < 4096) text += line;
  // The cut leaves exactly 4096 bytes, the last of them the first letter of a new line.
  text.resize(4096);
  const uint8_t *data = reinterpret_cast<const uint8_t *>(text.data());
  const uint32_t size = (uint32_t)text.size();
  for (uint32_t table = 0; table <= 8; ++table) {
    SCOPED_TRACE(table);
    RXACOMPRESSION compression;
    compression.multiMask = KCOMP_METHOD_HUFFMAN | KCOMP_METHOD_IMPLODE;
    compression.huffmanTable = table;
    RXABYTES decoded;
    RXABYTES stored =
        RxaEncodeSector(compression, KFILE_COMPRESS_MULTI >> 8, data, size, &decoded);
    EXPECT_EQ(std::string(decoded.begin(), decoded.end()), text);
    // A result as long as the input stands for a sector stored uncompressed. It has to be the text
    // itself, and it must not go to KCompExpand, which expects compressed data.
    if (stored.size() == size) {
      EXPECT_EQ(std::string(stored.begin(), stored.end()), text);
      continue;
    }
    std::vector<uint8_t> out(size);
    // Goes in as the room in out and comes back as the number of bytes written, which is why the
    // comparison below stops at produced.
    uint32_t produced = size;
    ASSERT_TRUE(KCompExpand(out.data(), &produced, stored.data(), (uint32_t)stored.size()));
    EXPECT_EQ(std::string(out.begin(), out.begin() + produced), text);
  }
}

TEST(RxaEncryptBlock, IsUndoneByTheLibrarysDecipheringAtEverySize) {
  // This test calls the deciphering directly, with no archive built or opened before it, so it
  // sets up the cipher table itself.
  KArchiveBuildCipherTable();
  // The sizes cover no data, less than one word, exactly one word, and whole words followed by
  // one, two or three odd bytes.
  for (uint32_t size : {0u, 3u, 4u, 6u, 17u, 4096u, 4099u}) {
    for (uint32_t key : {0u, 1u, 0x100u, 0xDEADBEEFu, 0xFFFFFFFFu}) {
      SCOPED_TRACE("size " + std::to_string(size) + " key " + std::to_string(key));
      const RXABYTES plain = Pattern(size, key ^ size);
      RXABYTES data = plain;
      RxaEncryptBlock(data.data(), size, key);
      // Rounds down to whole words: 17 gives 16, 4099 gives 4096, and 3 gives 0, where nothing is
      // enciphered.
      const uint32_t whole = size / 4 * 4;
      // The words change, the one to three bytes behind them do not.
      if (whole > 0) {
        EXPECT_NE(Slice(data, 0, whole), Slice(plain, 0, whole));
      }
      // For a size that is a multiple of four both slices are empty and compare equal, so no guard
      // is needed here.
      EXPECT_EQ(Slice(data, whole, size - whole), Slice(plain, whole, size - whole));
      KArchiveDecryptBlock(data.data(), size, key);
      EXPECT_EQ(data, plain);
    }
  }
}

TEST(RxaEncryptBlock, TheStreamFollowsThePlainWords) {
  // Two runs that differ only in their first word encipher their second word differently: the
  // key stream is fed with the plain text, as the reader's is.
  RXABYTES a(8, 0), b(8, 0);
  // The second words stay zero in both runs and the key is the same, so a difference in bytes 4 to
  // 7 can come only from the first word.
  b[0] = 1;
  RxaEncryptBlock(a.data(), 8, 42);
  RxaEncryptBlock(b.data(), 8, 42);
  EXPECT_NE(Slice(a, 4, 4), Slice(b, 4, 4));
}

TEST(RxaLayout, PutsHeaderDataHashAndBlockTablesInThatOrder) {
  // Neither file is compressed or enciphered, so their bytes can be compared in place. The 3-byte
  // file leaves the tables at an odd offset, which shows that nothing is aligned.
  const RXABYTES first = Pattern(5000, 1), second = Pattern(3, 2);
  const RXABYTES bytes = Bytes(Built({{"data\\first.bin", first}, {"second", second}}));
  // Fatal, because the memcmp and the direct indexing below have no bounds check of their own.
  ASSERT_GE(bytes.size(), 32u);
  EXPECT_EQ(U32(bytes, 0), KFILE_ARCHIVE_MAGIC);
  // Comparing the bytes as well as the number pins down the order in which the magic is stored.
  EXPECT_EQ(memcmp(bytes.data(), "RXA\x1A", 4), 0);
  EXPECT_EQ(U32(bytes, 4), 32u);                    // header size
  EXPECT_EQ(U32(bytes, 8), bytes.size());           // archive size: all of it
  EXPECT_EQ(bytes[12] | bytes[13] << 8, 0);         // format version
  EXPECT_EQ(bytes[14] | bytes[15] << 8, 3);         // sector shift
  EXPECT_EQ(U32(bytes, 16), 32u + 5000 + 3);        // hash table right behind the data
  // In numbers: the data ends at 32 + 5003 = 5035, the 256 bytes of hash table bring the block
  // table to 5291, and its two entries of 16 bytes end the archive at 5323.
  EXPECT_EQ(U32(bytes, 20), 32u + 5003 + 16 * 16);  // block table behind the hash table
  EXPECT_EQ(U32(bytes, 24), 16u);
  EXPECT_EQ(U32(bytes, 28), 2u);
  EXPECT_EQ(bytes.size(), 32u + 5003 + 16 * 16 + 2 * 16);  // the block table ends the archive
  EXPECT_EQ(Slice(bytes, 32, 5000), first);
  EXPECT_EQ(Slice(bytes, 5032, 3), second);

  RXAVIEW view;
  RXAERROR error;
  ASSERT_TRUE(RxaInspectBytes(bytes, &view, &error)) << error.text;
  ASSERT_EQ(view.blocks.size(), 2u);
  EXPECT_EQ(view.blocks[0].dataOffset, 32u);
  EXPECT_EQ(view.blocks[0].storedSize, 5000u);
  EXPECT_EQ(view.blocks[0].fileSize, 5000u);
  EXPECT_EQ(view.blocks[0].flags, KFILE_FLAG_EXISTS);
  EXPECT_EQ(view.blocks[1].dataOffset, 5032u);
  EXPECT_EQ(view.blocks[1].storedSize, 3u);

  // Each name on its probe from its start slot, with both check hashes and the neutral variant.
  uint32_t used = 0;
  // Adds one for each slot that is not empty. A deleted slot would count too, so the total of 2
  // also shows that a fresh table has none.
  for (const HASHENTRY &e : view.hash) used += e.blockIndex != KFILE_HASH_EMPTY;
  EXPECT_EQ(used, 2u);
  const char *names[] = {"data\\first.bin", "second"};
  for (uint32_t i = 0; i < 2; ++i) {
    uint32_t slot = RxaHashStart(names[i], 16), step = 0;
    while (step++ < 16 && view.hash[slot].blockIndex != i) slot = (slot + 1) % 16;
    // A name found on its k-th probe leaves step at k, from 1 to 16. A full round without a find
    // increments step once more in the failing loop test and leaves 17.
    ASSERT_LE(step, 16u) << names[i] << " is in no slot";
    const HASHENTRY &e = view.hash[slot];
    // The entry holds no name, just these two hashes, so they are what tells one name from another
    // that shares its start slot.
    EXPECT_EQ(e.nameHashA, KArchiveHashString(names[i], KFILE_HASH_NAME_A));
    EXPECT_EQ(e.nameHashB, KArchiveHashString(names[i], KFILE_HASH_NAME_B));
    EXPECT_EQ(e.variantCode, 0);
    EXPECT_EQ(e.variantClass, 0);
  }
}

TEST(RxaLayout, TheTablesAreEncipheredWithTheirKeys) {
  const RXABYTES bytes = Bytes(Built({{"one", Pattern(10, 1)}}));
  // The offsets count from the archive's header. There is no prefix here, so they are positions in
  // bytes as well.
  const uint32_t hashAt = U32(bytes, 16), blockAt = U32(bytes, 20);
  RXABYTES hash = Slice(bytes, hashAt, 16 * 16), block = Slice(bytes, blockAt, 16);
  // An empty slot deciphers to all ones; in the file it must not read so.
  EXPECT_NE(hash, RXABYTES(hash.size(), 0xFF));
  KArchiveDecryptBlock(hash.data(), (uint32_t)hash.size(), KArchiveHashTableKey());
  KArchiveDecryptBlock(block.data(), (uint32_t)block.size(), KArchiveBlockTableKey());
  const uint32_t slot = RxaHashStart("one", 16);
  // A hash entry takes 16 bytes with its block index in the last word, hence the 12. With one file
  // in the table, the slot after it must still be empty.
  EXPECT_EQ(U32(hash, slot * 16 + 12), 0u);
  EXPECT_EQ(U32(hash, ((slot + 1) % 16) * 16 + 12), KFILE_HASH_EMPTY);
  // In a block entry the first word is the data offset and the third, at byte 8, is the unpacked
  // size.
  EXPECT_EQ(U32(block, 0), 32u);
  EXPECT_EQ(U32(block, 8), 10u);
}

// With 0 asked, the cases fit the smallest power of two that is at least twice the file count and
// no less than 16: 8 files get 16 entries, 9 need 18 and get 32, 17 need 34 and get 64. A size
// that is asked for is used as it stands, even if the files fill it completely.
TEST(RxaLayout, TheHashTableSizeFollowsTheFileCount) {
  struct Case {
    size_t files;
    uint32_t asked;
    uint32_t entries;
  } cases[] = {
      {0, 0, 16}, {1, 0, 16}, {8, 0, 16}, {9, 0, 32}, {16, 0, 32}, {17, 0, 64},
      {3, 4, 4},  {4, 4, 4},  {1, 1, 1},  {2, 1024, 1024},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.files) + " files, asked " + std::to_string(c.asked));
    std::vector<RXAINPUT> inputs;
    for (size_t i = 0; i < c.files; ++i) inputs.push_back({"f" + std::to_string(i), {}});
    RXAOPTIONS options;
    options.hashEntries = c.asked;
    RXALAYOUT layout = Built(inputs, options);
    EXPECT_EQ(layout.hash.size(), c.entries);
    EXPECT_EQ(layout.header.hashEntryCount, c.entries);
    for (size_t i = 0; i < c.files; ++i) {
      // The names were stored with a small f, so finding them with a capital one shows that the
      // lookup ignores case.
      const int32_t slot = RxaHashFind(layout, "F" + std::to_string(i));
      ASSERT_GE(slot, 0);
      EXPECT_EQ(layout.hash[(size_t)slot].blockIndex, i);
    }
  }
}

// Each case breaks one rule and expects its own error code. The repeated name differs from its
// twin only in case and has another file between the two, so comparing exact spellings or
// neighbours would miss it.
TEST(RxaLayout, RefusesWhatTheReaderCouldNotServe) {
  struct Case {
    const char *why;
    std::vector<RXAINPUT> inputs;
    uint32_t sectorShift;
    uint32_t hashEntries;
    uint32_t code;
  } cases[] = {
      {"an empty name", {{"", {}}}, 3, 0, ERROR_INVALID_PARAMETER},
      {"a name of 260 characters", {{std::string(260, 'n'), {}}}, 3, 0,
       ERROR_FILENAME_EXCED_RANGE},
      {"a name with a NUL", {{std::string("a\0b", 3), {}}}, 3, 0, ERROR_FILENAME_EXCED_RANGE},
      {"one name twice", {{"Data\\A.txt", {}}, {"b", {}}, {"data\\a.TXT", {}}}, 3, 0,
       ERROR_ALREADY_EXISTS},
      {"a sector shift of 16", {{"a", {}}}, 16, 0, ERROR_INVALID_PARAMETER},
      {"hash entries not a power of two", {{"a", {}}}, 3, 12, ERROR_INVALID_PARAMETER},
      {"hash entries fewer than files", {{"a", {}}, {"b", {}}, {"c", {}}}, 3, 2,
       ERROR_INVALID_PARAMETER},
      {"hash entries past the bound", {{"a", {}}}, 3, RXA_MAX_HASH_ENTRIES * 2,
       ERROR_INVALID_PARAMETER},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    RXAOPTIONS options;
    options.sectorShift = c.sectorShift;
    options.hashEntries = c.hashEntries;
    // Filled beforehand so that the last check proves a refused build empties the output instead
    // of leaving old bytes in it.
    RXABYTES bytes = {1, 2, 3};
    RXAERROR error;
    EXPECT_FALSE(RxaBuild(c.inputs, options, &bytes, &error));
    EXPECT_EQ(error.code, c.code);
    EXPECT_FALSE(error.text.empty());
    EXPECT_TRUE(bytes.empty());
  }
  // The bounds themselves are fine.
  RXAOPTIONS options;
  options.sectorShift = RXA_MAX_SECTOR_SHIFT;
  RXABYTES bytes;
  // Also shows that a null error pointer is accepted by a build that succeeds.
  EXPECT_TRUE(RxaBuild({{std::string(RXA_MAX_NAME, 'n'), {1}}}, options, &bytes, nullptr));
}

TEST(RxaLayout, TheSameInputsGiveTheSameBytes) {
  std::vector<RXAINPUT> inputs = {
      {"a", Pattern(9000, 1)}, {"b\\c", Pattern(1, 2), 2}, {"d", Pattern(0, 3), 1, 1, 1}};
  RXAOPTIONS options;
  // Enciphering and a prefix are switched on so that the comparison covers them too; a byte taken
  // from uninitialised memory or a clock would show as a difference.
  options.encrypt = true;
  options.prefix = Pattern(700, 4);
  RXABYTES one, two;
  ASSERT_TRUE(RxaBuild(inputs, options, &one, nullptr));
  ASSERT_TRUE(RxaBuild(inputs, options, &two, nullptr));
  EXPECT_EQ(one, two);
  // And the order of the inputs is part of them.
  std::swap(inputs[0], inputs[2]);
  ASSERT_TRUE(RxaBuild(inputs, options, &two, nullptr));
  // Data is laid down in input order, so the swap changes the offsets and the block entries even
  // though the set of files is the same.
  EXPECT_NE(one, two);
}

TEST(RxaLayout, ThePrefixIsPaddedToTheNextMultipleOf512) {
  struct Case {
    size_t prefix;
    size_t header;
  } cases[] = {{0, 0}, {1, 512}, {511, 512}, {512, 512}, {513, 1024}, {0x22000, 0x22000}};
  RXABYTES plain;
  // The archive without a prefix is the reference that each case below must contain unchanged.
  ASSERT_TRUE(RxaBuild({{"x", Pattern(100, 1)}}, {}, &plain, nullptr));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.prefix);
    RXAOPTIONS options;
    options.prefix = Pattern(c.prefix, 9);
    // The prefix ends in a non-zero byte, so the padding shows.
    if (c.prefix) options.prefix.back() = 0xAA;
    RXABYTES bytes;
    ASSERT_TRUE(RxaBuild({{"x", Pattern(100, 1)}}, options, &bytes, nullptr));
    // Fatal, since the slices below rely on this size. A prefix of 513 bytes, for example, must
    // put the header at 1024.
    ASSERT_EQ(bytes.size(), c.header + plain.size());
    EXPECT_EQ(Slice(bytes, 0, c.prefix), options.prefix);
    EXPECT_EQ(Slice(bytes, c.prefix, c.header - c.prefix), RXABYTES(c.header - c.prefix, 0));
    // Offsets count from the header, so the archive behind the prefix is the same bytes.
    EXPECT_EQ(Slice(bytes, c.header, plain.size()), plain);
  }
}

// Deciphers and checks file part i of an archive the way the reader reads it.
void CheckStoredBytes(const RXALAYOUT &layout, const RXABYTES &bytes, const RXABYTES &contents,
                      uint32_t i) {
  // Part i is taken to belong to block i, which holds for a layout straight from Built; a layout
  // whose parts were given other blocks could not be checked this way.
  const BLOCKENTRY &block = layout.blocks[i];
  const RXAFILEPART &part = layout.files[i];
  const uint32_t sector = RxaSectorSize(layout.sectorShift);
  // Rounds up: three sectors and 5 bytes make 4, exactly one sector makes 1, and an empty file
  // makes 0, so the loop below does not run for it.
  const uint32_t count = (block.fileSize + sector - 1) / sector;
  // Used directly as a position in bytes, so this helper works only for archives without a prefix.
  const size_t base = block.dataOffset;
  std::vector<uint32_t> table;
  if (part.withTable) {
    // The table has one offset more than there are sectors; the extra one marks the end of the
    // last sector. It is enciphered with the key less one, while sector j uses the key plus j, so
    // the table shares no key with the first sector.
    RXABYTES raw = Slice(bytes, base, (count + 1) * 4);
    if (part.enciphered) KArchiveDecryptBlock(raw.data(), (uint32_t)raw.size(), part.key - 1);
    for (uint32_t j = 0; j <= count; ++j) table.push_back(U32(raw, j * 4));
    // The first sector starts right behind the table, so its offset equals the table's own size:
    // two sectors need three offsets, and the first of them is 12.
    EXPECT_EQ(table[0], (count + 1) * 4);
    EXPECT_EQ(table[count], block.storedSize);
  } else {
    EXPECT_EQ(block.storedSize, block.fileSize);
  }
  RXABYTES out;
  for (uint32_t j = 0; j < count; ++j) {
    // Each sector but the last is full. The last holds the remainder, except that a remainder of 0
    // means it is full too; without that test a file of exactly one sector would be expected to
    // hold no bytes.
    const uint32_t expected = j + 1 < count || block.fileSize % sector == 0
                                  ? sector
                                  : block.fileSize % sector;
    // Table offsets count from the start of the file's data and so include the table. Without a
    // table the sectors lie at fixed distances, which works because none of them is shortened.
    const size_t at = part.withTable ? base + table[j] : base + (size_t)j * sector;
    // Without an encoder every sector is stored at its expected size.
    if (part.withTable) {
      EXPECT_EQ(table[j + 1] - table[j], expected);
    }
    RXABYTES raw = Slice(bytes, at, expected);
    // The key grows by one with each sector, and the cipher starts afresh for each, so a sector
    // can be read without the ones before it.
    if (part.enciphered) KArchiveDecryptBlock(raw.data(), (uint32_t)raw.size(), part.key + j);
    out.insert(out.end(), raw.begin(), raw.end());
  }
  EXPECT_EQ(out, contents);
}

TEST(RxaLayout, SectorsTablesAndKeysForEveryKindOfFile) {
  struct Case {
    uint32_t shift;
    uint8_t method;
    bool encrypt;
    bool fixKey;
  } cases[] = {
      {3, 0, false, false}, {3, 0, true, false}, {0, 0, true, true},  {3, 1, false, false},
      {3, 2, false, false}, {0, 1, true, false}, {1, 2, true, true},  {5, 2, true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("shift " + std::to_string(c.shift) + " method " + std::to_string(c.method) +
                 (c.encrypt ? " encrypted" : "") + (c.fixKey ? " fix-key" : ""));
    const uint32_t s = RxaSectorSize(c.shift);
    std::vector<RXAINPUT> inputs;
    // The sizes sit on both sides of a sector's end, where the sector count and the last sector's
    // length change. Those below 4 bytes hold no whole word, so enciphering leaves their data as
    // it was.
    for (uint32_t size : {0u, 1u, 3u, s - 1, s, s + 1, 3 * s + 5}) {
      inputs.push_back({"dir\\f" + std::to_string(size) + ".bin", Pattern(size, size), c.method});
    }
    RXAOPTIONS options;
    options.sectorShift = c.shift;
    options.encrypt = c.encrypt;
    options.fixKey = c.fixKey;
    const RXALAYOUT layout = Built(inputs, options);
    const RXABYTES bytes = Bytes(layout);
    for (uint32_t i = 0; i < inputs.size(); ++i) {
      SCOPED_TRACE(inputs[i].name);
      const BLOCKENTRY &block = layout.blocks[i];
      // The method number goes into the flags from bit 8 up: method 1 sets 0x100 and method 2 sets
      // 0x200.
      uint32_t flags = KFILE_FLAG_EXISTS | (uint32_t)c.method << 8;
      if (c.encrypt) flags |= KFILE_FLAG_ENCRYPTED;
      if (c.fixKey) flags |= KFILE_FLAG_FIX_KEY;
      EXPECT_EQ(block.flags, flags);
      EXPECT_EQ(block.fileSize, inputs[i].data.size());
      // The key is the bare name's, adjusted by the offset from the header and the size.
      uint32_t key = KArchiveHashString(("f" + std::to_string(block.fileSize) + ".bin").c_str(),
                                        KFILE_HASH_KEY);
      // The offset is added before the size is mixed in, and the order matters. A hash of 0x1000
      // with offset 32 and size 3 gives 0x1020 ^ 3 = 0x1023. Since the offset takes part, a file
      // placed elsewhere gets another key.
      if (c.fixKey) key = (key + block.dataOffset) ^ block.fileSize;
      EXPECT_EQ(layout.files[i].key, key);
      CheckStoredBytes(layout, bytes, inputs[i].data, i);
    }
  }
}

TEST(RxaLayout, PerFileChoicesOverrideTheArchives) {
  RXAOPTIONS options;
  options.encrypt = true;
  options.fixKey = true;
  // After the method come the choices for enciphering and for the adjusted key: 0 turns one off,
  // and -1 or leaving it out follows the archive's options.
  const RXALAYOUT layout = Built(
      {{"as archive", {1}}, {"plain", {2}, 0, 0, 0}, {"own key", {3}, 0, -1, 0}}, options);
  EXPECT_EQ(layout.blocks[0].flags,
            KFILE_FLAG_EXISTS | KFILE_FLAG_ENCRYPTED | KFILE_FLAG_FIX_KEY);
  EXPECT_EQ(layout.blocks[1].flags, KFILE_FLAG_EXISTS);
  // The part's own mark is checked beside the block's flag, because the two are stored separately
  // and have to agree.
  EXPECT_FALSE(layout.files[1].enciphered);
  EXPECT_EQ(layout.blocks[2].flags, KFILE_FLAG_EXISTS | KFILE_FLAG_ENCRYPTED);
}

TEST(RxaHash, CollidingNamesProbeOnAndWrapAround) {
  // Names whose probe starts in the last slot of 16: the first takes it, the next wrap to 0, 1.
  std::vector<std::string> last;
  // Names are tried until three start in slot 15. The loop has no other limit and relies on the
  // hash spreading names over the slots.
  for (int i = 0; last.size() < 3; ++i) {
    const std::string name = "wrap" + std::to_string(i);
    if (RxaHashStart(name, 16) == 15) last.push_back(name);
  }
  std::vector<RXAINPUT> inputs;
  for (const std::string &name : last) inputs.push_back({name, {}});
  // Three files get the default 16 entries, the size the names were picked for. In a table of
  // another size their start slots would differ.
  RXALAYOUT layout = Built(inputs);
  EXPECT_EQ(RxaHashFind(layout, last[0]), 15);
  EXPECT_EQ(RxaHashFind(layout, last[1]), 0);
  EXPECT_EQ(RxaHashFind(layout, last[2]), 1);
  // Slot 0 holds block 1 because the block index follows the order of the inputs, not the slot.
  EXPECT_EQ(layout.hash[0].blockIndex, 1u);

  // A full table takes no more, and a lookup of a missing name ends after one round.
  RXALAYOUT full = Built({{"a", {}}, {"b", {}}}, [] {
    RXAOPTIONS o;
    // Two files in two entries leave no empty slot to stop a probe, so a search for a missing name
    // can end only by counting its steps.
    o.hashEntries = 2;
    return o;
  }());
  EXPECT_EQ(RxaHashInsert(&full, "c", 2), -1);
  EXPECT_EQ(RxaHashFind(full, "c"), -1);
  EXPECT_GE(RxaHashFind(full, "A"), 0);
}

TEST(RxaHash, InsertAndFindFollowTheReadersRules) {
  RXALAYOUT layout = Built({{"x", {1}}});
  const uint32_t start = RxaHashStart("x", 16);
  // Fatal, because the slot numbers below are worked out from start. If start were 5, the variant
  // would go to 6 and the neutral entry added later to 7.
  ASSERT_EQ(RxaHashFind(layout, "X"), (int32_t)start);

  // A variant of the same name goes in the next empty slot and is never the one served.
  EXPECT_EQ(RxaHashInsert(&layout, "x", 0, 0x409, 0), (int32_t)((start + 1) % 16));
  EXPECT_EQ(RxaHashFind(layout, "x"), (int32_t)start);
  // Deleting the neutral entry leaves only the variant, which is not served; a deleted slot is
  // passed over by the probe and by an insert.
  layout.hash[start].blockIndex = KFILE_HASH_DELETED;
  // The probe passes the deleted slot, rejects the variant although its name hashes match, and
  // ends at the empty slot behind it.
  EXPECT_EQ(RxaHashFind(layout, "x"), -1);
  EXPECT_EQ(RxaHashInsert(&layout, "x", 0), (int32_t)((start + 2) % 16));
  EXPECT_EQ(RxaHashFind(layout, "x"), (int32_t)((start + 2) % 16));
  // An empty start slot ends the probe at once, whatever follows it.
  layout.hash[start].blockIndex = KFILE_HASH_EMPTY;
  EXPECT_EQ(RxaHashFind(layout, "x"), -1);
}

// Each case changes a finished layout and then checks the serialised bytes. Serialising must write
// what it is given without correcting or refusing it, or a fixture could not carry the damage it
// is meant to have.
TEST(RxaLayout, EditsBetweenLayoutAndBytesArriveAsMade) {
  struct Case {
    const char *what;
    void (*edit)(RXALAYOUT *);
    void (*check)(const RXALAYOUT &, const RXABYTES &);
  } cases[] = {
      {"header fields",
       [](RXALAYOUT *l) {
         // None of these values fits the rest of the layout: the hash table still has 16 entries
         // while the header says 12.
         l->header.headerSize = 31;
         l->header.hashEntryCount = 12;
         l->header.sectorShift = 0x1F03;
       },
       [](const RXALAYOUT &, const RXABYTES &b) {
         EXPECT_EQ(U32(b, 4), 31u);
         EXPECT_EQ(U32(b, 24), 12u);
         // The field is 16 bits wide and both bytes must arrive, 0x03 first and then 0x1F.
         EXPECT_EQ(b[14] | b[15] << 8, 0x1F03);
       }},
      {"a table partly outside the file",
       [](RXALAYOUT *l) { l->header.blockTableOffset = l->header.archiveSize - 8; },
       [](const RXALAYOUT &l, const RXABYTES &b) {
         EXPECT_EQ(U32(b, 20), l.header.archiveSize - 8);
         // Two block entries need 32 bytes and only 8 are left before the end. The file must keep
         // its length instead of growing to hold the rest.
         EXPECT_EQ(b.size(), l.header.archiveSize);
       }},
      {"trailing bytes",
       [](RXALAYOUT *l) { l->trailing.assign(24, 0x5A); },
       [](const RXALAYOUT &l, const RXABYTES &b) {
         // The header's archive size leaves the trailing bytes out, so the file is longer than the
         // header says by exactly 24.
         EXPECT_EQ(b.size(), l.header.archiveSize + 24u);
         EXPECT_EQ(Slice(b, b.size() - 24, 24), RXABYTES(24, 0x5A));
         RXAVIEW view;
         ASSERT_TRUE(RxaInspectBytes(b, &view, nullptr));
         EXPECT_EQ(view.trailing, 24u);
       }},
      {"hash and block entries",
       [](RXALAYOUT *l) {
         l->hash[3].blockIndex = KFILE_HASH_DELETED;
         // Given as both name hashes, the variant's code and class, a zero, and the block index.
         // Index 99 points past the two blocks, and the inspector still reports it as it stands.
         l->hash[4] = {1, 2, 0x409, 7, 0, 99};
         l->blocks[0].flags &= ~KFILE_FLAG_EXISTS;
       },
       [](const RXALAYOUT &l, const RXABYTES &b) {
         RXAVIEW view;
         ASSERT_TRUE(RxaInspectBytes(b, &view, nullptr));
         EXPECT_EQ(view.hash[3].blockIndex, KFILE_HASH_DELETED);
         EXPECT_EQ(view.hash[4].nameHashA, 1u);
         EXPECT_EQ(view.hash[4].variantCode, 0x409);
         EXPECT_EQ(view.hash[4].variantClass, 7);
         EXPECT_EQ(view.hash[4].blockIndex, 99u);
         EXPECT_EQ(view.blocks[0].flags, l.blocks[0].flags);
         EXPECT_FALSE(view.blocks[0].flags & KFILE_FLAG_EXISTS);
       }},
      {"a decreasing sector offset table",
       [](RXALAYOUT *l) { std::swap(l->files[1].sectorTable[1], l->files[1].sectorTable[2]); },
       [](const RXALAYOUT &l, const RXABYTES &b) {
         const RXAFILEPART &part = l.files[1];
         RXABYTES raw = Slice(b, l.blocks[1].dataOffset, part.sectorTable.size() * 4);
         // The layout holds the table in plain form and it is enciphered on the way to bytes. The
         // swap is therefore visible only after deciphering with the table's key, the file key
         // less one.
         KArchiveDecryptBlock(raw.data(), (uint32_t)raw.size(), part.key - 1);
         EXPECT_GT(U32(raw, 4), U32(raw, 8));
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    RXAOPTIONS options;
    options.encrypt = true;
    // The first file is stored without a method and the second with one over several sectors,
    // which gives it an offset table with entries to swap.
    RXALAYOUT layout = Built({{"stored", Pattern(100, 1)}, {"layered", Pattern(9000, 2), 2}},
                             options);
    c.edit(&layout);
    c.check(layout, Bytes(layout));
  }
}

TEST(RxaLayout, PlaceFollowsResizedParts) {
  RXALAYOUT layout = Built({{"a", Pattern(10, 1), 1}, {"b", Pattern(10, 2)}});
  // A sector stored shorter, as an encoder would give it: the table, the sizes and the next
  // file's offset move with it.
  layout.files[0].sectors[0].resize(4);
  // Sizes and offsets are not updated by the resize itself. This call works them out again and has
  // to come before serialising if the bytes are to be consistent.
  ASSERT_TRUE(RxaLayoutPlace(&layout, nullptr));
  // One sector needs two offsets, so the table takes 8 bytes and the shortened sector runs from 8
  // to 12. The unpacked size stays 10, the next file moves to 44 and the hash table to 54.
  EXPECT_EQ(layout.files[0].sectorTable, (std::vector<uint32_t>{8, 12}));
  EXPECT_EQ(layout.blocks[0].storedSize, 12u);
  EXPECT_EQ(layout.blocks[0].fileSize, 10u);
  EXPECT_EQ(layout.blocks[1].dataOffset, 32u + 12);
  EXPECT_EQ(layout.header.hashTableOffset, 32u + 12 + 10);

  // The layout has two blocks, so a part that names block 7 has no entry to write its offset and
  // sizes to, and placing is refused.
  layout.files[1].block = 7;
  RXAERROR error;
  EXPECT_FALSE(RxaLayoutPlace(&layout, &error));
  EXPECT_EQ(error.code, ERROR_INVALID_PARAMETER);
}

TEST(RxaInspect, FindsTheHeaderAsTheReaderDoes) {
  RXABYTES archive;
  ASSERT_TRUE(RxaBuild({{"x", Pattern(100, 1)}}, {}, &archive, nullptr));
  struct Case {
    const char *what;
    RXABYTES bytes;
    uint32_t code;      // 0: found
    uint32_t offset;    // where
  } cases[] = {
      {"at 0", archive, 0, 0},
      {"an empty file", {}, KILN_ERROR_NOT_ARCHIVE, 0},
      {"31 bytes", Slice(archive, 0, 31), KILN_ERROR_NOT_ARCHIVE, 0},
      {"a byte short", Slice(archive, 0, archive.size() - 1), KILN_ERROR_NOT_ARCHIVE, 0},
  };
  // Copied into a vector because the remaining cases have to be put together from the archive's
  // bytes.
  std::vector<Case> more(std::begin(cases), std::end(cases));
  // Behind 512 bytes, and behind another archive's header that does not fit the file.
  RXABYTES behind(512, 0);
  behind.insert(behind.end(), archive.begin(), archive.end());
  more.push_back({"behind 512 bytes", behind, 0, 512});
  RXABYTES decoy = archive;
  // The archive is 32 + 100 + 256 + 16 = 404 bytes. Its first header says 404 while the file is
  // 916 bytes long, and the 512 left over are not an accepted tail, so the search must go on to
  // the header at 512.
  decoy.resize(512, 0);
  decoy.insert(decoy.end(), archive.begin(), archive.end());
  more.push_back({"behind a header that ends elsewhere", decoy, 0, 512});
  // Either nothing or exactly 24 bytes may follow the archive; one byte fewer or more and the
  // header no longer counts as a match.
  for (size_t extra : {23u, 24u, 25u}) {
    RXABYTES padded = archive;
    padded.insert(padded.end(), extra, 0);
    more.push_back({"trailing bytes", padded, extra == 24 ? 0u : KILN_ERROR_NOT_ARCHIVE, 0});
  }
  RXABYTES corrupt = archive;
  // The offset was 32 + 100 + 256 = 388, or 0x184. Flipping this bit makes it 0x1C4, which is 452
  // in a file of 404 bytes.
  corrupt[20] ^= 0x40;  // the block table offset, now past the end: the header describes none
  more.push_back({"a table outside", corrupt, KILN_ERROR_NOT_ARCHIVE, 0});
  RXABYTES huge = archive;
  const uint32_t count = KARCHIVE_MAX_TABLE_ENTRIES + 1;
  // Byte 28 is where the header keeps its block entry count. The copy uses the machine's byte
  // order, which matches the file's on a little-endian one.
  memcpy(&huge[28], &count, 4);  // more block entries than any table may hold
  more.push_back({"a table past the bound", huge, KILN_ERROR_NOT_ARCHIVE, 0});
  for (const Case &c : more) {
    SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(c.bytes.size()) + " bytes");
    RXAVIEW view;
    RXAERROR error;
    EXPECT_EQ(RxaInspectBytes(c.bytes, &view, &error), c.code == 0);
    // Checked for the successful cases as well, where the code must be 0.
    EXPECT_EQ(error.code, c.code);
    if (c.code == 0) {
      EXPECT_EQ(view.headerOffset, c.offset);
      ASSERT_EQ(view.blocks.size(), 1u);
      EXPECT_EQ(view.blocks[0].fileSize, 100u);
    }
  }
}

// Archives the writer builds, read back through the library from a file.
class RxaReadBack : public ::testing::Test {
 protected:
  // Open and Load report failures from return values and the error code, so the library has to
  // hand errors back. The mode outlasts a single test, which is why TearDown sets the other one
  // again.
  void SetUp() override { KArchiveSetIoErrorMode(KFILE_IOERR_FAIL, nullptr); }
  void TearDown() override {
    KArchiveShutdown();
    KArchiveSetIoErrorMode(KFILE_IOERR_FATAL, nullptr);
  }

  ARCHIVEREC *Open(const RXABYTES &bytes) {
    // The counter gives each archive a file of its own, so a later one does not overwrite a file
    // that is still open.
    const std::string path = dir_.Native("t" + std::to_string(count_++) + ".rxa");
    // The stream is a temporary that is destroyed at the end of the statement. That flushes and
    // closes the file before the library opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), (std::streamsize)bytes.size());
    ARCHIVEREC *archive = nullptr;
    // Not fatal, so a null archive can be returned; the caller has to check for it before loading.
    EXPECT_TRUE(KArchiveOpen(path.c_str(), 0, 0, &archive)) << KErrGetCode();
    return archive;
  }

  RXABYTES Load(ARCHIVEREC *archive, const std::string &name) {
    void *block = nullptr;
    uint32_t size = 0;
    if (!KArchiveLoadFile(archive, name.c_str(), &block, &size, 0, 0, nullptr)) {
      ADD_FAILURE() << name << ": error " << KErrGetCode();
      return {};
    }
    RXABYTES bytes(static_cast<uint8_t *>(block), static_cast<uint8_t *>(block) + size);
    // The loaded block belongs to the caller. It is copied first and then given back through the
    // library's own allocator.
    KMemFree(block, "RxaWriterTest", __LINE__, 0);
    return bytes;
  }

  TempDir dir_;
  int count_ = 0;
};

TEST_F(RxaReadBack, EveryOptionReadsBackWhole) {
  struct Case {
    uint32_t shift;
    uint32_t hashEntries;
    uint8_t method;
    bool encrypt;
    bool fixKey;
    size_t prefix;
  } cases[] = {
      {3, 0, 0, false, false, 0},    {0, 0, 0, true, false, 0},     {15, 0, 0, true, true, 0},
      {3, 8, 0, false, false, 0},    {3, 0, 1, false, false, 0},    {0, 0, 2, true, true, 0},
      {1, 0, 1, true, false, 1000},  {3, 0, 2, true, true, 0x22000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("shift " + std::to_string(c.shift) + " entries " +
                 std::to_string(c.hashEntries) + " method " + std::to_string(c.method) +
                 (c.encrypt ? " encrypted" : "") + (c.fixKey ? " fix-key" : "") + " prefix " +
                 std::to_string(c.prefix));
    const uint32_t s = RxaSectorSize(c.shift);
    std::vector<RXAINPUT> inputs;
    // The casts give the list a single type, which the loop needs to deduce it. The fixed 20000
    // adds a size that does not depend on the sector.
    for (size_t size : {(size_t)0, (size_t)3, (size_t)s, (size_t)s + 1, (size_t)2 * s + 7,
                        (size_t)20000}) {
      // The number in the name is the count before this file is added, so it equals the file's
      // index and the loop below can rebuild the name from i.
      inputs.push_back({"Sub\\Dir\\file" + std::to_string(inputs.size()) + ".dat",
                        Pattern(size, (uint32_t)size), c.method});
    }
    RXAOPTIONS options;
    options.sectorShift = c.shift;
    options.hashEntries = c.hashEntries;
    options.encrypt = c.encrypt;
    options.fixKey = c.fixKey;
    // A prefix of 1000 bytes is padded and puts the header at 1024, while 0x22000 is already a
    // multiple of 512. Both make the library search for the header instead of finding it at 0.
    options.prefix = Pattern(c.prefix, 5);
    RXABYTES bytes;
    RXAERROR error;
    ASSERT_TRUE(RxaBuild(inputs, options, &bytes, &error)) << error.text;
    ARCHIVEREC *archive = Open(bytes);
    ASSERT_NE(archive, nullptr);
    for (size_t i = 0; i < inputs.size(); ++i) {
      // Asked for in another case than stored.
      std::string asked = "sub\\dir\\FILE" + std::to_string(i) + ".DAT";
      EXPECT_EQ(Load(archive, asked), inputs[i].data) << asked;
    }
    KArchiveClose(archive);
  }
}

}  // namespace
