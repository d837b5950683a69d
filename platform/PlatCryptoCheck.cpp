// The checks both cryptography backends make before their library sees an argument: handles by
// the mark each structure starts with, key blobs field by field. They sit in one place so that
// the two backends cannot drift apart in what they take or in the codes they give.
#include "platform/PlatCryptoInternal.h"

#include "platform/PlatError.h"

namespace {

// The key blob, field by field: BLOBHEADER (type, version, reserved, algorithm), then RSAPUBKEY
// (magic, bits, exponent) before the modulus.
constexpr size_t kBlobType = 0, kBlobVersion = 1, kBlobReserved = 2, kBlobAlgorithm = 4;
constexpr size_t kBlobMagic = 8, kBlobBits = 12;
constexpr uint32_t kRsaPublicMagic = 0x31415352;  // "RSA1"

uint32_t Read32(const uint8_t *at) {
  return (uint32_t)at[0] | (uint32_t)at[1] << 8 | (uint32_t)at[2] << 16 | (uint32_t)at[3] << 24;
}

int Fail(uint32_t code) {
  PlatSetLastError(code);
  return 0;
}

// Every handle structure starts with its mark, so its address is the mark's.
bool Marked(const void *handle, uint32_t mark) {
  return handle && *static_cast<const uint32_t *>(handle) == mark;
}

// A handle that may be used: 87 when it is missing, 6 when it is of another kind.
int Usable(const void *handle, uint32_t mark) {
  if (!handle) return Fail(ERROR_INVALID_PARAMETER);
  if (!Marked(handle, mark)) return Fail(ERROR_INVALID_HANDLE);
  return 1;
}

}  // namespace

int PlatCryptoCheckCreateHash(PLATCRYPTCONTEXT context, uint32_t algorithm, PLATCRYPTHASH *hash) {
  if (!hash) return Fail(ERROR_INVALID_PARAMETER);
  *hash = nullptr;
  if (!Usable(context, PLAT_CRYPTO_CONTEXT_MARK)) return 0;
  if (algorithm != PLAT_CALG_MD5) return Fail(ERROR_NOT_SUPPORTED);
  return 1;
}

int PlatCryptoCheckContext(PLATCRYPTCONTEXT context) {
  return Usable(context, PLAT_CRYPTO_CONTEXT_MARK);
}

int PlatCryptoCheckKey(PLATCRYPTKEY key) { return Usable(key, PLAT_CRYPTO_KEY_MARK); }

int PlatCryptoCheckHash(PLATCRYPTHASH hash) { return Usable(hash, PLAT_CRYPTO_HASH_MARK); }

int PlatCryptoCheckHashData(PLATCRYPTHASH hash, const void *data, size_t size) {
  if (!hash || (!data && size > 0)) return Fail(ERROR_INVALID_PARAMETER);
  return Usable(hash, PLAT_CRYPTO_HASH_MARK);
}

int PlatCryptoCheckImportKey(PLATCRYPTCONTEXT context, const void *blob, size_t size,
                             PLATCRYPTKEY *key) {
  if (!key) return Fail(ERROR_INVALID_PARAMETER);
  *key = nullptr;
  if (!context || !blob) return Fail(ERROR_INVALID_PARAMETER);
  if (!Usable(context, PLAT_CRYPTO_CONTEXT_MARK)) return 0;
  const uint8_t *bytes = static_cast<const uint8_t *>(blob);
  bool form =
      size == PLAT_KEY_BLOB_SIZE && bytes[kBlobType] == PLAT_PUBLICKEYBLOB &&
      bytes[kBlobVersion] == 2 && bytes[kBlobReserved] == 0 && bytes[kBlobReserved + 1] == 0 &&
      Read32(bytes + kBlobAlgorithm) == PLAT_CALG_RSA_SIGN &&
      Read32(bytes + kBlobMagic) == kRsaPublicMagic && Read32(bytes + kBlobBits) == PLAT_KEY_BITS;
  if (!form) return Fail(ERROR_INVALID_DATA);
  // Both libraries take keys that no RSA pair has. An exponent of 1 would make every padded
  // digest its own signature, and an even one cannot belong to an RSA key. A modulus without its
  // top bit is shorter than the 512 bits the blob claims, and an even modulus is no product of
  // two odd primes.
  uint32_t exponent = Read32(bytes + PLAT_KEY_BLOB_EXPONENT);
  const uint8_t *modulus = bytes + PLAT_KEY_BLOB_MODULUS;
  if (exponent < 3 || (exponent & 1) == 0 || (modulus[0] & 1) == 0 ||
      (modulus[PLAT_KEY_MODULUS_SIZE - 1] & 0x80) == 0) {
    return Fail(ERROR_INVALID_DATA);
  }
  return 1;
}

int PlatCryptoCheckVerify(PLATCRYPTHASH hash, const void *signature, PLATCRYPTKEY key) {
  if (!hash || !signature || !key) return Fail(ERROR_INVALID_PARAMETER);
  if (!Marked(hash, PLAT_CRYPTO_HASH_MARK) || !Marked(key, PLAT_CRYPTO_KEY_MARK)) {
    return Fail(ERROR_INVALID_HANDLE);
  }
  return 1;
}

int PlatCryptoSignHash(PLATCRYPTHASH hash, PLATCRYPTKEY key, void *signature, size_t *size) {
  (void)signature;
  if (size) *size = 0;
  if (!hash || !key || !size) return Fail(ERROR_INVALID_PARAMETER);
  if (!Marked(hash, PLAT_CRYPTO_HASH_MARK) || !Marked(key, PLAT_CRYPTO_KEY_MARK)) {
    return Fail(ERROR_INVALID_HANDLE);
  }
  return Fail(ERROR_NOT_SUPPORTED);
}
