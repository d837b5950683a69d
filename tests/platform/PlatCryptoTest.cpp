// The cryptography provider on either backend: loading the library by name (and failing whole
// without it), the key blobs it takes and refuses, handles of the wrong kind, and verification of
// a fixed pair's signatures in the provider's reversed byte layout, fed in pieces.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/PlatCrypto.h"
#include "platform/PlatError.h"
#include "tests/platform/PlatCryptoFixture.h"

namespace {

// Exercises the PLATCRYPTO function table, both directly and through the fixture. The load tests
// fill tables of their own and compare the load counter before and after; the others use the
// fixture's ops_ and context_, import a key from a hex blob, and check the return value together
// with the last error. A hash is created, fed with hashData, judged by verifySignature and then
// destroyed, and a key is destroyed by the test that imported it. Several output handles are
// preset to a non-null value, so that a null afterwards proves the failing call wrote it.
class PlatCrypto : public PlatCryptoFixture {};

TEST(PlatCryptoLoad, FillsEveryOperationAndCounts) {
  // Counts are compared with this starting value, because other tests in the same process load the
  // library too.
  uint32_t loads = PlatCryptoLoadCount();
  PLATCRYPTO ops;
  void *library = nullptr;
  ASSERT_EQ(PlatCryptoLoad(&ops, &library), 1);
  EXPECT_NE(library, nullptr);
  // Reducing each pointer to a bool lets functions of different types share one table, and the
  // name identifies the missing one on failure.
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
  // Only the second load is given back here, so the first table must still be able to acquire a
  // context.
  PlatCryptoUnload(secondLibrary);
  PLATCRYPTCONTEXT context = nullptr;
  ASSERT_EQ(ops.acquireContext(&context), 1);
  EXPECT_EQ(ops.releaseContext(context), 1);
  PlatCryptoUnload(library);
  // Any non-null value will do here; the address of ops is never used as a context, it only makes
  // the reset to null visible.
  context = reinterpret_cast<PLATCRYPTCONTEXT>(&ops);
  // The call goes through a table whose library has been unloaded, so the function pointers must
  // stay callable and report the state instead of crashing.
  EXPECT_EQ(ops.acquireContext(&context), 0);
  EXPECT_EQ(context, nullptr);
  EXPECT_EQ(PlatGetLastError(), ERROR_MOD_NOT_FOUND);

  // library was last written by the first load, so the null expected below shows that a refused
  // load clears its second output as well.
  EXPECT_EQ(PlatCryptoLoad(nullptr, &library), 0);
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(library, nullptr);
}

TEST(PlatCryptoLoad, ALibraryThatCannotBeLoadedFailsWhole) {
  // The name is a std::string because one row is built at run time; the table keeps it alive while
  // c_str() is in use.
  struct Case {
    std::string name;
  } cases[] = {
      {"kiln-none-library"},
      // An empty name would load something we did not name (the program itself on Linux).
      {""},
      {std::string(300, 'x') + ".lib"},
  };
  uint32_t loads = PlatCryptoLoadCount();
  for (const Case &c : cases) ExpectLoadFailsWhole(c.name.c_str(), ERROR_MOD_NOT_FOUND);
  // A failed attempt is not counted, and the load with the default name below shows that it leaves
  // nothing behind that blocks a later one.
  EXPECT_EQ(PlatCryptoLoadCount(), loads);

  PLATCRYPTO ops;
  void *library = nullptr;
  EXPECT_EQ(PlatCryptoLoad(&ops, &library), 1);
  PlatCryptoUnload(library);
}

TEST_F(PlatCrypto, ImportsWellFormedPublicBlobs) {
  struct Case {
    const char *what;
    // Lambdas without captures convert to this plain function pointer. They get the whole vector,
    // not just its bytes, since some rows of the next test change its length.
    void (*change)(BYTES *);
  } cases[] = {
      {"the pair's own blob", [](BYTES *) {}},
      {"exponent 3", [](BYTES *b) { Put32(b, 16, 3); }},
      {"the largest exponent", [](BYTES *b) { Put32(b, 16, 0xFFFFFFFF); }},
  };
  for (const Case &c : cases) {
    // Each row starts from a fresh copy of the blob, so exactly one change is judged at a time.
    // Exponents 3 and 0xFFFFFFFF are both odd and above 1, which is what the refusals in the next
    // test demand.
    BYTES blob = Hex(kPairBlob);
    c.change(&blob);
    PLATCRYPTKEY key = Import(blob);
    EXPECT_NE(key, nullptr) << c.what;
    // EXPECT_NE lets the test go on after a failure, so a key that did not import must not reach
    // destroyKey.
    if (key) {
      EXPECT_EQ(ops_.destroyKey(key), 1) << c.what;
    }
  }
}

// The rows walk through the blob in order: type at byte 0, version at 1, two reserved bytes, then
// 32-bit fields for the algorithm at 4, the magic at 8, the bit length at 12 and the exponent at
// 16. The modulus fills bytes 20 to 83, least significant first. Clearing bit 0 of byte 20
// therefore makes it even, and clearing the top bit of byte 83 leaves at most 511 bits.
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
    BYTES blob = Hex(kPairBlob);
    c.change(&blob);
    PLATCRYPTKEY key = reinterpret_cast<PLATCRYPTKEY>(&blob);
    // Resetting the error keeps the value of the previous row from passing for this one.
    PlatSetLastError(0);
    // In the empty row clear() keeps the vector's storage, so the call gets a size of 0 with a
    // pointer that is still set. That counts as bad data, whereas a null pointer is a bad
    // parameter, as the next test shows.
    EXPECT_EQ(ops_.importKey(context_, blob.data(), blob.size(), &key), 0) << c.what;
    EXPECT_EQ(key, nullptr) << c.what;
    EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_DATA) << c.what;
  }
}

TEST_F(PlatCrypto, RefusesMissingAndMismatchedHandles) {
  const BYTES &blob = Hex(kPairBlob);
  // The handle is preset to its own address, just to be non-null before the first refused import.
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
  // The casts change only the static type; the handle still points at a live object of another
  // kind, so the provider has to tell the kinds apart at run time.
  PLATCRYPTHASH keyAsHash = reinterpret_cast<PLATCRYPTHASH>(key);
  PLATCRYPTKEY hashAsKey = reinterpret_cast<PLATCRYPTKEY>(hash);
  // A separate output keeps key intact, because the refused import would otherwise overwrite a
  // handle that is needed until the end.
  PLATCRYPTKEY other = nullptr;
  EXPECT_EQ(ops_.importKey(hashAsContext, blob.data(), blob.size(), &other), 0);
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(ops_.hashData(keyAsHash, "x", 1), 0);
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_HANDLE);
  // A refused destroy must leave the object alone: hash and key are used again in the null calls
  // below and destroyed with success at the end.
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
  // These lambdas capture the live handles, so they need std::function where the blob tables get
  // by with plain function pointers.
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
    // Presetting the handle to its own address makes the null written by a refused createHash
    // visible.
    PLATCRYPTHASH hash = reinterpret_cast<PLATCRYPTHASH>(&hash);
    EXPECT_EQ(ops_.createHash(context_, c.algorithm, &hash), 0) << c.algorithm;
    EXPECT_EQ(hash, nullptr);
    EXPECT_EQ(PlatGetLastError(), c.error) << c.algorithm;
  }
  PLATCRYPTHASH hash = reinterpret_cast<PLATCRYPTHASH>(&hash);
  // The algorithm is the supported one here, so the error can only come from the missing context.
  EXPECT_EQ(ops_.createHash(nullptr, PLAT_CALG_MD5, &hash), 0);
  EXPECT_EQ(hash, nullptr);
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(ops_.createHash(context_, PLAT_CALG_MD5, nullptr), 0);
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(PlatCrypto, VerifiesOnlyTheRightSignatureInTheReversedLayout) {
  const BYTES data = Data(1000, 3);
  const BYTES good = Hex(kSig1000);
  PLATCRYPTKEY key = Import(Hex(kPairBlob));
  PLATCRYPTKEY otherKey = Import(Hex(kOtherBlob));
  ASSERT_NE(key, nullptr);
  ASSERT_NE(otherKey, nullptr);

  BYTES flippedData = data;
  flippedData[517] ^= 0x08;
  BYTES flippedSignature = good;
  flippedSignature[40] ^= 0x01;
  // The appended zero is the most significant byte in this layout and leaves the signature's
  // numeric value unchanged, so only a check of the length can refuse it.
  BYTES longer = good;
  longer.push_back(0);
  BYTES shorter(good.begin(), good.end() - 1);
  struct Case {
    const char *what;
    // The data rows refer to locals that outlive the table, while signatures are held by value
    // because some rows build them as temporaries.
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
      {"signed with SHA-1", data, Hex(kSig1000Sha1), key, 0},
  };
  // Every mismatch gives the backend's one reason for it (the backends' own tests name it).
  uint32_t mismatch = 0;
  for (const Case &c : cases) {
    EXPECT_EQ(Verify(c.data, c.signature, c.key), c.verdict) << c.what;
    if (c.verdict == 0) {
      // The first mismatch sets the value that all later ones must equal. The check against 0
      // below is needed as well: if every error were 0, the comparison alone would pass.
      if (mismatch == 0) mismatch = lastError_;
      EXPECT_NE(lastError_, 0u) << c.what;
      EXPECT_EQ(lastError_, mismatch) << c.what;
    }
  }
  EXPECT_EQ(ops_.destroyKey(key), 1);
  EXPECT_EQ(ops_.destroyKey(otherKey), 1);
}

TEST_F(PlatCrypto, PiecesGiveTheVerdictOfOnePiece) {
  const BYTES data = Data(300, 11);
  const BYTES good = Hex(kSig300);
  BYTES bad = data;
  // The change is in the very last byte, so the verdict depends on the tail of the data being
  // hashed under every split.
  bad[299] ^= 0x80;
  PLATCRYPTKEY key = Import(Hex(kPairBlob));
  ASSERT_NE(key, nullptr);
  // A split lists the sizes of the first pieces only. 64 + 0 + 64 + 100 gives 228 of the 300
  // bytes, and the good verdict is possible only if the remaining 72 are hashed too. The 299
  // single bytes likewise leave one for the end.
  std::vector<size_t> byteByByte(299, 1);
  const std::vector<std::vector<size_t>> splits = {
      {}, {0}, {1}, {299}, {300}, {64, 0, 64, 100}, {13, 17, 19, 23}, byteByByte,
  };
  for (const std::vector<size_t> &split : splits) {
    EXPECT_EQ(Verify(data, good, key, split), 1) << split.size() << " pieces";
    EXPECT_EQ(Verify(bad, good, key, split), 0) << split.size() << " pieces";
  }
  // Nothing hashed at all is a digest too.
  EXPECT_EQ(Verify(BYTES(), Hex(kSigEmpty), key), 1);
  EXPECT_EQ(ops_.destroyKey(key), 1);
}

TEST_F(PlatCrypto, AVerifiedHashIsFinal) {
  const BYTES data = Data(100, 5);
  const BYTES good = Hex(kSig100);
  PLATCRYPTKEY key = Import(Hex(kPairBlob));
  PLATCRYPTKEY otherKey = Import(Hex(kOtherBlob));

  PLATCRYPTHASH hash = nullptr;
  ASSERT_EQ(ops_.createHash(context_, PLAT_CALG_MD5, &hash), 1);
  ASSERT_EQ(ops_.hashData(hash, data.data(), data.size()), 1);
  BYTES flipped = good;
  flipped[0] ^= 1;
  EXPECT_EQ(ops_.verifySignature(hash, flipped.data(), flipped.size(), key), 0);
  // The digest is kept: asking again, of another key or signature, judges the same data.
  EXPECT_EQ(ops_.verifySignature(hash, good.data(), good.size(), otherKey), 0);
  EXPECT_EQ(ops_.verifySignature(hash, good.data(), good.size(), key), 1);
  // The first verification closed the hash, so even one more byte is refused; the verification
  // after it shows that the refused byte did not alter the digest.
  EXPECT_EQ(ops_.hashData(hash, data.data(), 1), 0);
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_FUNCTION);
  EXPECT_EQ(ops_.verifySignature(hash, good.data(), good.size(), key), 1);
  EXPECT_EQ(ops_.destroyHash(hash), 1);
  EXPECT_EQ(ops_.destroyKey(key), 1);
  EXPECT_EQ(ops_.destroyKey(otherKey), 1);
}

TEST_F(PlatCrypto, SigningIsNotOffered) {
  PLATCRYPTKEY key = Import(Hex(kPairBlob));
  PLATCRYPTHASH hash = nullptr;
  ASSERT_EQ(ops_.createHash(context_, PLAT_CALG_MD5, &hash), 1);
  uint8_t signature[64];
  // The size goes in as 64 and must come back as 0, so a caller that overlooks the return value
  // does not take the untouched buffer for a signature.
  size_t size = sizeof signature;
  EXPECT_EQ(ops_.signHash(hash, key, signature, &size), 0);
  EXPECT_EQ(PlatGetLastError(), ERROR_NOT_SUPPORTED);
  EXPECT_EQ(size, 0u);
  // With no size to write to, the parameter error takes precedence over the answer that signing is
  // not supported.
  EXPECT_EQ(ops_.signHash(hash, key, signature, nullptr), 0);
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(ops_.destroyHash(hash), 1);
  EXPECT_EQ(ops_.destroyKey(key), 1);
}

}  // namespace
