// The signature check: every result code, tampering, bounds, and the library loaded only when
// there is something to check.
#include "KArchiveSignSupport.h"

#include "platform/PlatCrypto.h"
#include "platform/PlatError.h"
#include "platform/PlatFileMap.h"
#include "tests/support/SystemFacts.h"

namespace {

// The whole-file view that a 32-bit process cannot have for a file of a gigabyte or so.
int NoWholeView(PLATFILE, const void **view, uint64_t *size) {
  *view = nullptr;
  *size = 0;
  PlatSetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return 0;
}

class KArchiveAuth : public KArchiveFixture {
 protected:
  void SetUp() override {
    KArchiveFixture::SetUp();
    KArchiveAuthSetKeyBlob(TestKey().blob.data(), (uint32_t)TestKey().blob.size());
  }
  void TearDown() override {
    KArchiveAuthSetKeyBlob(nullptr, 0);
    KArchiveAuthSetMapSeam(nullptr, 0);
    PlatCryptoSetLibraryName(nullptr);
    KArchiveFixture::TearDown();
  }

  RXALAYOUT Layout(const RXAOPTIONS &options = {}) {
    RXALAYOUT layout;
    RXAERROR error;
    EXPECT_TRUE(RxaLayoutBuild(WithSignatureFile({{"data\\one.bin", Pattern(9000, 1)},
                                                  {"two.txt", Pattern(300, 2), 0, 1}}),
                               options, &layout, &error))
        << error.text;
    return layout;
  }

  // The result code of checking bytes, and whether the check said yes.
  uint32_t Check(const RXABYTES &bytes, int *returned = nullptr) {
    ARCHIVEREC *archive = nullptr;
    if (!KArchiveOpen(WriteFile("signed.rxa", bytes).c_str(), 0, 0, &archive)) return 99;
    uint32_t code = 77;
    KErrSetCode(0);
    int result = KArchiveAuthenticate(archive, &code);
    if (returned) *returned = result;
    if (!result) {
      EXPECT_EQ(KErrGetCode(), ERROR_NOT_AUTHENTICATED);
    }
    KArchiveClose(archive);
    return code;
  }

  // Where the signature file's bytes are in the archive's file.
  uint64_t SignatureAt(const RXALAYOUT &layout) {
    const BLOCKENTRY &block = layout.blocks[layout.hash[RxaHashFind(layout, "(signature)")].blockIndex];
    return (layout.prefix.size() + 511) / 512 * 512 + block.dataOffset;
  }
};

}  // namespace

TEST_F(KArchiveAuth, AVerifiedArchive) {
  int returned = 0;
  EXPECT_EQ(Check(Signed(Layout(), TestKey()), &returned), KARCHIVE_AUTH_VERIFIED);
  EXPECT_EQ(returned, 1);
  RXAOPTIONS options;
  options.prefix = Pattern(3000, 5);  // the archive starts at its header's offset
  options.encrypt = true;
  EXPECT_EQ(Check(Signed(Layout(options), TestKey())), KARCHIVE_AUTH_VERIFIED);
}

TEST_F(KArchiveAuth, AnUnsignedArchiveLoadsNothing) {
  RXABYTES bytes;
  ASSERT_TRUE(RxaBuild({{"a", Pattern(10, 1)}}, {}, &bytes, nullptr));
  uint32_t loads = PlatCryptoLoadCount();
  int returned = 1;
  EXPECT_EQ(Check(bytes, &returned), KARCHIVE_AUTH_UNSIGNED);
  EXPECT_EQ(returned, 0);
  EXPECT_EQ(PlatCryptoLoadCount(), loads);
  uint32_t code = 9;
  EXPECT_EQ(KArchiveAuthenticate(nullptr, &code), 0);
  EXPECT_EQ(code, KARCHIVE_AUTH_NO_VERDICT);
}

TEST_F(KArchiveAuth, OneChangedByteAnywhereElseIsBad) {
  RXALAYOUT layout = Layout();
  RXABYTES good = Signed(layout, TestKey());
  uint64_t signature = SignatureAt(layout);
  // In a file's data, in the header, in the hash table, in the block table, in the last byte.
  std::vector<uint64_t> places = {layout.blocks[0].dataOffset + 100, 0, 20, layout.header.hashTableOffset + 3,
                                  layout.header.blockTableOffset + 1, good.size() - 1};
  for (uint64_t at : places) {
    RXABYTES bad = good;
    bad[at] ^= 0x40;
    uint32_t code = Check(bad);
    // A damaged table may stop the open or the lookup; an archive that opens must not verify.
    EXPECT_TRUE(code == KARCHIVE_AUTH_BAD || code == 99 || code == KARCHIVE_AUTH_UNSIGNED) << at << " " << code;
  }
  RXABYTES data = good;
  data[layout.blocks[0].dataOffset + 100] ^= 1;
  EXPECT_EQ(Check(data), KARCHIVE_AUTH_BAD);
  RXABYTES signatureByte = good;
  signatureByte[signature + 20] ^= 1;
  EXPECT_EQ(Check(signatureByte), KARCHIVE_AUTH_BAD);
  RXABYTES notExamined = good;  // the four bytes at offset 4 of the signature file
  for (int i = 4; i < 8; ++i) notExamined[signature + i] = 0xA5;
  EXPECT_EQ(Check(notExamined), KARCHIVE_AUTH_VERIFIED);
}

TEST_F(KArchiveAuth, UnusableSignatureFiles) {
  struct Case {
    const char *what;
    void (*damage)(RXALAYOUT *, BLOCKENTRY *);
    uint32_t code;
  } cases[] = {
      {"compressed", [](RXALAYOUT *, BLOCKENTRY *b) { b->flags |= KFILE_COMPRESS_MULTI; }, KARCHIVE_AUTH_BAD},
      {"enciphered", [](RXALAYOUT *, BLOCKENTRY *b) { b->flags |= KFILE_FLAG_ENCRYPTED; }, KARCHIVE_AUTH_BAD},
      {"8 bytes", [](RXALAYOUT *, BLOCKENTRY *b) { b->fileSize = 8; }, KARCHIVE_AUTH_BAD},
      {"no position", [](RXALAYOUT *, BLOCKENTRY *b) { b->dataOffset = 0; }, KARCHIVE_AUTH_BAD},
      {"past the file's end", [](RXALAYOUT *l, BLOCKENTRY *b) { b->dataOffset = l->header.archiveSize - 10; },
       KARCHIVE_AUTH_BAD},
      {"far away", [](RXALAYOUT *, BLOCKENTRY *b) { b->dataOffset = 0x7FFFFFF0; }, KARCHIVE_AUTH_BAD},
      {"huge", [](RXALAYOUT *, BLOCKENTRY *b) { b->fileSize = 0xFFFFFFF0; }, KARCHIVE_AUTH_BAD},
  };
  for (const Case &c : cases) {
    RXALAYOUT layout = Layout();
    ASSERT_TRUE(RxaLayoutPlace(&layout, nullptr));
    c.damage(&layout, &layout.blocks[layout.hash[RxaHashFind(layout, "(signature)")].blockIndex]);
    EXPECT_EQ(Check(Signed(layout, TestKey())), c.code) << c.what;
  }
}

TEST_F(KArchiveAuth, ASignatureBeforeTheArchivesStartIsNeverRead) {
  RXAOPTIONS options;
  options.prefix = Pattern(1024, 3);
  RXALAYOUT layout = Layout(options);
  ASSERT_TRUE(RxaLayoutPlace(&layout, nullptr));
  RXABYTES bytes = Signed(layout, TestKey());
  // Point the signature's block at the prefix: its offset wraps below the header's.
  layout.blocks[layout.hash[RxaHashFind(layout, "(signature)")].blockIndex].dataOffset = 0xFFFFFF00;
  EXPECT_EQ(Check(Signed(layout, TestKey())), KARCHIVE_AUTH_BAD);
  EXPECT_EQ(Check(bytes), KARCHIVE_AUTH_VERIFIED);
}

TEST_F(KArchiveAuth, AnotherVersion) {
  EXPECT_EQ(Check(Signed(Layout(), TestKey(), 1)), KARCHIVE_AUTH_UNKNOWN_VERSION);
}

TEST_F(KArchiveAuth, AnotherKeyIsBad) {
  RXABYTES bytes = Signed(Layout(), TestKey());
  RXABYTES otherBlob = TestKey().blob;
  otherBlob[20 + 10] ^= 0x10;  // a modulus byte: another key
  KArchiveAuthSetKeyBlob(otherBlob.data(), (uint32_t)otherBlob.size());
  EXPECT_EQ(Check(bytes), KARCHIVE_AUTH_BAD);
  RXABYTES broken = TestKey().blob;
  broken[0] = 7;  // not a public-key blob: no key, no verdict
  KArchiveAuthSetKeyBlob(broken.data(), (uint32_t)broken.size());
  EXPECT_EQ(Check(bytes), KARCHIVE_AUTH_NO_VERDICT);
}

// The given key is the one checked against, whatever the built-in key (here the seam's) is.
TEST_F(KArchiveAuth, AGivenKeyIsTheOneCheckedAgainst) {
  const std::string path = WriteFile("signed.rxa", Signed(Layout(), TestKey()));
  RXABYTES otherBlob = TestKey().blob;
  otherBlob[20 + 10] ^= 0x10;
  struct CASE {
    const RXABYTES *seam;   // the key KArchiveAuthenticate would take
    const RXABYTES *given;  // null: no blob given
    uint32_t verdict;
  } cases[] = {
      {&otherBlob, &TestKey().blob, KARCHIVE_AUTH_VERIFIED},
      {&TestKey().blob, &otherBlob, KARCHIVE_AUTH_BAD},
      {&TestKey().blob, nullptr, KARCHIVE_AUTH_NO_VERDICT},
  };
  for (const CASE &c : cases) {
    KArchiveAuthSetKeyBlob(c.seam->data(), (uint32_t)c.seam->size());
    ARCHIVEREC *archive = nullptr;
    ASSERT_TRUE(KArchiveOpen(path.c_str(), 0, 0, &archive));
    uint32_t verdict = 77;
    const int verified = KArchiveAuthenticateWithKey(
        archive, c.given ? c.given->data() : nullptr, c.given ? (uint32_t)c.given->size() : 0,
        &verdict);
    EXPECT_EQ(verdict, c.verdict);
    EXPECT_EQ(verified, c.verdict == KARCHIVE_AUTH_VERIFIED ? 1 : 0);
    KArchiveClose(archive);
  }
}

TEST_F(KArchiveAuth, AMissingLibraryOrFunctionGivesNoVerdict) {
  RXABYTES bytes = Signed(Layout(), TestKey());
  for (const char *library : {kNoSuchLibrary, kLibraryWithoutCrypto}) {
    PlatCryptoSetLibraryName(library);
    int returned = 1;
    EXPECT_EQ(Check(bytes, &returned), KARCHIVE_AUTH_NO_VERDICT) << library;
    EXPECT_EQ(returned, 0);
  }
  PlatCryptoSetLibraryName(nullptr);
  EXPECT_EQ(Check(bytes), KARCHIVE_AUTH_VERIFIED);
}

TEST_F(KArchiveAuth, ViewsOfRangesGiveTheVerdictsOfTheWholeView) {
  const uint32_t granularity = PlatFileMapGranularity();
  // Behind a prefix, so that the archive starts off a boundary: a padding file whose size puts
  // the signature file where a test wants it, the signature file, and a file of more than one
  // view behind it.
  auto layout = [&](uint32_t pad) {
    RXAOPTIONS options;
    options.prefix = Pattern(1000, 4);
    std::vector<RXAINPUT> inputs = WithSignatureFile({{"pad.bin", Pattern(pad, 6)}});
    inputs.push_back({"tail.bin", Pattern(granularity + 300, 7)});
    RXALAYOUT built;
    RXAERROR error;
    EXPECT_TRUE(RxaLayoutBuild(inputs, options, &built, &error)) << error.text;
    return built;
  };
  const uint32_t base = 2 * granularity;
  const uint64_t baseAt = SignatureAt(layout(base));
  // A view's boundary at the signature file's start, in its version word, at the signature's
  // start, inside it, before its last byte and at its end.
  for (uint32_t cut : {0u, 2u, 8u, 40u, 71u, 72u}) {
    SCOPED_TRACE("a boundary at byte " + std::to_string(cut) + " of the signature file");
    const uint32_t pad = base + (uint32_t)((granularity - (baseAt + cut) % granularity) % granularity);
    RXALAYOUT placed = layout(pad);
    const uint64_t at = SignatureAt(placed);
    ASSERT_EQ((at + cut) % granularity, 0u);
    const RXABYTES good = Signed(placed, TestKey());
    RXABYTES before = good, after = good;
    before[at - granularity - 5] ^= 1;  // the padding file, a view before the signature's
    after[at + 72 + granularity] ^= 1;  // the file behind it, a view after
    struct CASE {
      const char *what;
      RXABYTES bytes;
      uint32_t code;
    } const cases[] = {
        {"verified", good, KARCHIVE_AUTH_VERIFIED},
        {"a changed byte before", before, KARCHIVE_AUTH_BAD},
        {"a changed byte after", after, KARCHIVE_AUTH_BAD},
        {"another version", Signed(placed, TestKey(), 1), KARCHIVE_AUTH_UNKNOWN_VERSION},
    };
    for (const CASE &c : cases) {
      KArchiveAuthSetMapSeam(nullptr, 0);
      EXPECT_EQ(Check(c.bytes), c.code) << c.what << ", the whole view";
      KArchiveAuthSetMapSeam(NoWholeView, granularity);
      int returned = -1;
      EXPECT_EQ(Check(c.bytes, &returned), c.code) << c.what << ", views of one granule";
      EXPECT_EQ(returned, c.code == KARCHIVE_AUTH_VERIFIED) << c.what;
    }
  }
  // Views of the real size: one, shorter than its size, holds this archive.
  KArchiveAuthSetMapSeam(NoWholeView, 0);
  EXPECT_EQ(Check(Signed(layout(base), TestKey())), KARCHIVE_AUTH_VERIFIED);
  RXABYTES unsigned_;
  ASSERT_TRUE(RxaBuild({{"a", Pattern(10, 1)}}, {}, &unsigned_, nullptr));
  EXPECT_EQ(Check(unsigned_), KARCHIVE_AUTH_UNSIGNED);
}
