// Finding and opening files: probing, variants, keys, disk files, raw handles, closing.
#include "KArchiveTestSupport.h"

#include <filesystem>
#include <fstream>

#include "TempRegistry.h"
#include "kiln/archive/KArchiveCipher.h"
#include "kiln/err/KErrFatalInternal.h"
#include "kiln/util/KReg.h"
#include "platform/PlatMessageBox.h"
#include "platform/PlatError.h"

namespace {

using KArchiveFiles = KArchiveFixture;

// A layout of one stored file per name, with a hash table of count entries.
RXALAYOUT Layout(const std::vector<std::string> &names, uint32_t count) {
  std::vector<RXAINPUT> inputs;
  // Seed i + 1 gives each file contents of its own, so a test that opened the wrong entry would
  // read different bytes.
  for (size_t i = 0; i < names.size(); ++i) inputs.push_back({names[i], Pattern(20, (uint32_t)i + 1)});
  RXAOPTIONS options;
  options.hashEntries = count;
  RXALAYOUT layout;
  RXAERROR error;
  EXPECT_TRUE(RxaLayoutBuild(inputs, options, &layout, &error)) << error.text;
  // Places the layout before handing it out: the tests damage the placed hash and block entries
  // directly, so their changes come after this step.
  EXPECT_TRUE(RxaLayoutPlace(&layout, &error)) << error.text;
  return layout;
}

// Searches with a null archive, that is, through the archives that are open, and closes the file
// at once so that no file record outlives the archive a case closes next.
bool Opens(const std::string &name) {
  FILEREC *file = nullptr;
  if (!KArchiveOpenFile(nullptr, name.c_str(), 0, &file)) return false;
  KArchiveCloseFile(file);
  return true;
}

}  // namespace

TEST_F(KArchiveFiles, ProbingRules) {
  // Every case starts from one file "x" in its own start slot of a 16-entry table and moves
  // entries around to make the situation it describes.
  struct Case {
    const char *what;
    // Receives the start slot of "x", which depends on the name's hash; the slots after it are
    // taken modulo 16 because the start may be slot 15.
    void (*arrange)(RXALAYOUT *, uint32_t start);
    bool found;
  } cases[] = {
      {"at its start slot", [](RXALAYOUT *, uint32_t) {}, true},
      {"behind an empty start slot",
       [](RXALAYOUT *l, uint32_t s) {
         // The entry is intact one slot further on, but the empty slot in front of it ends the
         // probe before it is reached.
         l->hash[(s + 1) % 16] = l->hash[s];
         l->hash[s].blockIndex = KFILE_HASH_EMPTY;
       },
       false},
      {"behind a deleted slot",
       [](RXALAYOUT *l, uint32_t s) {
         // The same move as in the case before, with the other marker: a deleted slot is stepped
         // over, so the copy behind it is found.
         l->hash[(s + 1) % 16] = l->hash[s];
         l->hash[s].blockIndex = KFILE_HASH_DELETED;
       },
       true},
      {"its own entry deleted",
       [](RXALAYOUT *l, uint32_t s) { l->hash[s].blockIndex = KFILE_HASH_DELETED; }, false},
      {"a variant code", [](RXALAYOUT *l, uint32_t s) { l->hash[s].variantCode = 0x409; }, false},
      {"a variant class", [](RXALAYOUT *l, uint32_t s) { l->hash[s].variantClass = 1; }, false},
      {"a neutral copy behind a variant",
       [](RXALAYOUT *l, uint32_t s) {
         // The copy is taken before the variant code is set, so the second slot keeps the neutral
         // entry. The probe must pass over the matching name with code 7 instead of giving up
         // there.
         l->hash[(s + 1) % 16] = l->hash[s];
         l->hash[s].variantCode = 7;
       },
       true},
      {"a block index past the table", [](RXALAYOUT *l, uint32_t s) { l->hash[s].blockIndex = 5; }, false},
      {"wrapping round the table's end",
       [](RXALAYOUT *l, uint32_t s) {
         // Fill every slot from the start slot to the end with deleted entries, the entry at 0.
         HASHENTRY entry = l->hash[s];
         // With a start slot of 13, slots 13, 14 and 15 become deleted and the entry moves to slot
         // 0, so the probe runs 13, 14, 15, 0.
         for (uint32_t i = s; i < 16; ++i) l->hash[i].blockIndex = KFILE_HASH_DELETED;
         l->hash[0] = entry;
         // With a start slot of 0 the loop has deleted all 16 slots and slot 0 is the start
         // itself. The entry then goes to slot 1, and the case checks a plain step forward instead
         // of a wrap.
         if (s == 0) l->hash[1] = entry, l->hash[0].blockIndex = KFILE_HASH_DELETED;
       },
       true},
      {"a full table without the name",
       [](RXALAYOUT *l, uint32_t s) {
         // Every slot carries the name's hashes but is marked deleted. No empty slot ends the
         // probe, so the search has to stop by itself after going round the table once; otherwise
         // this case would hang.
         for (uint32_t i = 0; i < 16; ++i) l->hash[i] = l->hash[s], l->hash[i].blockIndex = KFILE_HASH_DELETED;
       },
       false},
  };
  for (const Case &c : cases) {
    RXALAYOUT layout = Layout({"x"}, 16);
    uint32_t start = RxaHashStart("x", 16);
    // The one file has block 0, so this confirms that the writer put the entry in the slot
    // computed here. If it did not, the arrangements would move the wrong slot.
    ASSERT_EQ(layout.hash[start].blockIndex, 0u);
    c.arrange(&layout, start);
    ARCHIVEREC *archive = OpenLayout(layout);
    ASSERT_NE(archive, nullptr) << c.what;
    // The upper-case name must find the entry written as "x", since names hash without regard to
    // case.
    EXPECT_EQ(Opens("X"), c.found) << c.what;
    // Opens searches all open archives, so one left over from an earlier case could supply the
    // file and hide a failure.
    KArchiveClose(archive);
  }
}

TEST_F(KArchiveFiles, AnEntryWithoutTheExistsFlagCannotBeOpened) {
  RXALAYOUT layout = Layout({"gone"}, 16);
  layout.blocks[0].flags &= ~KFILE_FLAG_EXISTS;
  ASSERT_NE(OpenLayout(layout), nullptr);
  // Starts as a non-null value, so the null check below proves that the failed open cleared it.
  FILEREC *file = reinterpret_cast<FILEREC *>(1);
  EXPECT_FALSE(KArchiveOpenFile(nullptr, "gone", 0, &file));
  EXPECT_EQ(file, nullptr);
  // The hash entry is found and its block is then refused, which gives a different error from a
  // name that is not there at all.
  EXPECT_EQ(KErrGetCode(), ERROR_FILE_INVALID);
  EXPECT_FALSE(KArchiveOpenFile(nullptr, "", 0, &file));
  EXPECT_EQ(KErrGetCode(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(KArchiveOpenFile(nullptr, "x", 0, nullptr));
  EXPECT_EQ(KErrGetCode(), ERROR_INVALID_PARAMETER);
}

TEST_F(KArchiveFiles, NoArchivesOpenMeansNotFound) {
  FILEREC *file = nullptr;
  EXPECT_FALSE(KArchiveOpenFile(nullptr, "anything", 0, &file));
  EXPECT_EQ(KErrGetCode(), ERROR_FILE_NOT_FOUND);
}

TEST_F(KArchiveFiles, PathsAreHashedWholeButKeysUseTheBareName) {
  ARCHIVEREC *archive = Open({{"Dir\\File.dat", Pattern(8, 1)}, {"File.dat", Pattern(8, 2)}});
  FILEREC *deep = nullptr, *bare = nullptr;
  ASSERT_TRUE(KArchiveOpenFile(archive, "dir\\file.DAT", 0, &deep));
  ASSERT_TRUE(KArchiveOpenFile(archive, "FILE.dat", 0, &bare));
  // Different blocks show that the folder took part in the lookup; equal keys show that it was
  // dropped for the key, which comes from "file.dat" in both cases.
  EXPECT_NE(deep->block, bare->block);
  EXPECT_EQ(deep->key, bare->key);
  EXPECT_EQ(KArchiveGetFileSize(deep, nullptr), 8u);
  KArchiveCloseFile(deep);
  KArchiveCloseFile(bare);
}

TEST_F(KArchiveFiles, FixedKeysDoNotDependOnWhereTheArchiveStarts) {
  std::vector<RXAINPUT> inputs = {{"data\\fixed.bin", Pattern(9000, 3)}};
  RXAOPTIONS options;
  options.encrypt = true;
  options.fixKey = true;
  ARCHIVEREC *atZero = Open(inputs, options, 0, "zero.rxa");
  // 0x22000 is a multiple of 512, so the header lies directly behind the prefix, as the check on
  // headerOffset confirms.
  options.prefix = Pattern(0x22000, 4);
  ARCHIVEREC *later = Open(inputs, options, 0, "later.rxa");
  ASSERT_EQ(later->headerOffset, 0x22000u);
  FILEREC *a = nullptr, *b = nullptr;
  ASSERT_TRUE(KArchiveOpenFile(atZero, "data\\fixed.bin", 0, &a));
  ASSERT_TRUE(KArchiveOpenFile(later, "data\\fixed.bin", 0, &b));
  // A fixed key mixes the block's offset and size into the name's hash. The keys agree because
  // that offset counts from the archive's header, not from the start of the disk file.
  EXPECT_EQ(a->key, b->key);
  // Guards against a hollow pass: without the fixed-key step both keys would be the bare name's
  // hash and would still be equal.
  EXPECT_NE(a->key, KArchiveHashString("fixed.bin", KFILE_HASH_KEY));
  KArchiveCloseFile(a);
  KArchiveCloseFile(b);
  EXPECT_EQ(Load(later, "data\\fixed.bin"), Text(Pattern(9000, 3)));
}

TEST_F(KArchiveFiles, TheHigherPriorityCopyIsOpened) {
  ARCHIVEREC *low = Open({{"shared", Pattern(6, 1)}}, {}, 0, "low.rxa");
  // Opened second and with priority 5 against 0. A search without an archive takes this copy,
  // while naming the low archive still reaches its own.
  Open({{"shared", Pattern(6, 2)}}, {}, 5, "high.rxa");
  EXPECT_EQ(Load(nullptr, "shared"), Text(Pattern(6, 2)));
  EXPECT_EQ(Load(low, "shared"), Text(Pattern(6, 1)));
}

TEST_F(KArchiveFiles, DiskFiles) {
  std::ofstream(dir.Native("plain.txt")) << "on disk";
  FILEREC *file = nullptr;
  // An absolute name serves as a path.
  ASSERT_TRUE(KArchiveOpenFile(nullptr, dir.System("plain.txt").c_str(), KFILE_FROM_DISK, &file));
  EXPECT_EQ(file->archive, nullptr);
  // Set to 9 so that the zero below shows that the high half was written.
  uint32_t high = 9;
  EXPECT_EQ(KArchiveGetFileSize(file, &high), 7u);
  EXPECT_EQ(high, 0u);
  char text[8] = {};
  uint32_t got = 0;
  EXPECT_TRUE(KArchiveReadFile(file, text, 7, &got, nullptr));
  EXPECT_STREQ(text, "on disk");
  // At the end of a disk file a read of one byte fails and reports zero bytes, as it does for a
  // file in an archive.
  EXPECT_FALSE(KArchiveReadFile(file, text, 1, &got, nullptr));  // the end: short
  EXPECT_EQ(got, 0u);
  KArchiveCloseFile(file);
  // Without a disk flag the archive alone is searched.
  EXPECT_FALSE(KArchiveOpenFile(nullptr, dir.System("plain.txt").c_str(), 0, &file));
  // A raw handle for a disk file is the platform's handle.
  ASSERT_TRUE(KArchiveOpenFile(nullptr, dir.System("plain.txt").c_str(), KFILE_FROM_DISK | KFILE_RAW_HANDLE, &file));
  // The raw handle belongs to the caller and is closed through the platform, not with
  // KArchiveCloseFile.
  EXPECT_TRUE(PlatFileClose(KArchiveRawFile(file)));
}

TEST_F(KArchiveFiles, TheBaseDirectoryServesBareNames) {
  char exe[PLAT_MAX_PATH];
  ASSERT_TRUE(PlatPathExecutable(exe, sizeof exe));
  std::string base = std::string(exe).substr(0, std::string(exe).rfind('\\'));
  // The platform's path has backslashes, while the standard streams and std::filesystem::remove
  // are given forward slashes here.
  for (char &c : base) c = c == '\\' ? '/' : c;
  std::string name = "base-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-x.txt";
  std::ofstream(base + "/" + name) << "beside";
  FILEREC *file = nullptr;
  // No folder "sub" is created: the file lies directly beside the program, so the open succeeds
  // only if the folder part is dropped.
  EXPECT_TRUE(KArchiveOpenFile(nullptr, ("sub\\" + name).c_str(), KFILE_FROM_BASE_DIR, &file));
  // The open is checked with EXPECT and the result tested here, so a failure still reaches the
  // removal of the file below.
  if (file) {
    EXPECT_EQ(KArchiveGetFileSize(file, nullptr), 6u);
    KArchiveCloseFile(file);
  }
  std::filesystem::remove(base + "/" + name);
}

TEST_F(KArchiveFiles, RawHandlesOfArchiveFiles) {
  RXAOPTIONS options;
  // A prefix of 1000 bytes is not a multiple of 512, so the header lies at 1024 and the raw handle
  // has to account for that start.
  options.prefix = Pattern(1000, 1);
  std::vector<RXAINPUT> inputs = {{"stored", Pattern(300, 5)}, {"secret", Pattern(300, 6), 0, 1}};
  ARCHIVEREC *archive = Open(inputs, options);
  FILEREC *raw = nullptr;
  ASSERT_TRUE(KArchiveOpenFile(archive, "stored", KFILE_RAW_HANDLE, &raw));
  uint8_t bytes[300];
  uint32_t got = 0;
  // There is no seek before this read: the handle must already stand at the first of the file's
  // stored bytes.
  EXPECT_TRUE(PlatFileRead(KArchiveRawFile(raw), bytes, 300, &got));
  EXPECT_EQ(RXABYTES(bytes, bytes + 300), Pattern(300, 5));
  PlatFileClose(KArchiveRawFile(raw));
  // A raw read would deliver the stored bytes as they are, still enciphered, so the open refuses
  // instead of handing out a handle.
  EXPECT_FALSE(KArchiveOpenFile(archive, "secret", KFILE_RAW_HANDLE, &raw));
  EXPECT_EQ(KErrGetCode(), ERROR_FILE_INVALID);
  EXPECT_EQ(KArchiveRawFile(raw), PLAT_INVALID_FILE);
}

TEST_F(KArchiveFiles, ClosingAnyFileEmptiesTheSectorCache) {
  ARCHIVEREC *archive = Open({{"one", Pattern(5000, 1)}, {"two", Pattern(5000, 2)}});
  FILEREC *one = nullptr, *two = nullptr;
  ASSERT_TRUE(KArchiveOpenFile(archive, "one", 0, &one));
  ASSERT_TRUE(KArchiveOpenFile(archive, "two", 0, &two));
  uint8_t byte;
  uint32_t got;
  ASSERT_TRUE(KArchiveReadFile(one, &byte, 1, &got, nullptr));
  KArchiveReadSectorCached(one, 0);
  // The cache belongs to the archive and is shared by its files; cacheOwner tells whose sector it
  // holds.
  EXPECT_EQ(archive->cacheOwner, one);
  size_t reads = g_reads.sizes.size();
  KArchiveReadSectorCached(one, 0);
  EXPECT_EQ(g_reads.sizes.size(), reads);  // cached
  // "two" does not own the cached sector, yet closing it clears the owner. The next cached read of
  // "one" therefore goes to the disk again, for exactly one more read.
  KArchiveCloseFile(two);
  EXPECT_EQ(archive->cacheOwner, nullptr);
  KArchiveReadSectorCached(one, 0);
  EXPECT_EQ(g_reads.sizes.size(), reads + 1);  // read again
  KArchiveCloseFile(one);
}

TEST_F(KArchiveFiles, ShutdownReportsAndClosesWhatIsLeftOpen) {
  Open({{"left", Pattern(10, 1)}});
  FILEREC *file = nullptr;
  ASSERT_TRUE(KArchiveOpenFile(nullptr, "left", 0, &file));
  // Both the archive and the file are still open here. The shutdown must empty both lists and give
  // up the cipher table, not merely report what it found.
  EXPECT_EQ(KArchiveShutdown(), 1);
  EXPECT_EQ(KListFirst(KArchiveList()), nullptr);
  EXPECT_EQ(KListFirst(KArchiveFileList()), nullptr);
  EXPECT_EQ(KArchiveCipherTable(), nullptr);
}

namespace {

std::vector<std::string> g_boxes;
int AnswerNo(const char *text, const char *, uint32_t) {
  // Keeps just the handle's type when the text has a "Handle:" line. The label and its tab take 8
  // characters: for "Handle:\tHKFILE\n" found at 0 the newline is at 14, and 14 - 0 - 8 leaves the
  // 6 letters of HKFILE. Other texts are kept whole.
  std::string box = text;
  size_t at = box.find("Handle:\t");
  g_boxes.push_back(at == std::string::npos ? box : box.substr(at + 8, box.find('\n', at) - at - 8));
  return PLAT_IDNO;
}

}  // namespace

TEST_F(KArchiveFiles, WithDebugMemoryEachLeftoverIsReportedAsAHandleLeak) {
  TempRegistry registry;
  ASSERT_TRUE(KRegSetNumber("Internal", "Debug Memory", 0, 1));
  // Drops any remembered state of the switch, so the value just written to the temporary registry
  // takes effect. The same call at the end keeps it from reaching later tests.
  KErrHandleLeakForgetSwitch();
  PlatSetMessageBox(AnswerNo);
  g_boxes.clear();
  Open({{"a", Pattern(10, 1)}, {"b", Pattern(10, 2)}});
  FILEREC *a = nullptr, *b = nullptr;
  ASSERT_TRUE(KArchiveOpenFile(nullptr, "a", 0, &a));
  ASSERT_TRUE(KArchiveOpenFile(nullptr, "b", 0, &b));
  EXPECT_EQ(KArchiveShutdown(), 1);
  // One box for each leftover, with both files before the archive that holds them.
  EXPECT_EQ(g_boxes, (std::vector<std::string>{"HKFILE", "HKFILE", "HKARCHIVE"}));
  EXPECT_EQ(KListFirst(KArchiveList()), nullptr);
  PlatSetMessageBox(nullptr);
  KErrHandleLeakForgetSwitch();
}
