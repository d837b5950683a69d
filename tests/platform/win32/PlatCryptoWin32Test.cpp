// The cryptography provider on Windows: an advapi32 that lacks the CryptoAPI or cannot be loaded
// gives no operations, and the provider's own reason for a signature that does not match.
#include <gtest/gtest.h>
#include <string.h>

#include "platform/PlatCrypto.h"
#include "platform/PlatError.h"
#include "tests/platform/PlatCryptoFixture.h"

namespace {

constexpr uint32_t kBadSignature = 0x80090006;  // NTE_BAD_SIGNATURE

TEST(PlatCryptoWin32, AnAdvapi32WithoutTheFunctionsGivesNoOperations) {
  struct Case {
    const char *name;
    uint32_t error;
  } cases[] = {
      // A system library that loads but has none of the nine functions.
      {"kernel32.dll", ERROR_PROC_NOT_FOUND},
      {"C:\\nonexistent\\advapi32.dll", ERROR_MOD_NOT_FOUND},
  };
  uint32_t loads = PlatCryptoLoadCount();
  for (const Case &c : cases) ExpectLoadFailsWhole(c.name, c.error);
  EXPECT_EQ(PlatCryptoLoadCount(), loads);
}

TEST(PlatCryptoWin32, AMismatchIsTheProvidersBadSignature) {
  PLATCRYPTO ops;
  void *library = nullptr;
  ASSERT_EQ(PlatCryptoLoad(&ops, &library), 1) << PlatGetLastError();
  PLATCRYPTCONTEXT context = nullptr;
  ASSERT_EQ(ops.acquireContext(&context), 1) << PlatGetLastError();
  PLATCRYPTKEY key = nullptr;
  const BYTES blob = Hex(kPairBlob);
  ASSERT_EQ(ops.importKey(context, blob.data(), blob.size(), &key), 1) << PlatGetLastError();
  const BYTES data = Data(100, 5);
  BYTES signature = Hex(kSig100);
  signature[0] ^= 1;
  PLATCRYPTHASH hash = nullptr;
  ASSERT_EQ(ops.createHash(context, PLAT_CALG_MD5, &hash), 1);
  ASSERT_EQ(ops.hashData(hash, data.data(), data.size()), 1);
  EXPECT_EQ(ops.verifySignature(hash, signature.data(), signature.size(), key), 0);
  EXPECT_EQ(PlatGetLastError(), kBadSignature);
  EXPECT_EQ(ops.destroyHash(hash), 1);
  EXPECT_EQ(ops.destroyKey(key), 1);
  EXPECT_EQ(ops.releaseContext(context), 1);
  PlatCryptoUnload(library);
}

}  // namespace
