// Signing for the archive tests (compiled into their program, not a test itself).
#include "KArchiveSignSupport.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <string.h>

#include <algorithm>

namespace {

// Makes one RSA key pair for the whole process and signs MD5 digests with it. TestKey keeps the
// private key beside a public blob whose words Put32 appends least significant byte first.
// SignArchiveBytes signs with that private key, and its result verifies only against the modulus
// and exponent in the same blob.
void Put32(RXABYTES *out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out->push_back((uint8_t)(value >> (8 * i)));
}

}  // namespace

struct TESTKEYPAIR {
  EVP_PKEY *key;
};

const TESTKEY &TestKey() {
  static TESTKEY key = [] {
    TESTKEY made;
    made.pair = new TESTKEYPAIR{EVP_RSA_gen(512)};
    BIGNUM *n = nullptr, *e = nullptr;
    EVP_PKEY_get_bn_param(made.pair->key, OSSL_PKEY_PARAM_RSA_N, &n);
    EVP_PKEY_get_bn_param(made.pair->key, OSSL_PKEY_PARAM_RSA_E, &e);
    made.blob = {6, 2, 0, 0};
    Put32(&made.blob, 0x2400);
    Put32(&made.blob, 0x31415352);  // "RSA1"
    Put32(&made.blob, 512);
    Put32(&made.blob, (uint32_t)BN_get_word(e));
    uint8_t modulus[64];
    // Pads with zeros at the most significant end to fill all 64 bytes, so the blob is 20 + 64 =
    // 84 bytes whatever the modulus.
    BN_bn2lebinpad(n, modulus, sizeof modulus);
    made.blob.insert(made.blob.end(), modulus, modulus + 64);
    BN_free(n);
    BN_free(e);
    return made;
  }();
  return key;
}

size_t SignArchiveBytes(const TESTKEY &key, const uint8_t *bytes, size_t size,
                        uint8_t signature[64]) {
  uint8_t digest[16];
  EVP_Digest(bytes, size, digest, nullptr, EVP_md5(), nullptr);
  EVP_PKEY_CTX *context = EVP_PKEY_CTX_new(key.pair->key, nullptr);
  EVP_PKEY_sign_init(context);
  EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING);
  EVP_PKEY_CTX_set_signature_md(context, EVP_md5());
  // Goes in as the room in signature and comes back as the bytes written, which the reversal below
  // relies on.
  size_t length = 64;
  EVP_PKEY_sign(context, signature, &length, digest, sizeof digest);
  EVP_PKEY_CTX_free(context);
  std::reverse(signature, signature + length);  // the archive holds it least significant first
  return length;
}
