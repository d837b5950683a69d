// The key pair, its blob and the signature on Linux, over the cryptography library. The blob
// and the signature are in the little-endian layout of the reader's provider; the library works
// in big endian, so every number crosses over through the library's little-endian conversions
// or a reversal, never through a copy that assumes one order.
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "platform/PlatError.h"
#include "tools/kkey/Kkey.h"
#include "tools/kkey/KkeyInternal.h"

namespace {

constexpr uint8_t kBlobType = 6;  // a public-key blob
constexpr uint8_t kBlobVersion = 2;
constexpr uint32_t kAlgorithm = 0x2400;  // an RSA signature key
constexpr uint32_t kMagic = 0x31415352;  // "RSA1" read as a little-endian word
constexpr size_t kModulusSize = KKEY_BITS / 8;
// The library's own default; the blob keeps the exponent in 32 bits, so it must fit there.
constexpr unsigned long kExponent = 65537;

// The library's reason for its last failure, for the end of a line; its queue is emptied so
// that a later failure does not report this one.
std::string LibraryReason() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "";
  const char *reason = ERR_reason_error_string(code);
  return reason ? std::string(" (") + reason + ")" : "";
}

// An encrypted key would make the library ask for a pass phrase on the terminal; a build or a
// script must fail instead, so no phrase is ever given.
int NoPassPhrase(char *, int, int, void *) { return 0; }

// The private key in pem, checked to be RSA of KKEY_BITS bits; null with *error set.
EVP_PKEY *LoadPrivate(const std::string &pem, KKEYERROR *error) {
  if (pem.size() > KKEY_MAX_FILE) {
    KkeyFail(error, ERROR_INVALID_DATA, "is too large to be a key");
    return nullptr;
  }
  BIO *bio = BIO_new_mem_buf(pem.data(), (int)pem.size());
  if (!bio) {
    KkeyFail(error, ERROR_NOT_ENOUGH_MEMORY, "cannot be read" + LibraryReason());
    return nullptr;
  }
  EVP_PKEY *key = PEM_read_bio_PrivateKey(bio, nullptr, NoPassPhrase, nullptr);
  BIO_free(bio);
  if (!key) {
    KkeyFail(error, ERROR_INVALID_DATA, "holds no unencrypted PEM private key" + LibraryReason());
    return nullptr;
  }
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA || EVP_PKEY_get_bits(key) != (int)KKEY_BITS) {
    EVP_PKEY_free(key);
    KkeyFail(error, ERROR_INVALID_DATA, "is not a 512-bit RSA private key");
    return nullptr;
  }
  return key;
}

bool BlobOf(EVP_PKEY *key, KKEYBYTES *blob, KKEYERROR *error) {
  BIGNUM *n = nullptr, *e = nullptr;
  bool ok = EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n) == 1 &&
            EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e) == 1;
  uint8_t modulus[kModulusSize];
  // A key of 512 bits has a modulus of exactly 64 bytes, but the exponent is the file's choice.
  ok = ok && BN_num_bits(e) <= 32 && BN_bn2lebinpad(n, modulus, sizeof modulus) == sizeof modulus;
  const uint32_t exponent = ok ? (uint32_t)BN_get_word(e) : 0;
  BN_free(n);
  BN_free(e);
  if (!ok) return KkeyFail(error, ERROR_INVALID_DATA, "has a public part no blob can hold");
  blob->assign({kBlobType, kBlobVersion, 0, 0});
  KkeyPut32(blob, kAlgorithm);
  KkeyPut32(blob, kMagic);
  KkeyPut32(blob, KKEY_BITS);
  KkeyPut32(blob, exponent);
  blob->insert(blob->end(), modulus, modulus + sizeof modulus);
  return true;
}

}  // namespace

bool KkeyGenerate(std::string *pem, KKEYBYTES *blob, KKEYERROR *error) {
  pem->clear();
  blob->clear();
  EVP_PKEY *key = nullptr;
  EVP_PKEY_CTX *context = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  BIGNUM *exponent = BN_new();
  bool ok = context && exponent && BN_set_word(exponent, kExponent) == 1 &&
            EVP_PKEY_keygen_init(context) == 1 &&
            EVP_PKEY_CTX_set_rsa_keygen_bits(context, (int)KKEY_BITS) == 1 &&
            EVP_PKEY_CTX_set1_rsa_keygen_pubexp(context, exponent) == 1 &&
            EVP_PKEY_generate(context, &key) == 1;
  BN_free(exponent);
  EVP_PKEY_CTX_free(context);
  if (!ok) {
    EVP_PKEY_free(key);
    return KkeyFail(error, ERROR_INTERNAL_ERROR, "the key pair cannot be made" + LibraryReason());
  }
  BIO *bio = BIO_new(BIO_s_mem());
  ok = bio && PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  if (ok) {
    char *text = nullptr;
    const long length = BIO_get_mem_data(bio, &text);
    ok = length > 0 && text;
    if (ok) pem->assign(text, (size_t)length);
  }
  BIO_free(bio);
  if (!ok)
    KkeyFail(error, ERROR_INTERNAL_ERROR, "the key pair cannot be written out" + LibraryReason());
  ok = ok && BlobOf(key, blob, error);
  EVP_PKEY_free(key);
  if (!ok) {
    // The text of the private key must not outlive a failed call in the caller's string.
    std::fill(pem->begin(), pem->end(), '\0');
    pem->clear();
    blob->clear();
  }
  return ok;
}

bool KkeyPublicBlob(const std::string &pem, KKEYBYTES *blob, KKEYERROR *error) {
  blob->clear();
  EVP_PKEY *key = LoadPrivate(pem, error);
  if (!key) return false;
  const bool ok = BlobOf(key, blob, error);
  EVP_PKEY_free(key);
  return ok;
}

namespace {

// Signs the MD5 digest of the signed bytes; digested tells whether the digest could be made.
bool SignDigest(EVP_PKEY *key, bool digested, const uint8_t digest[16],
                uint8_t signature[KKEY_SIGNATURE_SIZE], KKEYERROR *error) {
  bool ok = digested;
  EVP_PKEY_CTX *context = ok ? EVP_PKEY_CTX_new(key, nullptr) : nullptr;
  size_t length = KKEY_SIGNATURE_SIZE;
  ok = context && EVP_PKEY_sign_init(context) == 1 &&
       EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) == 1 &&
       EVP_PKEY_CTX_set_signature_md(context, EVP_md5()) == 1 &&
       EVP_PKEY_sign(context, signature, &length, digest, 16) == 1 &&
       length == KKEY_SIGNATURE_SIZE;
  EVP_PKEY_CTX_free(context);
  EVP_PKEY_free(key);
  if (!ok) {
    memset(signature, 0, KKEY_SIGNATURE_SIZE);
    return KkeyFail(error, ERROR_INTERNAL_ERROR, "the signature cannot be made" + LibraryReason());
  }
  std::reverse(signature, signature + KKEY_SIGNATURE_SIZE);
  return true;
}

}  // namespace

bool KkeySign(const std::string &pem, const uint8_t *data, size_t size,
              uint8_t signature[KKEY_SIGNATURE_SIZE], KKEYERROR *error) {
  memset(signature, 0, KKEY_SIGNATURE_SIZE);
  if (!data && size > 0) return KkeyFail(error, ERROR_INVALID_PARAMETER, "no data to sign");
  EVP_PKEY *key = LoadPrivate(pem, error);
  if (!key) return false;
  uint8_t digest[16];
  unsigned int digestSize = 0;
  static const uint8_t kNothing = 0;
  const bool digested =
      EVP_Digest(data ? data : &kNothing, size, digest, &digestSize, EVP_md5(), nullptr) == 1 &&
      digestSize == sizeof digest;
  return SignDigest(key, digested, digest, signature, error);
}

bool KkeySignFileRange(const std::string &pem, int fd, uint64_t offset, uint64_t size,
                       uint64_t zeroOffset, uint64_t zeroSize,
                       uint8_t signature[KKEY_SIGNATURE_SIZE], KKEYERROR *error) {
  memset(signature, 0, KKEY_SIGNATURE_SIZE);
  EVP_PKEY *key = LoadPrivate(pem, error);
  if (!key) return false;
  EVP_MD_CTX *md = EVP_MD_CTX_new();
  bool digested = md && EVP_DigestInit_ex(md, EVP_md5(), nullptr) == 1;
  uint8_t chunk[65536];
  int readError = 0;
  for (uint64_t done = 0; digested && done < size;) {
    const size_t want = size - done < sizeof chunk ? (size_t)(size - done) : sizeof chunk;
    const ssize_t got = pread(fd, chunk, want, (off_t)(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      readError = got < 0 ? errno : EIO;
      break;
    }
    KkeyZeroRange(chunk, offset + done, (size_t)got, zeroOffset, zeroSize);
    digested = EVP_DigestUpdate(md, chunk, (size_t)got) == 1;
    done += (uint64_t)got;
  }
  uint8_t digest[16];
  unsigned int digestSize = 0;
  digested = digested && !readError && EVP_DigestFinal_ex(md, digest, &digestSize) == 1 &&
             digestSize == sizeof digest;
  EVP_MD_CTX_free(md);
  if (readError) {
    EVP_PKEY_free(key);
    if (error) {
      error->errnoValue = readError;
      error->code = 0;
      error->text = "cannot be read back to be signed";
    }
    return false;
  }
  return SignDigest(key, digested, digest, signature, error);
}
