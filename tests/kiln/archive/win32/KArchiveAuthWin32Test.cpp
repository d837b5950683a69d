// The signature check on Windows over a stand-in for advapi32 that records the CryptoAPI calls:
// on every path past the container's open (verified, a signature that does not match, a version
// the check does not know, a key or a hash that the provider refuses), the context is released
// and then the check's key container is deleted, the check's last call.
#include "../KArchiveSignSupport.h"
#include "RecordingCryptoSupport.h"

#include "platform/PlatCrypto.h"

namespace {

// The container is opened, or made (CRYPT_NEWKEYSET) when it is missing, which it is after the
// last check unless a check of another program has it at this moment.
const std::string kOpened = "CryptAcquireContextA Pmjvnug_Xozj 0x0 -> 1";
const std::string kMissing = "CryptAcquireContextA Pmjvnug_Xozj 0x0 -> 0";
const std::string kMade = "CryptAcquireContextA Pmjvnug_Xozj 0x8 -> 1";
const std::string kReleased = "CryptReleaseContext -> 1";
const std::string kDeleted = "CryptAcquireContextA Pmjvnug_Xozj 0x10 -> 1";  // CRYPT_DELETEKEYSET

class KArchiveAuthWin32 : public KArchiveFixture {
 protected:
  void SetUp() override {
    KArchiveFixture::SetUp();
    ASSERT_TRUE(RecordingCryptoLoad()) << RecordingCryptoPath();
    KArchiveAuthSetKeyBlob(TestKey().blob.data(), (uint32_t)TestKey().blob.size());
    PlatCryptoSetLibraryName(RecordingCryptoPath().c_str());
  }
  void TearDown() override {
    PlatCryptoSetLibraryName(nullptr);
    KArchiveAuthSetKeyBlob(nullptr, 0);
    RecordingCryptoClear();
    KArchiveFixture::TearDown();
  }

  // The result code of checking bytes.
  uint32_t Check(const RXABYTES &bytes) {
    ARCHIVEREC *archive = nullptr;
    if (!KArchiveOpen(WriteFile("signed.rxa", bytes).c_str(), 0, 0, &archive)) return 99;
    uint32_t code = 77;
    KArchiveAuthenticate(archive, &code);
    KArchiveClose(archive);
    return code;
  }
};

TEST_F(KArchiveAuthWin32, TheKeyContainerIsDeletedAfterEveryCheck) {
  RXALAYOUT layout;
  RXAERROR error;
  ASSERT_TRUE(RxaLayoutBuild(WithSignatureFile({{"data\\one.bin", Pattern(9000, 1)}}), {},
                             &layout, &error))
      << error.text;
  const RXABYTES verified = Signed(layout, TestKey());
  RXABYTES changed = verified;
  changed[40] ^= 1;  // inside the tables the digest covers
  struct Case {
    const char *what;
    const RXABYTES &bytes;
    const char *failing;  // the provider's function that refuses, or null
    uint32_t code;
  } const cases[] = {
      {"verified", verified, nullptr, KARCHIVE_AUTH_VERIFIED},
      {"a changed archive", changed, nullptr, KARCHIVE_AUTH_BAD},
      {"an unknown version", Signed(layout, TestKey(), 1), nullptr, KARCHIVE_AUTH_UNKNOWN_VERSION},
      {"a key the provider refuses", verified, "CryptImportKey", KARCHIVE_AUTH_NO_VERDICT},
      {"a hash the provider refuses", verified, "CryptCreateHash", KARCHIVE_AUTH_NO_VERDICT},
      {"a digest the provider refuses", verified, "CryptHashData", KARCHIVE_AUTH_NO_VERDICT},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    RecordingCryptoClear();
    if (c.failing) RecordingCryptoFailNext(c.failing);
    EXPECT_EQ(Check(c.bytes), c.code);
    const std::vector<std::string> calls = RecordingCryptoCalls();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_TRUE(calls[0] == kOpened || (calls[0] == kMissing && calls[1] == kMade))
        << calls[0] << "\n" << calls[1];
    EXPECT_EQ(calls[calls.size() - 2], kReleased);
    EXPECT_EQ(calls.back(), kDeleted);
  }
}

}  // namespace
