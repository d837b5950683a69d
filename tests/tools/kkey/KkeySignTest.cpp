// The signer of either build (the library's on Linux, the CryptoAPI's on Windows) on a fixed key
// pair: the same private key, in either PEM form, gives the same public blob and the same
// signature, byte for byte, that the Linux signer made; damaged key files are refused; and a fresh
// pair signs what its own blob verifies.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "platform/PlatCrypto.h"
#include "platform/PlatError.h"
#include "tests/support/HexBytes.h"
#include "tools/kkey/Kkey.h"

namespace {

// A pair made for this test alone (it signs nothing else), as the Linux tools write it (PKCS
// #8), and the same key in the older PKCS #1 form.
const char kPem[] =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIIBVAIBADANBgkqhkiG9w0BAQEFAASCAT4wggE6AgEAAkEArHBCRevdEWul4per\n"
    "Jz43m5iXRdcW4ffuYtkEcAWR5U+yip4+nPrw1STPUez6/SUhTqBo2yT7oB5Pzg9c\n"
    "fBQ81QIDAQABAkBNeirsy6sKVrmz87185mGJ0ae2Q4wOf51mYGe0BWymAMmuUYem\n"
    "5uUyBBjg8gmQxdRqgo4q8A0UtRrRK7a3RgDJAiEA40eCNw7VKcZixxI6sejnKvbA\n"
    "ksl5iFhvEmOrg/kyMXMCIQDCOqYE37EAIj0GhLNTBJBD/nm2RW5iY9D57mkh8tYm\n"
    "lwIhALSRx56+phS+jRPkI8XdaGv2ByGX+Hqe6AAQN+BuR7aJAiA8nZsUaE9QEF9l\n"
    "OmLQpNr1LWUEunRxpl8gsQQEgUnOLwIgbQthKqebXYB3RwwoPmAzkya19sAzf06I\n"
    "51Y2Wv1O1lA=\n"
    "-----END PRIVATE KEY-----\n";
const char kPemPkcs1[] =
    "-----BEGIN RSA PRIVATE KEY-----\n"
    "MIIBOgIBAAJBAKxwQkXr3RFrpeKXqyc+N5uYl0XXFuH37mLZBHAFkeVPsoqePpz6\n"
    "8NUkz1Hs+v0lIU6gaNsk+6AeT84PXHwUPNUCAwEAAQJATXoq7MurCla5s/O9fOZh\n"
    "idGntkOMDn+dZmBntAVspgDJrlGHpublMgQY4PIJkMXUaoKOKvANFLUa0Su2t0YA\n"
    "yQIhAONHgjcO1SnGYscSOrHo5yr2wJLJeYhYbxJjq4P5MjFzAiEAwjqmBN+xACI9\n"
    "BoSzUwSQQ/55tkVuYmPQ+e5pIfLWJpcCIQC0kceevqYUvo0T5CPF3Whr9gchl/h6\n"
    "nugAEDfgbke2iQIgPJ2bFGhPUBBfZTpi0KTa9S1lBLp0caZfILEEBIFJzi8CIG0L\n"
    "YSqnm12Ad0cMKD5gM5MmtfbAM39OiOdWNlr9TtZQ\n"
    "-----END RSA PRIVATE KEY-----\n";

// Its public blob, and its signature of Data(100, 5), least significant byte first.
const char kBlob[] =
    "0602000000240000525341310002000001000100d53c147c5c0fce4f1ea0fb24"
    "db68a04e2125fdfaec51cf24d5f0fa9c3e9e8ab24fe591057004d962eef7e116"
    "d74597989b373e27ab97e2a56b11ddeb454270ac";
const char kSignature[] =
    "0d096e8e0760d7143a5a2b3108a136084269aa4cad6debb4d9694ff3066f38b9"
    "76c3168a48f29ffb584e0bcfc49a89dcbbae315f635b76b1f07a4a9e462c799d";

BYTES Data(size_t size, uint8_t seed) {
  BYTES data(size);
  for (size_t i = 0; i < size; ++i) data[i] = (uint8_t)(seed + i * 7 + (i >> 5));
  return data;
}

TEST(KkeySign, EitherPemFormGivesTheSameBlobAndSignature) {
  const BYTES data = Data(100, 5);
  for (const char *pem : {kPem, kPemPkcs1}) {
    KKEYERROR error;
    KKEYBYTES blob;
    ASSERT_TRUE(KkeyPublicBlob(pem, &blob, &error)) << error.text;
    EXPECT_EQ(blob, Hex(kBlob));
    EXPECT_TRUE(KkeyBlobCheck(blob.data(), blob.size(), &error)) << error.text;
    uint8_t signature[KKEY_SIGNATURE_SIZE];
    ASSERT_TRUE(KkeySign(pem, data.data(), data.size(), signature, &error)) << error.text;
    EXPECT_EQ(BYTES(signature, signature + sizeof signature), Hex(kSignature));
  }
}

TEST(KkeySign, DamagedKeyFilesAreRefused) {
  const std::string pem = kPem;
  std::string wrongBase64 = pem;
  wrongBase64[40] = '*';
  std::string cut = pem.substr(0, pem.size() / 2) + "-----END PRIVATE KEY-----\n";
  struct Case {
    const char *what;
    std::string pem;
  } cases[] = {
      {"empty", ""},
      {"no key at all", "just text\n"},
      {"a character that is not base64", wrongBase64},
      {"cut in half", cut},
      {"an encrypted key", "-----BEGIN ENCRYPTED PRIVATE KEY-----\nMIIB\n"
                           "-----END ENCRYPTED PRIVATE KEY-----\n"},
      {"a public key", "-----BEGIN PUBLIC KEY-----\nMFwwDQYJKoZIhvcNAQEBBQADSwAwSAJBAKxw\n"
                       "-----END PUBLIC KEY-----\n"},
  };
  const BYTES data = Data(10, 1);
  for (const Case &c : cases) {
    KKEYERROR error;
    KKEYBYTES blob = {1, 2, 3};
    EXPECT_FALSE(KkeyPublicBlob(c.pem, &blob, &error)) << c.what;
    EXPECT_EQ(error.code, ERROR_INVALID_DATA) << c.what;
    EXPECT_TRUE(blob.empty()) << c.what;
    uint8_t signature[KKEY_SIGNATURE_SIZE];
    memset(signature, 0x5A, sizeof signature);
    EXPECT_FALSE(KkeySign(c.pem, data.data(), data.size(), signature, &error)) << c.what;
    EXPECT_EQ(BYTES(signature, signature + sizeof signature), BYTES(KKEY_SIGNATURE_SIZE, 0))
        << c.what;
  }
}

TEST(KkeySign, AFreshPairSignsWhatItsBlobVerifies) {
  std::string pem;
  KKEYBYTES blob;
  KKEYERROR error;
  ASSERT_TRUE(KkeyGenerate(&pem, &blob, &error)) << error.text;
  EXPECT_NE(pem.find("-----BEGIN PRIVATE KEY-----"), std::string::npos);
  EXPECT_TRUE(KkeyBlobCheck(blob.data(), blob.size(), &error)) << error.text;
  KKEYBYTES again;
  ASSERT_TRUE(KkeyPublicBlob(pem, &again, &error)) << error.text;
  EXPECT_EQ(again, blob);

  const BYTES data = Data(1000, 9);
  uint8_t signature[KKEY_SIGNATURE_SIZE];
  ASSERT_TRUE(KkeySign(pem, data.data(), data.size(), signature, &error)) << error.text;
  PLATCRYPTO ops;
  void *library = nullptr;
  ASSERT_EQ(PlatCryptoLoad(&ops, &library), 1);
  PLATCRYPTCONTEXT context = nullptr;
  PLATCRYPTKEY key = nullptr;
  PLATCRYPTHASH hash = nullptr;
  ASSERT_EQ(ops.acquireContext(&context), 1);
  ASSERT_EQ(ops.importKey(context, blob.data(), blob.size(), &key), 1);
  ASSERT_EQ(ops.createHash(context, PLAT_CALG_MD5, &hash), 1);
  ASSERT_EQ(ops.hashData(hash, data.data(), data.size()), 1);
  EXPECT_EQ(ops.verifySignature(hash, signature, sizeof signature, key), 1);
  ops.destroyHash(hash);
  ops.destroyKey(key);
  ops.releaseContext(context);
  PlatCryptoUnload(library);
}

}  // namespace
