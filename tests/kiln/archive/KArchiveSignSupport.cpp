// Signing for the archive tests (compiled into their program, not a test itself).
#include "KArchiveSignSupport.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <string.h>

#include <algorithm>

namespace {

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
    BN_bn2lebinpad(n, modulus, sizeof modulus);
    made.blob.insert(made.blob.end(), modulus, modulus + 64);
    BN_free(n);
    BN_free(e);
    return made;
  }();
  return key;
}

RXABYTES Signed(const RXALAYOUT &layout, const TESTKEY &key, uint32_t version) {
  RXABYTES bytes;
  RxaLayoutSerialise(layout, &bytes, nullptr);
  uint64_t header = (layout.prefix.size() + 511) / 512 * 512;
  int32_t slot = RxaHashFind(layout, "(signature)");
  const BLOCKENTRY &block = layout.blocks[layout.hash[slot].blockIndex];
  uint64_t at = header + block.dataOffset;
  // A damaged block may point anywhere: only a signature file inside the bytes is written.
  bool inside = block.dataOffset != 0 && at + block.fileSize <= bytes.size();
  if (inside) memset(bytes.data() + at, 0, block.fileSize);
  uint8_t digest[16];
  EVP_Digest(bytes.data() + header, layout.header.archiveSize, digest, nullptr, EVP_md5(), nullptr);
  EVP_PKEY_CTX *context = EVP_PKEY_CTX_new(key.pair->key, nullptr);
  EVP_PKEY_sign_init(context);
  EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING);
  EVP_PKEY_CTX_set_signature_md(context, EVP_md5());
  uint8_t signature[64];
  size_t length = sizeof signature;
  EVP_PKEY_sign(context, signature, &length, digest, sizeof digest);
  EVP_PKEY_CTX_free(context);
  std::reverse(signature, signature + length);
  if (inside && block.fileSize >= 8) {
    memcpy(bytes.data() + at, &version, 4);
    memcpy(bytes.data() + at + 8, signature, std::min<size_t>(length, block.fileSize - 8));
  }
  return bytes;
}
