// The cryptography provider: loading the library by name (and failing whole without it), the
// key blobs it takes and refuses, and verification of signatures made here with a key pair of
// the test's own, in the provider's reversed byte layout.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/PlatCrypto.h"
#include "platform/PlatError.h"

namespace {

typedef std::vector<uint8_t> BYTES;

void Put32(BYTES *out, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) (*out)[at + i] = (uint8_t)(value >> (8 * i));
}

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

// The same in the provider's layout: least significant byte first.
BYTES Reversed(BYTES bytes) {
  std::reverse(bytes.begin(), bytes.end());
  return bytes;
}

BYTES Data(size_t size, uint8_t seed) {
  BYTES data(size);
  for (size_t i = 0; i < size; ++i) data[i] = (uint8_t)(seed + i * 7 + (i >> 5));
  return data;
}

class PlatCrypto : public ::testing::Test {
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

bool NoOperations(const PLATCRYPTO &ops) {
  PLATCRYPTO none;
  memset(&none, 0, sizeof none);
  return memcmp(&ops, &none, sizeof ops) == 0;
}

TEST(PlatCryptoLoad, FillsEveryOperationAndCounts) {
  uint32_t loads = PlatCryptoLoadCount();
  PLATCRYPTO ops;
  void *library = nullptr;
  ASSERT_EQ(PlatCryptoLoad(&ops, &library), 1);
  EXPECT_NE(library, nullptr);
  struct Entry {
    const char *what;
    bool present;
  } entries[] = {
      {"acquireContext", ops.acquireContext != nullptr},
      {"createHash", ops.createHash != nullptr},
      {"destroyHash", ops.destroyHash != nullptr},
      {"destroyKey", ops.destroyKey != nullptr},
      {"hashData", ops.hashData != nullptr},
      {"importKey", ops.importKey != nullptr},
      {"releaseContext", ops.releaseContext != nullptr},
      {"signHash", ops.signHash != nullptr},
      {"verifySignature", ops.verifySignature != nullptr},
  };
  for (const Entry &e : entries) EXPECT_TRUE(e.present) << e.what;
  EXPECT_EQ(PlatCryptoLoadCount(), loads + 1);

  // A second load keeps the first usable after it is unloaded; after the last, no context.
  PLATCRYPTO second;
  void *secondLibrary = nullptr;
  ASSERT_EQ(PlatCryptoLoad(&second, &secondLibrary), 1);
  EXPECT_EQ(PlatCryptoLoadCount(), loads + 2);
  PlatCryptoUnload(secondLibrary);
  PLATCRYPTCONTEXT context = nullptr;
  ASSERT_EQ(ops.acquireContext(&context), 1);
  EXPECT_EQ(ops.releaseContext(context), 1);
  PlatCryptoUnload(library);
  context = reinterpret_cast<PLATCRYPTCONTEXT>(&ops);
  EXPECT_EQ(ops.acquireContext(&context), 0);
  EXPECT_EQ(context, nullptr);
  EXPECT_EQ(PlatGetLastError(), ERROR_MOD_NOT_FOUND);

  EXPECT_EQ(PlatCryptoLoad(nullptr, &library), 0);
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(library, nullptr);
}

TEST(PlatCryptoLoad, AMissingLibraryOrFunctionFailsWhole) {
  // The library without the functions must not stay loaded after the failure.
  bool zlibBefore = dlopen("libz.so.1", RTLD_NOW | RTLD_NOLOAD) != nullptr;
  struct Case {
    std::string name;
    uint32_t error;
  } cases[] = {
      {"libkiln-none.so.9", ERROR_MOD_NOT_FOUND},
      {"/nonexistent/libcrypto.so.3", ERROR_MOD_NOT_FOUND},
      {"libz.so.1", ERROR_PROC_NOT_FOUND},
      // An empty name would open the program itself, which links the library in this test.
      {"", ERROR_MOD_NOT_FOUND},
      {std::string(300, 'x') + ".so", ERROR_MOD_NOT_FOUND},
  };
  uint32_t loads = PlatCryptoLoadCount();
  for (const Case &c : cases) {
    PlatCryptoSetLibraryName(c.name.c_str());
    PLATCRYPTO ops;
    memset(&ops, 0x5A, sizeof ops);
    void *library = &ops;
    PlatSetLastError(0);
    EXPECT_EQ(PlatCryptoLoad(&ops, &library), 0) << c.name;
    EXPECT_EQ(PlatGetLastError(), c.error) << c.name;
    EXPECT_EQ(library, nullptr) << c.name;
    EXPECT_TRUE(NoOperations(ops)) << c.name;
  }
  EXPECT_EQ(PlatCryptoLoadCount(), loads);
  if (!zlibBefore) {
    EXPECT_EQ(dlopen("libz.so.1", RTLD_NOW | RTLD_NOLOAD), nullptr);
  }

  PlatCryptoSetLibraryName(nullptr);
  PLATCRYPTO ops;
  void *library = nullptr;
  EXPECT_EQ(PlatCryptoLoad(&ops, &library), 1);
  PlatCryptoUnload(library);
}

TEST_F(PlatCrypto, ImportsWellFormedPublicBlobs) {
  struct Case {
    const char *what;
    void (*change)(BYTES *);
  } cases[] = {
      {"the pair's own blob", [](BYTES *) {}},
      {"exponent 3", [](BYTES *b) { Put32(b, 16, 3); }},
      {"the largest exponent", [](BYTES *b) { Put32(b, 16, 0xFFFFFFFF); }},
  };
  for (const Case &c : cases) {
    BYTES blob = Pair().blob;
    c.change(&blob);
    PLATCRYPTKEY key = Import(blob);
    EXPECT_NE(key, nullptr) << c.what;
    if (key) {
      EXPECT_EQ(ops_.destroyKey(key), 1) << c.what;
    }
  }
}

TEST_F(PlatCrypto, RefusesBlobsOfAnyOtherForm) {
  struct Case {
    const char *what;
    void (*change)(BYTES *);
  } cases[] = {
      {"one byte short", [](BYTES *b) { b->pop_back(); }},
      {"one byte long", [](BYTES *b) { b->push_back(0); }},
      {"empty", [](BYTES *b) { b->clear(); }},
      {"a private-key blob", [](BYTES *b) { (*b)[0] = 7; }},
      {"a simple blob", [](BYTES *b) { (*b)[0] = 1; }},
      {"version 3", [](BYTES *b) { (*b)[1] = 3; }},
      {"reserved low byte", [](BYTES *b) { (*b)[2] = 1; }},
      {"reserved high byte", [](BYTES *b) { (*b)[3] = 0x80; }},
      {"a key-exchange key", [](BYTES *b) { Put32(b, 4, 0xA400); }},
      {"algorithm high bits", [](BYTES *b) { Put32(b, 4, 0x10002400); }},
      {"private magic RSA2", [](BYTES *b) { Put32(b, 8, 0x32415352); }},
      {"1024 bits", [](BYTES *b) { Put32(b, 12, 1024); }},
      {"511 bits", [](BYTES *b) { Put32(b, 12, 511); }},
      {"exponent 0", [](BYTES *b) { Put32(b, 16, 0); }},
      {"exponent 1", [](BYTES *b) { Put32(b, 16, 1); }},
      {"an even exponent", [](BYTES *b) { Put32(b, 16, 65536); }},
      {"modulus zero", [](BYTES *b) { std::fill(b->begin() + 20, b->end(), 0); }},
      {"an even modulus", [](BYTES *b) { (*b)[20] &= 0xFE; }},
      {"a modulus shorter than 512 bits", [](BYTES *b) { (*b)[83] &= 0x7F; }},
  };
  for (const Case &c : cases) {
    BYTES blob = Pair().blob;
    c.change(&blob);
    PLATCRYPTKEY key = reinterpret_cast<PLATCRYPTKEY>(&blob);
    PlatSetLastError(0);
    EXPECT_EQ(ops_.importKey(context_, blob.data(), blob.size(), &key), 0) << c.what;
    EXPECT_EQ(key, nullptr) << c.what;
    EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_DATA) << c.what;
  }
}

TEST_F(PlatCrypto, RefusesMissingAndMismatchedHandles) {
  const BYTES &blob = Pair().blob;
  PLATCRYPTKEY key = reinterpret_cast<PLATCRYPTKEY>(&key);
  EXPECT_EQ(ops_.importKey(context_, nullptr, blob.size(), &key), 0);
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(ops_.importKey(nullptr, blob.data(), blob.size(), &key), 0);
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(ops_.importKey(context_, blob.data(), blob.size(), nullptr), 0);
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_PARAMETER);

  PLATCRYPTHASH hash = nullptr;
  ASSERT_EQ(ops_.createHash(context_, PLAT_CALG_MD5, &hash), 1);
  key = Import(blob);
  ASSERT_NE(key, nullptr);
  // Each kind of handle refuses the others: a mix-up must not be taken for the right object.
  PLATCRYPTCONTEXT hashAsContext = reinterpret_cast<PLATCRYPTCONTEXT>(hash);
  PLATCRYPTHASH keyAsHash = reinterpret_cast<PLATCRYPTHASH>(key);
  PLATCRYPTKEY hashAsKey = reinterpret_cast<PLATCRYPTKEY>(hash);
  PLATCRYPTKEY other = nullptr;
  EXPECT_EQ(ops_.importKey(hashAsContext, blob.data(), blob.size(), &other), 0);
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(ops_.hashData(keyAsHash, "x", 1), 0);
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(ops_.destroyKey(hashAsKey), 0);
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(ops_.destroyHash(keyAsHash), 0);
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(ops_.releaseContext(hashAsContext), 0);
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_HANDLE);
  uint8_t signature[64] = {};
  EXPECT_EQ(ops_.verifySignature(hash, signature, sizeof signature, hashAsKey), 0);
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_HANDLE);

  const PLATCRYPTO &ops = ops_;
  struct Null {
    const char *what;
    std::function<int()> call;
  } nulls[] = {
      {"destroy hash", [&] { return ops.destroyHash(nullptr); }},
      {"destroy key", [&] { return ops.destroyKey(nullptr); }},
      {"release context", [&] { return ops.releaseContext(nullptr); }},
      {"hash data, no hash", [&] { return ops.hashData(nullptr, "x", 1); }},
      {"hash data, no data", [&] { return ops.hashData(hash, nullptr, 1); }},
      {"acquire, no output", [&] { return ops.acquireContext(nullptr); }},
      {"verify, no signature", [&] { return ops.verifySignature(hash, nullptr, 64, key); }},
      {"verify, no key", [&] { return ops.verifySignature(hash, signature, 64, nullptr); }},
      {"verify, no hash", [&] { return ops.verifySignature(nullptr, signature, 64, key); }},
  };
  for (const Null &n : nulls) {
    PlatSetLastError(0);
    EXPECT_EQ(n.call(), 0) << n.what;
    EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_PARAMETER) << n.what;
  }
  EXPECT_EQ(ops_.hashData(hash, nullptr, 0), 1);  // nothing to add needs no data

  EXPECT_EQ(ops_.destroyKey(key), 1);
  EXPECT_EQ(ops_.destroyHash(hash), 1);
}

TEST_F(PlatCrypto, CreatesOnlyMd5Hashes) {
  struct Case {
    uint32_t algorithm;
    uint32_t error;
  } cases[] = {
      {0x8004, ERROR_NOT_SUPPORTED},  // SHA-1
      {0x8001, ERROR_NOT_SUPPORTED},  // MD2
      {0x8002, ERROR_NOT_SUPPORTED},  // MD4
      {PLAT_CALG_RSA_SIGN, ERROR_NOT_SUPPORTED},
      {0, ERROR_NOT_SUPPORTED},
  };
  for (const Case &c : cases) {
    PLATCRYPTHASH hash = reinterpret_cast<PLATCRYPTHASH>(&hash);
    EXPECT_EQ(ops_.createHash(context_, c.algorithm, &hash), 0) << c.algorithm;
    EXPECT_EQ(hash, nullptr);
    EXPECT_EQ(PlatGetLastError(), c.error) << c.algorithm;
  }
  PLATCRYPTHASH hash = reinterpret_cast<PLATCRYPTHASH>(&hash);
  EXPECT_EQ(ops_.createHash(nullptr, PLAT_CALG_MD5, &hash), 0);
  EXPECT_EQ(hash, nullptr);
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(ops_.createHash(context_, PLAT_CALG_MD5, nullptr), 0);
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(PlatCrypto, VerifiesOnlyTheRightSignatureInTheReversedLayout) {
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

TEST_F(PlatCrypto, PiecesGiveTheVerdictOfOnePiece) {
  const BYTES data = Data(300, 11);
  const BYTES good = Reversed(SignWith(Pair(), data, EVP_md5()));
  BYTES bad = data;
  bad[299] ^= 0x80;
  PLATCRYPTKEY key = Import(Pair().blob);
  ASSERT_NE(key, nullptr);
  std::vector<size_t> byteByByte(299, 1);
  const std::vector<std::vector<size_t>> splits = {
      {}, {0}, {1}, {299}, {300}, {64, 0, 64, 100}, {13, 17, 19, 23}, byteByByte,
  };
  for (const std::vector<size_t> &split : splits) {
    EXPECT_EQ(Verify(data, good, key, split), 1) << split.size() << " pieces";
    EXPECT_EQ(Verify(bad, good, key, split), 0) << split.size() << " pieces";
  }
  // Nothing hashed at all is a digest too.
  const BYTES empty;
  EXPECT_EQ(Verify(empty, Reversed(SignWith(Pair(), empty, EVP_md5())), key), 1);
  EXPECT_EQ(ops_.destroyKey(key), 1);
}

TEST_F(PlatCrypto, AVerifiedHashIsFinal) {
  const BYTES data = Data(100, 5);
  const BYTES good = Reversed(SignWith(Pair(), data, EVP_md5()));
  PLATCRYPTKEY key = Import(Pair().blob);
  PLATCRYPTKEY otherKey = Import(OtherPair().blob);
  PLATCRYPTHASH hash = nullptr;
  ASSERT_EQ(ops_.createHash(context_, PLAT_CALG_MD5, &hash), 1);
  ASSERT_EQ(ops_.hashData(hash, data.data(), data.size()), 1);
  BYTES flipped = good;
  flipped[0] ^= 1;
  EXPECT_EQ(ops_.verifySignature(hash, flipped.data(), flipped.size(), key), 0);
  // The digest is kept: asking again, of another key or signature, judges the same data.
  EXPECT_EQ(ops_.verifySignature(hash, good.data(), good.size(), otherKey), 0);
  EXPECT_EQ(ops_.verifySignature(hash, good.data(), good.size(), key), 1);
  EXPECT_EQ(ops_.hashData(hash, data.data(), 1), 0);
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_FUNCTION);
  EXPECT_EQ(ops_.verifySignature(hash, good.data(), good.size(), key), 1);
  EXPECT_EQ(ops_.destroyHash(hash), 1);
  EXPECT_EQ(ops_.destroyKey(key), 1);
  EXPECT_EQ(ops_.destroyKey(otherKey), 1);
}

TEST_F(PlatCrypto, SigningIsNotOffered) {
  PLATCRYPTKEY key = Import(Pair().blob);
  PLATCRYPTHASH hash = nullptr;
  ASSERT_EQ(ops_.createHash(context_, PLAT_CALG_MD5, &hash), 1);
  uint8_t signature[64];
  size_t size = sizeof signature;
  EXPECT_EQ(ops_.signHash(hash, key, signature, &size), 0);
  EXPECT_EQ(PlatGetLastError(), ERROR_NOT_SUPPORTED);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(ops_.signHash(hash, key, signature, nullptr), 0);
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(ops_.destroyHash(hash), 1);
  EXPECT_EQ(ops_.destroyKey(key), 1);
}

}  // namespace
