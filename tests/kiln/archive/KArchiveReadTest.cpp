// Reading files: small and large reads, the read-back buffer, the sector cache, enciphered and
// sector-table files, damaged tables, loading with extra bytes.
#include "KArchiveTestSupport.h"

#include <fstream>

#include "platform/PlatError.h"

namespace {

using KArchiveReading = KArchiveFixture;

// Uses EXPECT because a fatal assertion cannot be used in a function that returns a value; after a
// failed open the caller gets whatever the open left in file.
FILEREC *OpenFile(ARCHIVEREC *archive, const char *name) {
  FILEREC *file = nullptr;
  EXPECT_TRUE(KArchiveOpenFile(archive, name, 0, &file)) << name;
  return file;
}

}  // namespace

TEST_F(KArchiveReading, SmallReadsDeliverWhatOneReadDoes) {
  // Stored, enciphered, and with a sector offset table (each sector stored at full size).
  struct Case {
    const char *what;
    bool encrypt;
    uint8_t method;
  } cases[] = {{"stored", false, 0}, {"enciphered", true, 0}, {"sector table", false, 2},
               {"enciphered sector table", true, 2}, {"implode layout", true, 1}};
  for (const Case &c : cases) {
    // A new archive for each storage form: the same 10000 bytes, in sectors of 4096, 4096 and
    // 1808, must read alike however they are stored.
    ARCHIVEREC *archive = Open({{"f", Pattern(10000, 7), c.method, c.encrypt ? 1 : 0}});
    FILEREC *file = OpenFile(archive, "f");
    RXABYTES whole(10000);
    std::vector<uint8_t> pieces;
    uint8_t piece[100];
    uint32_t got = 0;
    // A hundred reads of 100 bytes cover the file exactly. Some straddle two sectors: read 40
    // covers bytes 4000 to 4099, of which the last four come from the second sector.
    for (int i = 0; i < 100; ++i) {
      ASSERT_TRUE(KArchiveReadFile(file, piece, 100, &got, nullptr)) << c.what << " " << i;
      pieces.insert(pieces.end(), piece, piece + got);
    }
    EXPECT_EQ(pieces, Pattern(10000, 7)) << c.what;
    // The position now equals the file's size, so another read fails with the end-of-file error
    // and delivers nothing.
    EXPECT_FALSE(KArchiveReadFile(file, piece, 100, &got, nullptr));
    EXPECT_EQ(KErrGetCode(), ERROR_HANDLE_EOF);
    EXPECT_EQ(got, 0u);
    KArchiveCloseFile(file);
    // Loads the file in one piece as well, since large reads take another path than the small ones
    // above.
    EXPECT_EQ(Load(archive, "f"), Text(Pattern(10000, 7))) << c.what;
    KArchiveClose(archive);
  }
}

TEST_F(KArchiveReading, ARangeWithAHeadAndATailGoesThroughTheCache) {
  ARCHIVEREC *archive = Open({{"f", Pattern(10000, 8)}});
  FILEREC *file = OpenFile(archive, "f");
  std::vector<uint8_t> out(5000);
  g_reads.sizes.clear();
  // Bytes 100 to 5099 take 3996 bytes from the first sector and 1004 from the second. Neither
  // sector is wanted whole, so both are read in full through the cache and copied in part.
  EXPECT_EQ(KArchiveReadRange(file, 100, out.data(), 5000), 5000u);
  EXPECT_EQ(g_reads.sizes, (std::vector<uint32_t>{4096, 4096}));  // sector 0, then sector 1
  // The cache holds one sector, and the second replaced the first; its position is the sector's
  // start, not the range's.
  EXPECT_EQ(archive->cachePosition, 4096u);
  RXABYTES expected = Pattern(10000, 8);
  EXPECT_EQ(RXABYTES(out.begin(), out.end()), RXABYTES(expected.begin() + 100, expected.begin() + 5100));
  KArchiveCloseFile(file);
}

TEST_F(KArchiveReading, TheReadBackBufferServesTheNextRead) {
  ARCHIVEREC *archive = Open({{"f", Pattern(10000, 9)}});
  FILEREC *file = OpenFile(archive, "f");
  std::vector<uint8_t> out(5100);
  uint32_t got = 0;
  g_reads.sizes.clear();
  ASSERT_TRUE(KArchiveReadFile(file, out.data(), 100, &got, nullptr));
  // The read of 100 bytes filled the buffer with a full sector, which leaves 3996 bytes for the
  // next read.
  EXPECT_EQ(file->readBackLength, 4096u);
  ASSERT_TRUE(KArchiveReadFile(file, out.data() + 100, 5000, &got, nullptr));
  EXPECT_EQ(got, 5000u);
  // 3996 bytes came from the read-back buffer; the other 1004 through a fresh fill at 4096.
  EXPECT_EQ(file->position, 5100u);
  // Counts within the buffer filled at 4096: 4096 + 1004 is the file position 5100. The two values
  // must stay in step.
  EXPECT_EQ(file->readBackConsumed, 1004u);
  EXPECT_EQ(g_reads.sizes, (std::vector<uint32_t>{4096, 4096}));
  RXABYTES expected = Pattern(10000, 9);
  EXPECT_EQ(RXABYTES(out.begin(), out.end()), RXABYTES(expected.begin(), expected.begin() + 5100));
  KArchiveCloseFile(file);
}

TEST_F(KArchiveReading, AWholeLoadReadsTheWholeSectorsAtOnceAndTheTailThroughTheCache) {
  ARCHIVEREC *archive = Open({{"big", Pattern(100000, 1)}, {"tabled", Pattern(100000, 2), 2}});
  g_reads.sizes.clear();
  EXPECT_EQ(Load(archive, "big"), Text(Pattern(100000, 1)));
  // 24 whole sectors make 98304 bytes and go straight to the caller's block in one read; the
  // remaining 1696 are a partial sector.
  EXPECT_EQ(g_reads.sizes, (std::vector<uint32_t>{98304, 1696}));
  g_reads.sizes.clear();
  EXPECT_EQ(Load(archive, "tabled"), Text(Pattern(100000, 2)));
  // Rounds up: 104095 / 4096 gives 25 sectors. The table has one entry more, the end of the last
  // sector, so it is read first as 26 * 4 = 104 bytes.
  uint32_t sectors = (100000 + 4095) / 4096;
  EXPECT_EQ(g_reads.sizes, (std::vector<uint32_t>{(sectors + 1) * 4, 98304, 1696}));
}

TEST_F(KArchiveReading, AnEncipheredSectorKeepsItsLastBytesPlain) {
  RXAOPTIONS options;
  options.sectorShift = 4;  // 8192-byte sectors: one sector of 4099 bytes
  options.encrypt = true;
  // 4099 bytes are 1024 whole words and 3 bytes over, and the cipher works on whole words alone.
  RXABYTES contents = Pattern(4099, 3);
  RXALAYOUT layout;
  ASSERT_TRUE(RxaLayoutBuild({{"odd", contents}}, options, &layout, nullptr));
  ASSERT_TRUE(RxaLayoutPlace(&layout, nullptr));
  RXABYTES bytes;
  ASSERT_TRUE(RxaLayoutSerialise(layout, &bytes, nullptr));
  // There is no prefix, so the block's offset, which counts from the header, serves directly as an
  // index into the serialised bytes.
  uint32_t at = layout.blocks[0].dataOffset;
  EXPECT_NE(RXABYTES(bytes.begin() + at, bytes.begin() + at + 4), RXABYTES(contents.begin(), contents.begin() + 4));
  // The last 3 bytes do not fill a word and are stored as they are; a reader that tried to
  // decipher them would spoil them.
  EXPECT_EQ(RXABYTES(bytes.begin() + at + 4096, bytes.begin() + at + 4099),
            RXABYTES(contents.begin() + 4096, contents.end()));
  ARCHIVEREC *archive = nullptr;
  ASSERT_TRUE(KArchiveOpen(WriteFile("odd.rxa", bytes).c_str(), 0, 0, &archive));
  EXPECT_EQ(Load(archive, "odd"), Text(contents));
}

TEST_F(KArchiveReading, EmptyAndTinyFilesWithExtraBytes) {
  ARCHIVEREC *archive = Open({{"empty", {}}, {"three", {'a', 'b', 'c'}}});
  void *block = nullptr;
  uint32_t size = 99;
  // Asks for 2 extra bytes. They arrive as zeros behind the contents and are not counted in size,
  // so even an empty file yields a block, which the caller frees.
  ASSERT_TRUE(KArchiveLoadFile(archive, "empty", &block, &size, 2, 0, nullptr));
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(std::string(static_cast<char *>(block), 2), std::string(2, '\0'));
  KMemFree(block, "KArchiveTest", 1, 0);
  // The length 4 is given because the text holds a zero byte, where a plain C string would end.
  EXPECT_EQ(Load(archive, "three", 1), std::string("abc\0", 4));
  EXPECT_FALSE(KArchiveLoadFile(archive, "missing", &block, &size, 0, 0, nullptr));
  // block still held the address freed above, so a failed load has to clear it or the caller could
  // free it twice.
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(KErrGetCode(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(KArchiveLoadFile(archive, "three", &block, &size, 0, KFILE_RAW_HANDLE, nullptr));
  EXPECT_EQ(KErrGetCode(), ERROR_INVALID_PARAMETER);
}

TEST_F(KArchiveReading, ADecreasingSectorTableFailsEveryReadAndIsTriedAgain) {
  RXALAYOUT layout;
  ASSERT_TRUE(RxaLayoutBuild({{"bad", Pattern(9000, 4), 2}}, {}, &layout, nullptr));
  ASSERT_TRUE(RxaLayoutPlace(&layout, nullptr));
  // Three sectors have four table entries; after the swap entry 2 lies below entry 1, so the
  // second sector would end before it starts.
  std::swap(layout.files[0].sectorTable[1], layout.files[0].sectorTable[2]);
  ARCHIVEREC *archive = OpenLayout(layout);
  ASSERT_NE(archive, nullptr);
  FILEREC *file = OpenFile(archive, "bad");
  std::vector<uint8_t> out(9000);
  uint32_t got = 7;
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Cleared on each attempt, so the list shows that attempt's reads alone: 16 bytes of table and
    // no sector data.
    g_reads.sizes.clear();
    EXPECT_FALSE(KArchiveReadFile(file, out.data(), 9000, &got, nullptr));
    EXPECT_EQ(KErrGetCode(), ERROR_HANDLE_EOF);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(g_reads.sizes, (std::vector<uint32_t>{(3 + 1) * 4}));  // the table, read again
  }
  // The rejected table is not marked as loaded, which is why the second attempt reads it from the
  // disk again.
  EXPECT_EQ(file->tableLoaded, 0u);
  KArchiveCloseFile(file);
}

TEST_F(KArchiveReading, TheLastSectorOfAMultipleOfTheSectorSizeIsWhole) {
  ARCHIVEREC *archive = Open({{"exact", Pattern(8192, 5), 2}});
  EXPECT_EQ(Load(archive, "exact"), Text(Pattern(8192, 5)));
  FILEREC *file = OpenFile(archive, "exact");
  // 8192 % 4096 is 0, and taking that remainder as the last sector's size would give an empty
  // sector; the answer must be 4096.
  EXPECT_EQ(KArchiveReadSectorCached(file, 4096), 4096u);
  KArchiveCloseFile(file);
}

TEST_F(KArchiveReading, AnEmptyFileLoadsWhereverItsBlockSaysItsBytesLie) {
  // Read in pieces an empty file is whole at once; loaded, it is too, even when its block puts
  // its (unneeded) stored bytes past the archive's end, stored or compressed.
  RXALAYOUT layout;
  ASSERT_TRUE(RxaLayoutBuild({{"plain", RXABYTES()}, {"packed", RXABYTES(), 2}, {"x", Pattern(10, 8)}},
                             {}, &layout, nullptr));
  ASSERT_TRUE(RxaLayoutPlace(&layout, nullptr));
  // The blocks follow the order of the inputs, so 0 is "plain" and 1 is "packed". Their sizes stay
  // 0, and a load that checked the position first would fail for no reason.
  layout.blocks[0].dataOffset = 0x7FFFFF00;
  layout.blocks[1].dataOffset = 0x7FFFFF00;
  ARCHIVEREC *archive = OpenLayout(layout);
  ASSERT_NE(archive, nullptr);
  // The one byte is the extra byte asked for, set to zero; the file itself adds nothing.
  EXPECT_EQ(Load(archive, "plain", 1), std::string("\0", 1));
  EXPECT_EQ(Load(archive, "packed", 1), std::string("\0", 1));
}

TEST_F(KArchiveReading, StoredBytesPastTheArchivesEndAreAShortRead) {
  RXALAYOUT layout;
  ASSERT_TRUE(RxaLayoutBuild({{"long", Pattern(100, 6)}, {"huge", Pattern(10, 7)}}, {}, &layout, nullptr));
  ASSERT_TRUE(RxaLayoutPlace(&layout, nullptr));
  layout.blocks[0].fileSize = 1000000;    // more than the archive holds
  layout.blocks[1].fileSize = 0xFFFFFFF0;  // more than any block can hold
  ARCHIVEREC *archive = OpenLayout(layout);
  ASSERT_NE(archive, nullptr);
  // 38 is ERROR_HANDLE_EOF. The load has to fail rather than return a block that is filled in
  // part.
  EXPECT_EQ(Load(archive, "long"), "<failed 38>");
  EXPECT_EQ(Load(archive, "huge"), "<failed 38>");
  FILEREC *file = OpenFile(archive, "long");
  // 300000 is below the claimed size of 1000000, so the request is not cut down to the file's
  // size; the read falls short because the archive's bytes run out.
  std::vector<uint8_t> out(300000);
  uint32_t got = 0;
  EXPECT_FALSE(KArchiveReadFile(file, out.data(), 300000, &got, nullptr));
  EXPECT_EQ(KErrGetCode(), ERROR_HANDLE_EOF);
  EXPECT_LT(got, 300000u);
  KArchiveCloseFile(file);
}

TEST_F(KArchiveReading, CompressedSectorsWithoutADecoderAreCorruptData) {
  // A sector stored shorter than it expands to needs a decoder; the reader has none for this
  // method byte, and the data counts as corrupt: the fatal report ends the process.
  RXALAYOUT layout;
  ASSERT_TRUE(RxaLayoutBuild({{"packed", Pattern(9000, 8), 0x08}}, {}, &layout, nullptr));
  ASSERT_TRUE(RxaLayoutPlace(&layout, nullptr));
  RXAFILEPART &part = layout.files[0];
  // A first sector of 100 bytes that should expand to 4096 counts as compressed. A sector at full
  // size would be taken as stored, and the method byte would not matter.
  part.sectors[0].resize(100);
  // Placed again because the shorter sector changes the sector table and the offsets behind it.
  ASSERT_TRUE(RxaLayoutPlace(&layout, nullptr));
  ARCHIVEREC *archive = OpenLayout(layout);
  ASSERT_NE(archive, nullptr);
  // The load runs in a child process, which must exit with code 1 and print this text; the test's
  // own process goes on.
  EXPECT_EXIT(Load(archive, "packed"), ::testing::ExitedWithCode(1), "test.rxa : error 131: ");
}

TEST_F(KArchiveReading, NullArgumentsAndEmptyReads) {
  ARCHIVEREC *archive = Open({{"f", Pattern(10, 1)}});
  FILEREC *file = OpenFile(archive, "f");
  // A value other than zero, so the check below shows that even a rejected call sets the count.
  uint32_t got = 5;
  EXPECT_FALSE(KArchiveReadFile(file, nullptr, 1, &got, nullptr));
  EXPECT_EQ(KErrGetCode(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(got, 0u);
  uint8_t byte;
  PLATEVENT *event = PlatEventCreate(true, false);
  OVERLAPPED overlapped = {0, event};
  EXPECT_TRUE(KArchiveReadFile(file, &byte, 0, &got, &overlapped));
  EXPECT_TRUE(PlatEventWait(event, 0));  // signalled at once
  // Without this reset the second wait would succeed on the signal left by the empty read and
  // prove nothing about the second one.
  PlatEventReset(event);
  uint8_t four[4];
  // Offset 6 and 4 bytes reach exactly the end of the 10-byte file, so the read is complete and
  // succeeds.
  overlapped.Offset = 6;
  EXPECT_TRUE(KArchiveReadFile(file, four, 4, &got, &overlapped));
  RXABYTES expected = Pattern(10, 1);
  EXPECT_EQ(RXABYTES(four, four + 4), RXABYTES(expected.begin() + 6, expected.end()));
  EXPECT_EQ(file->position, 0u);  // an OVERLAPPED read leaves the position alone
  EXPECT_TRUE(PlatEventWait(event, 0));
  PlatEventClose(event);
  // Reading whole sectors needs a start on a sector boundary; position 1 is refused with an error
  // instead of being rounded.
  EXPECT_EQ(KArchiveReadSectors(file, 1, four, 4), 0u);
  EXPECT_EQ(KErrGetCode(), ERROR_INVALID_PARAMETER);
  KArchiveCloseFile(file);
}
