// The cryptography provider over libcrypto: a library that lacks the functions and does not stay
// loaded, and verification of signatures that the library itself makes with fresh key pairs,
// whose mismatches fail with ERROR_INVALID_DATA.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/PlatCrypto.h"
#include "platform/PlatError.h"
#include "tests/platform/PlatCryptoFixture.h"

namespace {

// A key pair and its public blob.
struct PAIR {
  EVP_PKEY *pair = nullptr;
  BYTES blob;
};

PAIR MakePair() {
  PAIR made;
  made.pair = EVP_RSA_gen(512);
  BIGNUM *n = nullptr, *e = nullptr;
  EVP_PKEY_get_bn_param(made.pair, OSSL_PKEY_PARAM_RSA_N, &n);
  EVP_PKEY_get_bn_param(made.pair, OSSL_PKEY_PARAM_RSA_E, &e);
  made.blob.assign(PLAT_KEY_BLOB_SIZE, 0);
  made.blob[0] = 6;
  made.blob[1] = 2;
  Put32(&made.blob, 4, 0x2400);
  Put32(&made.blob, 8, 0x31415352);
  Put32(&made.blob, 12, 512);
  Put32(&made.blob, 16, (uint32_t)BN_get_word(e));
  BN_bn2lebinpad(n, made.blob.data() + 20, 64);
  BN_free(n);
  BN_free(e);
  return made;
}

// Made once: key generation is the slowest thing here, and the pairs are never released
// before the process ends.
const PAIR &Pair() {
  static PAIR pair = MakePair();
  return pair;
}
const PAIR &OtherPair() {
  static PAIR pair = MakePair();
  return pair;
}

// A PKCS #1 v1.5 signature of data's digest under md, most significant byte first as the
// library writes it; withDigestInfo false pads the bare digest without naming its algorithm.
BYTES SignWith(const PAIR &pair, const BYTES &data, const EVP_MD *md, bool withDigestInfo = true) {
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int digestSize = 0;
  EVP_Digest(data.data(), data.size(), digest, &digestSize, md, nullptr);
  EVP_PKEY_CTX *context = EVP_PKEY_CTX_new(pair.pair, nullptr);
  EVP_PKEY_sign_init(context);
  EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING);
  if (withDigestInfo) EVP_PKEY_CTX_set_signature_md(context, md);
  BYTES signature(64);
  size_t length = signature.size();
  int signedOk = EVP_PKEY_sign(context, signature.data(), &length, digest, digestSize);
  EVP_PKEY_CTX_free(context);
  EXPECT_EQ(signedOk, 1);
  EXPECT_EQ(length, 64u);
  return signature;
}

class PlatCryptoPosix : public PlatCryptoFixture {};

TEST(PlatCryptoPosixLoad, ALibraryWithoutTheFunctionsFailsWholeAndGoes) {
  // The library without the functions must not stay loaded after the failure.
  bool zlibBefore = dlopen("libz.so.1", RTLD_NOW | RTLD_NOLOAD) != nullptr;
  struct Case {
    const char *name;
    uint32_t error;
  } cases[] = {
      {"/nonexistent/libcrypto.so.3", ERROR_MOD_NOT_FOUND},
      {"libz.so.1", ERROR_PROC_NOT_FOUND},
  };
  uint32_t loads = PlatCryptoLoadCount();
  for (const Case &c : cases) ExpectLoadFailsWhole(c.name, c.error);
  EXPECT_EQ(PlatCryptoLoadCount(), loads);
  if (!zlibBefore) {
    EXPECT_EQ(dlopen("libz.so.1", RTLD_NOW | RTLD_NOLOAD), nullptr);
  }
}

TEST_F(PlatCryptoPosix, VerifiesTheLibrarysOwnSignaturesOfFreshPairs) {
  const BYTES data = Data(1000, 3);
  const BYTES good = Reversed(SignWith(Pair(), data, EVP_md5()));
  PLATCRYPTKEY key = Import(Pair().blob);
  PLATCRYPTKEY otherKey = Import(OtherPair().blob);
  ASSERT_NE(key, nullptr);
  ASSERT_NE(otherKey, nullptr);

  BYTES flippedData = data;
  flippedData[517] ^= 0x08;
  BYTES flippedSignature = good;
  flippedSignature[40] ^= 0x01;
  BYTES longer = good;
  longer.push_back(0);
  BYTES shorter(good.begin(), good.end() - 1);
  struct Case {
    const char *what;
    const BYTES &data;
    BYTES signature;
    PLATCRYPTKEY key;
    int verdict;
  } cases[] = {
      {"good", data, good, key, 1},
      {"one bit flipped in the data", flippedData, good, key, 0},
      {"one bit flipped in the signature", data, flippedSignature, key, 0},
      {"the library's own byte order", data, Reversed(good), key, 0},
      {"one byte too long", data, longer, key, 0},
      {"one byte too short", data, shorter, key, 0},
      {"no bytes", data, BYTES(), key, 0},
      {"another key", data, good, otherKey, 0},
      {"signed with SHA-1", data, Reversed(SignWith(Pair(), data, EVP_sha1())), key, 0},
      {"the bare digest, no algorithm named", data,
       Reversed(SignWith(Pair(), data, EVP_md5(), false)), key, 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Verify(c.data, c.signature, c.key), c.verdict) << c.what;
    if (c.verdict == 0) {
      EXPECT_EQ(lastError_, ERROR_INVALID_DATA) << c.what;
    }
  }
  EXPECT_EQ(ops_.destroyKey(key), 1);
  EXPECT_EQ(ops_.destroyKey(otherKey), 1);
}

}  // namespace
