// What a header costs before its signature is checked: its tables and nothing more. Headers that
// claim tables larger than the bound or than their archive are passed over without an
// allocation, and a sector buffer is made only when a file is read, as large as that file needs.
#include "KArchiveTestSupport.h"

#include <filesystem>
#include <fstream>

#include "platform/PlatError.h"

namespace {

using KArchiveHeaderCost = KArchiveFixture;

constexpr uint32_t kMiB = 1u << 20;
// The archive record, its header and the cipher table; far below any table worth the name.
constexpr uint64_t kSmall = 64 * 1024;

struct CRAFTED {
  const char *what;
  uint32_t fileSize;  // the file is sparse: a header at 0 ending it, zeros behind
  uint32_t hashOffset;
  uint32_t hashCount;
  uint32_t blockOffset;
  uint32_t blockCount;
};

// A sparse file of crafted.fileSize bytes that starts with the crafted header; its path.
std::string WriteCrafted(const TempDir &dir, const CRAFTED &c, uint16_t shift) {
  ARCHIVEHEADER header = {KFILE_ARCHIVE_MAGIC, 32, c.fileSize, 0, shift, c.hashOffset,
                          c.blockOffset, c.hashCount, c.blockCount};
  std::string name = "crafted.rxa";
  {
    std::ofstream out(dir.Native(name), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(&header), sizeof header);
  }
  std::filesystem::resize_file(dir.Native(name), c.fileSize);
  return dir.System(name);
}

// Opens path with a fresh measurement; *stats the manager's figures afterwards, *base what was in
// use before.
int OpenMeasured(const std::string &path, ARCHIVEREC **archive, KMEMSTATS *stats, uint64_t *base) {
  KArchiveBuildCipherTable();
  KMEMSTATS before;
  KMemGetStats(&before);
  *base = before.inUse;
  KMemResetPeak();
  KErrSetCode(0);
  int ok = KArchiveOpen(path.c_str(), 0, 0, archive);
  KMemGetStats(stats);
  return ok;
}

}  // namespace

TEST_F(KArchiveHeaderCost, HeadersWhoseTablesDoNotFitAreNoArchive) {
  const CRAFTED cases[] = {
      {"tables of 1 GiB each in a file of 64 MiB", 64 * kMiB, 32, 1u << 26, 32, 1u << 26},
      {"a block table one entry past the bound, inside the file", 64 * kMiB + 64, 32, 1, 48,
       (1u << 22) + 1},
      {"a hash table past the bound, inside the file", 128 * kMiB + 64, 32, 1u << 23, 32, 1},
      {"counts near 2^32", 4096, 32, 0x80000000u, 32, 0xFFFFFFFFu},
      {"a hash table whose end passes 2^32", 4096, 0xFFFFFF00u, 16, 32, 1},
      {"a block table whose end passes 2^32", 4096, 32, 16, 0xFFFFFFF0u, 2},
      {"a hash table one byte past the archive", 4096, 4096 - 255, 16, 32, 1},
  };
  for (const CRAFTED &c : cases) {
    ARCHIVEREC *archive = reinterpret_cast<ARCHIVEREC *>(1);
    KMEMSTATS stats;
    uint64_t base = 0;
    EXPECT_FALSE(OpenMeasured(WriteCrafted(dir, c, 3), &archive, &stats, &base)) << c.what;
    EXPECT_EQ(KErrGetCode(), KILN_ERROR_NOT_ARCHIVE) << c.what;
    EXPECT_EQ(archive, nullptr) << c.what;
    EXPECT_LE(stats.largest, kSmall) << c.what;
    EXPECT_LE(stats.peak - base, kSmall) << c.what;
  }
}

TEST_F(KArchiveHeaderCost, EverySectorShiftWithHugeTablesCostsNothing) {
  // 15 to 21 are sizes the reader serves, 22 is not one; the tables decide first either way.
  const CRAFTED huge = {"tables of 1 GiB", 64 * kMiB, 32, 1u << 26, 32, 1u << 26};
  for (uint16_t shift = 15; shift <= 22; ++shift) {
    ARCHIVEREC *archive = nullptr;
    KMEMSTATS stats;
    uint64_t base = 0;
    EXPECT_FALSE(OpenMeasured(WriteCrafted(dir, huge, shift), &archive, &stats, &base)) << shift;
    EXPECT_EQ(KErrGetCode(), KILN_ERROR_NOT_ARCHIVE) << shift;
    EXPECT_LE(stats.peak - base, kSmall) << shift;
  }
}

TEST_F(KArchiveHeaderCost, TablesAtTheBoundCostTheirSizeAndTheSignatureCheckRefusesThem) {
  // Both tables of 2^22 entries, the largest a header may claim, with sectors of 1 GiB: the
  // open costs the two tables, no sector buffer, and the check finds no signature.
  const uint32_t table = KARCHIVE_MAX_TABLE_ENTRIES * 16;
  const CRAFTED atBound = {"at the bound", 32 + 2 * table, 32, KARCHIVE_MAX_TABLE_ENTRIES, 32 + table,
                           KARCHIVE_MAX_TABLE_ENTRIES};
  ARCHIVEREC *archive = nullptr;
  KMEMSTATS stats;
  uint64_t base = 0;
  ASSERT_TRUE(OpenMeasured(WriteCrafted(dir, atBound, 21), &archive, &stats, &base)) << KErrGetCode();
  EXPECT_EQ(stats.largest, table);
  EXPECT_LE(stats.peak - base, 2ull * table + kSmall);
  uint32_t result = 99;
  KErrSetCode(0);
  EXPECT_FALSE(KArchiveAuthenticate(archive, &result));
  EXPECT_EQ(KErrGetCode(), (uint32_t)ERROR_NOT_AUTHENTICATED);
  EXPECT_NE(result, KARCHIVE_AUTH_VERIFIED);
  KMemGetStats(&stats);
  EXPECT_LE(stats.peak - base, 2ull * table + kSmall);
  KArchiveClose(archive);
}

TEST_F(KArchiveHeaderCost, EverySectorSizeStaysReadableAndItsBufferWaitsForARead) {
  // Stored files read the same whatever the sector size, so one archive serves every shift
  // once its header names it.
  const RXABYTES big = Pattern(5000, 1), small = Pattern(10, 2);
  RXALAYOUT layout;
  RXAERROR error;
  ASSERT_TRUE(RxaLayoutBuild({{"big", big}, {"small", small}}, {}, &layout, &error)) << error.text;
  ASSERT_TRUE(RxaLayoutPlace(&layout, nullptr));
  for (uint16_t shift = 0; shift <= 21; ++shift) {
    layout.header.sectorShift = shift;
    RXABYTES bytes;
    ASSERT_TRUE(RxaLayoutSerialise(layout, &bytes, nullptr));
    ARCHIVEREC *archive = nullptr;
    KMEMSTATS stats;
    uint64_t base = 0;
    ASSERT_TRUE(OpenMeasured(WriteFile("s.rxa", bytes), &archive, &stats, &base)) << shift;
    EXPECT_EQ(archive->sectorBuffer, nullptr) << shift;
    EXPECT_LE(stats.peak - base, kSmall) << shift;
    // Reads that start inside a sector go through the buffer; it holds no more than the
    // largest file read through it, or one sector.
    const uint32_t sectorSize = 512u << shift;
    FILEREC *file = nullptr;
    for (const auto &[name, contents] : {std::pair{"small", small}, std::pair{"big", big}}) {
      ASSERT_TRUE(KArchiveOpenFile(archive, name, 0, &file)) << shift;
      RXABYTES read(contents.size());
      uint32_t got = 0;
      EXPECT_TRUE(KArchiveReadFile(file, read.data(), 3, &got, nullptr)) << shift;
      EXPECT_TRUE(KArchiveReadFile(file, read.data() + 3, (uint32_t)read.size() - 3, &got, nullptr)) << shift;
      EXPECT_EQ(read, contents) << name << " " << shift;
      KArchiveCloseFile(file);
    }
    EXPECT_EQ(archive->sectorBufferSize, sectorSize < big.size() ? sectorSize : big.size()) << shift;
    KMemGetStats(&stats);
    EXPECT_LE(stats.largest, kSmall) << shift;
    KArchiveClose(archive);
  }
}

TEST_F(KArchiveHeaderCost, ABlockThatClaimsAHugeFileCostsNothingUntilItsTableCouldBeThere) {
  // A compressed file whose block claims 4 GiB: its sector offset table would not lie inside
  // the archive, so opening it makes no table and reading it fails.
  RXAINPUT input{"c", Pattern(3000, 3), 1};
  RXALAYOUT layout;
  RXAERROR error;
  ASSERT_TRUE(RxaLayoutBuild({input}, {}, &layout, &error)) << error.text;
  ASSERT_TRUE(RxaLayoutPlace(&layout, nullptr));
  layout.blocks[0].fileSize = 0xFFFFFFFFu;
  layout.header.sectorShift = 0;
  RXABYTES bytes;
  ASSERT_TRUE(RxaLayoutSerialise(layout, &bytes, nullptr));
  ARCHIVEREC *archive = nullptr;
  ASSERT_TRUE(KArchiveOpen(WriteFile("c.rxa", bytes).c_str(), 0, 0, &archive));
  KMEMSTATS stats;
  uint64_t base = 0;
  KMemGetStats(&stats);
  base = stats.inUse;
  KMemResetPeak();
  FILEREC *file = nullptr;
  ASSERT_TRUE(KArchiveOpenFile(archive, "c", 0, &file));
  uint8_t buffer[100];
  uint32_t got = 1;
  EXPECT_FALSE(KArchiveReadFile(file, buffer, sizeof buffer, &got, nullptr));
  EXPECT_EQ(got, 0u);
  KMemGetStats(&stats);
  EXPECT_LE(stats.peak - base, kSmall);
  KArchiveCloseFile(file);
  EXPECT_EQ(Load(archive, "c").rfind("<failed", 0), 0u);
  KArchiveClose(archive);
}
