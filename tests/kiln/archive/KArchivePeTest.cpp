// The archive behind a signed Windows program: the header search also takes an archive whose end
// is followed by exactly the program's certificate table, and nothing else that it refused
// before. The programs are small images made here, with only the headers the search reads: what
// the table holds is not looked at, so no real signature is needed.
#include <string.h>

#include <algorithm>

#include "KArchiveTestSupport.h"
#include "kiln/archive/KArchivePe.h"
#include "platform/PlatError.h"

namespace {

using KArchivePe = KArchiveFixture;

constexpr uint32_t kPeHeader = 0x40;
constexpr uint32_t kOptional = kPeHeader + 24;

void Put16(RXABYTES *bytes, size_t at, uint32_t value) {
  (*bytes)[at] = (uint8_t)value;
  (*bytes)[at + 1] = (uint8_t)(value >> 8);
}

void Put32(RXABYTES *bytes, size_t at, uint32_t value) {
  Put16(bytes, at, value & 0xFFFF);
  Put16(bytes, at + 2, value >> 16);
}

// Where the optional header of magic holds its count of data directories, and entry 4.
uint32_t CountAt(uint32_t magic) {
  return kOptional + (magic == 0x20B ? 108 : 92);
}
uint32_t EntryAt(uint32_t magic) {
  return CountAt(magic) + 4 + 4 * 8;
}

// A program's headers as far as the search reads them: "MZ", e_lfanew, "PE\0\0", an optional
// header of magic with 16 data directories, the security directory left empty; 700 bytes, so
// that the archive goes at 1024.
RXABYTES Program(uint32_t magic) {
  RXABYTES image = Pattern(700, 8);
  memset(image.data(), 0, kOptional + 240);
  image[0] = 'M';
  image[1] = 'Z';
  Put32(&image, 0x3C, kPeHeader);
  memcpy(image.data() + kPeHeader, "PE\0\0", 4);
  Put16(&image, kPeHeader + 4, 0x14C);
  Put16(&image, kPeHeader + 20, (magic == 0x20B ? 112 : 96) + 16 * 8);
  Put16(&image, kOptional, magic);
  Put32(&image, CountAt(magic), 16);
  return image;
}

// What signing leaves of a program with an archive behind it, and the ways of getting it wrong.
struct SIGNING {
  const char *what;
  uint32_t magic = 0x10B;
  uint32_t gap = 0;        // the table's offset less the archive's end rounded up to 8
  uint32_t size = 1488;    // the table's size in entry 4
  uint32_t tableBytes = 1488;  // the bytes the file holds from the table's offset on
  void (*damage)(RXABYTES *image, uint32_t magic) = nullptr;
  bool opens = true;
};

}  // namespace

TEST_F(KArchivePe, AnArchiveFollowedByItsProgramsCertificateTableOpens) {
  const std::vector<RXAINPUT> inputs = {{"stager.lst", Pattern(301, 1)}, {"b", Pattern(77, 2)}};
  const SIGNING cases[] = {
      {"a signed program", 0x10B, 0, 1488, 1488, nullptr, true},
      {"a signed PE32+ program", 0x20B, 0, 1488, 1488, nullptr, true},
      {"a table 8 bytes past the round-up", 0x10B, 8, 1488, 1488, nullptr, false},
      {"a table that stops 8 bytes before the file's end", 0x10B, 0, 1480, 1488, nullptr, false},
      {"a table longer than the file", 0x10B, 0, 1496, 1488, nullptr, false},
      // Only the padding to 8 follows the archive: no table, and the padding alone is no end.
      {"an empty table", 0x10B, 0, 0, 0, nullptr, false},
      {"four data directories", 0x10B, 0, 1488, 1488,
       [](RXABYTES *image, uint32_t magic) { Put32(image, CountAt(magic), 4); }, false},
      {"an optional header that ends before entry 4", 0x10B, 0, 1488, 1488,
       [](RXABYTES *image, uint32_t magic) { Put16(image, kPeHeader + 20, EntryAt(magic) - kOptional + 4); },
       false},
      {"an unknown optional header magic", 0x10B, 0, 1488, 1488,
       [](RXABYTES *image, uint32_t) { Put16(image, kOptional, 0x107); }, false},
      {"no PE signature", 0x10B, 0, 1488, 1488,
       [](RXABYTES *image, uint32_t) { (*image)[kPeHeader + 2] = 'X'; }, false},
      {"e_lfanew past the file's end", 0x10B, 0, 1488, 1488,
       [](RXABYTES *image, uint32_t) { Put32(image, 0x3C, 0x7FFFFFF0); }, false},
      {"no MZ", 0x10B, 0, 1488, 1488, [](RXABYTES *image, uint32_t) { (*image)[0] = 'N'; },
       false},
  };
  for (const SIGNING &c : cases) {
    SCOPED_TRACE(c.what);
    RXAOPTIONS options;
    options.prefix = Program(c.magic);
    RXALAYOUT layout;
    RXAERROR error;
    ASSERT_TRUE(RxaLayoutBuild(inputs, options, &layout, &error)) << error.text;
    ASSERT_TRUE(RxaLayoutPlace(&layout, &error)) << error.text;
    RXABYTES bytes;
    ASSERT_TRUE(RxaLayoutSerialise(layout, &bytes, &error)) << error.text;
    ASSERT_NE(bytes.size() % 8, 0u) << "the archive must end off the 8-byte grid";
    const uint32_t offset = (uint32_t)((bytes.size() + 7) / 8 * 8) + c.gap;
    Put32(&bytes, EntryAt(c.magic), offset);
    Put32(&bytes, EntryAt(c.magic) + 4, c.size);
    if (c.damage) c.damage(&bytes, c.magic);
    bytes.resize(offset, 0);
    const RXABYTES table = Pattern(c.tableBytes, 3);
    bytes.insert(bytes.end(), table.begin(), table.end());

    ARCHIVEREC *archive = nullptr;
    KErrSetCode(0);
    EXPECT_EQ(KArchiveOpen(WriteFile("patch.exe", bytes).c_str(), 0, 0, &archive), c.opens ? 1 : 0);
    if (!c.opens) {
      EXPECT_EQ(KErrGetCode(), KILN_ERROR_NOT_ARCHIVE);
      continue;
    }
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(archive->headerOffset, 1024u);
    EXPECT_EQ(Load(archive, "stager.lst"), Text(Pattern(301, 1)));
    EXPECT_EQ(Load(archive, "b"), Text(Pattern(77, 2)));
    KArchiveClose(archive);
  }
}

// The same image and archive with the table's entry filled in, but the file's end as it was
// accepted before: an archive that ends the file, or 24 bytes before its end.
TEST_F(KArchivePe, AProgramsEntryDoesNotChangeWhatEndsTheFile) {
  for (uint32_t trailing : {0u, 24u}) {
    SCOPED_TRACE(trailing);
    RXAOPTIONS options;
    options.prefix = Program(0x10B);
    Put32(&options.prefix, EntryAt(0x10B), 0x10000);
    Put32(&options.prefix, EntryAt(0x10B) + 4, 1488);
    RXALAYOUT layout;
    ASSERT_TRUE(RxaLayoutBuild({{"a", Pattern(40, 1)}}, options, &layout, nullptr));
    ASSERT_TRUE(RxaLayoutPlace(&layout, nullptr));
    layout.trailing = Pattern(trailing, 5);
    ARCHIVEREC *archive = OpenLayout(layout);
    ASSERT_NE(archive, nullptr) << KErrGetCode();
    EXPECT_EQ(Load(archive, "a"), Text(Pattern(40, 1)));
    KArchiveClose(archive);
  }
}

// The table's reading alone, over bytes in memory: a read that fails is the one error.
TEST(KArchivePeTable, AFailedReadIsTheOnlyFailure) {
  struct MEMORY {
    RXABYTES bytes;
    uint32_t failAt;  // the read, counted from 1, that fails; 0: none
    uint32_t reads;
  };
  auto read = [](void *context, uint64_t offset, void *buffer, uint32_t size, uint32_t *got) {
    MEMORY *memory = static_cast<MEMORY *>(context);
    *got = 0;
    if (++memory->reads == memory->failAt) {
      KErrSetCode(ERROR_READ_FAULT);
      return 0;
    }
    if (offset < memory->bytes.size()) {
      *got = (uint32_t)std::min<uint64_t>(size, memory->bytes.size() - offset);
      memcpy(buffer, memory->bytes.data() + offset, *got);
    }
    return 1;
  };
  MEMORY memory = {Program(0x10B), 0, 0};
  Put32(&memory.bytes, EntryAt(0x10B), 4096);
  Put32(&memory.bytes, EntryAt(0x10B) + 4, 16);
  uint32_t offset = 1, size = 1;
  EXPECT_EQ(KArchivePeCertificateTable(read, &memory, &offset, &size), 1);
  EXPECT_EQ(offset, 4096u);
  EXPECT_EQ(size, 16u);
  for (uint32_t failing : {1u, 2u}) {
    memory.reads = 0;
    memory.failAt = failing;
    KErrSetCode(0);
    EXPECT_EQ(KArchivePeCertificateTable(read, &memory, &offset, &size), 0) << failing;
    EXPECT_EQ(KErrGetCode(), ERROR_READ_FAULT);
  }
  // A file too short for the headers is no program: no table, no error.
  memory = {Program(0x10B), 0, 0};
  memory.bytes.resize(100);
  EXPECT_EQ(KArchivePeCertificateTable(read, &memory, &offset, &size), 1);
  EXPECT_EQ(size, 0u);
}
