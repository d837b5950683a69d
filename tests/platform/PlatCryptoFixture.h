// What the cryptography tests of both backends share: a fixed key pair's public blob, another
// pair's, and signatures that the pair's private key made (RSA PKCS #1 v1.5, least significant
// byte first, as the provider takes them) over the data of Data(size, seed), which both judge
// alike; and a fixture with a loaded provider and an acquired context.
#pragma once
#include <gtest/gtest.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "platform/PlatCrypto.h"
#include "platform/PlatError.h"
#include "tests/support/HexBytes.h"

inline void Put32(BYTES *out, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) (*out)[at + i] = (uint8_t)(value >> (8 * i));
}

// The other byte order: the provider's layout from the one a library writes, and back.
inline BYTES Reversed(BYTES bytes) {
  std::reverse(bytes.begin(), bytes.end());
  return bytes;
}

inline bool NoOperations(const PLATCRYPTO &ops) {
  PLATCRYPTO none;
  memset(&none, 0, sizeof none);
  return memcmp(&ops, &none, sizeof ops) == 0;
}

// A load from the library called name must fail whole with error: no library and no
// operation, whatever the caller's variables held before.
inline void ExpectLoadFailsWhole(const char *name, uint32_t error) {
  PlatCryptoSetLibraryName(name);
  PLATCRYPTO ops;
  memset(&ops, 0x5A, sizeof ops);
  void *library = &ops;
  PlatSetLastError(0);
  EXPECT_EQ(PlatCryptoLoad(&ops, &library), 0) << name;
  EXPECT_EQ(PlatGetLastError(), error) << name;
  EXPECT_EQ(library, nullptr) << name;
  EXPECT_TRUE(NoOperations(ops)) << name;
  PlatCryptoSetLibraryName(nullptr);
}

// The provider loaded and a context acquired for each test, both given back after it.
class PlatCryptoFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(PlatCryptoLoad(&ops_, &library_), 1) << PlatGetLastError();
    ASSERT_EQ(ops_.acquireContext(&context_), 1);
    ASSERT_NE(context_, nullptr);
  }
  void TearDown() override {
    if (context_) ops_.releaseContext(context_);
    PlatCryptoUnload(library_);
    PlatCryptoSetLibraryName(nullptr);
  }

  PLATCRYPTKEY Import(const BYTES &blob) {
    PLATCRYPTKEY key = nullptr;
    EXPECT_EQ(ops_.importKey(context_, blob.data(), blob.size(), &key), 1) << PlatGetLastError();
    return key;
  }

  // The verdict on signature over data fed in pieces of the given sizes (the rest in one more).
  int Verify(const BYTES &data, const BYTES &signature, PLATCRYPTKEY key,
             const std::vector<size_t> &pieces = {}) {
    PLATCRYPTHASH hash = nullptr;
    EXPECT_EQ(ops_.createHash(context_, PLAT_CALG_MD5, &hash), 1);
    size_t at = 0;
    for (size_t piece : pieces) {
      EXPECT_EQ(ops_.hashData(hash, data.data() + at, piece), 1);
      at += piece;
    }
    EXPECT_EQ(ops_.hashData(hash, data.data() + at, data.size() - at), 1);
    PlatSetLastError(0);
    const uint8_t none = 0;  // an empty signature still has an address
    int verdict = ops_.verifySignature(hash, signature.empty() ? &none : signature.data(),
                                       signature.size(), key);
    lastError_ = PlatGetLastError();
    ops_.destroyHash(hash);
    return verdict;
  }

  PLATCRYPTO ops_ = {};
  void *library_ = nullptr;
  PLATCRYPTCONTEXT context_ = nullptr;
  uint32_t lastError_ = 0;
};

// The bytes the signatures were made over.
inline BYTES Data(size_t size, uint8_t seed) {
  BYTES data(size);
  for (size_t i = 0; i < size; ++i) data[i] = (uint8_t)(seed + i * 7 + (i >> 5));
  return data;
}

// The pair that made every signature below.
constexpr char kPairBlob[] =
    "0602000000240000525341310002000001000100d53c147c5c0fce4f1ea0fb24"
    "db68a04e2125fdfaec51cf24d5f0fa9c3e9e8ab24fe591057004d962eef7e116"
    "d74597989b373e27ab97e2a56b11ddeb454270ac";

// A pair that made none of them.
constexpr char kOtherBlob[] =
    "06020000002400005253413100020000010001008bbde4515262d5fcee7563f9"
    "a73fd289b78f639bb50f9e2540cb42ad2e7ae53485b16f43a49c626ce34f2605"
    "cf59715ce7389df70275713f0ec96afcb610de9e";

// Data(1000, 3), MD5.
constexpr char kSig1000[] =
    "14dcc0a450899045f64ae9a5a8bf0e8f34c842d188296178dfda70f5ad5e950d"
    "9b647a4a32209d6764cc5f0868698053e112c5715862015307117f2dedf0458c";

// Data(1000, 3), SHA-1 named in the padding.
constexpr char kSig1000Sha1[] =
    "f97faf3c84197be98f041341e626163fb76129c1797fe7e287dbb42cb83b68db"
    "dc76d9570abfc5300daae8ffb9f1b9e8127f6e95fa10a32fb126ef189177c56d";

// Data(300, 11), MD5.
constexpr char kSig300[] =
    "ea29631b690e70f064dde4e14c770dd6d8883d8d12512ca70cb2a2c4f8994d08"
    "db4ff4c0c72c2f577aa46b32b63863afaea928b719ade5afe55eee69899fe676";

// No bytes at all, MD5.
constexpr char kSigEmpty[] =
    "022e649b6c68b8ee307c9d77047df15d87e612bbb9c9f05c63d70881d0e635cb"
    "d36448e2939604608fa35a9e7969b24af73f02b8d412d777c9366f57c99e9734";

// Data(100, 5), MD5.
constexpr char kSig100[] =
    "0d096e8e0760d7143a5a2b3108a136084269aa4cad6debb4d9694ff3066f38b9"
    "76c3168a48f29ffb584e0bcfc49a89dcbbae315f635b76b1f07a4a9e462c799d";
