// The key pair, its blob and the signature on Windows, over the CryptoAPI (advapi32), which the
// tools link directly. The private key file is the same PEM text the Linux tools write and read:
// PKCS #8 ("BEGIN PRIVATE KEY", what they write) or PKCS #1 ("BEGIN RSA PRIVATE KEY"), base64 of
// DER. It is read here by a small DER reader that checks every length against what holds it, and
// turned into the provider's private-key blob; the provider then signs in its own byte order
// (least significant first), which is the order the reader takes, so nothing is reversed.
// RSA PKCS #1 v1.5 signing is deterministic: the same key signs the same bytes with the same
// signature on both systems.
#include <errno.h>
#include <io.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "platform/PlatError.h"
#include "tools/kkey/Kkey.h"
#include "tools/kkey/KkeyInternal.h"
#include "platform/win32/PlatWindows.h"

#include <wincrypt.h>

namespace {

constexpr uint8_t kBlobType = 6;          // a public-key blob
constexpr uint8_t kPrivateBlobType = 7;   // a private-key blob
constexpr uint8_t kBlobVersion = 2;
constexpr uint32_t kAlgorithm = 0x2400;   // an RSA signature key
constexpr uint32_t kMagic = 0x31415352;   // "RSA1" read as a little-endian word
constexpr uint32_t kPrivateMagic = 0x32415352;  // "RSA2"
constexpr size_t kModulusAt = 20;
constexpr size_t kModulusSize = KKEY_BITS / 8;
constexpr size_t kHalfSize = kModulusSize / 2;
// The private blob: headers, modulus, the two primes, the two exponents, the coefficient, and
// the private exponent.
constexpr size_t kPrivateBlobSize = kModulusAt + kModulusSize + 5 * kHalfSize + kModulusSize;

// The numbers of an RSA private key, each big-endian without leading zeros, as DER keeps them.
struct RSANUMBERS {
  std::string n, e, d, p, q, dp, dq, qinv;
};

void Wipe(std::string *text) {
  SecureZeroMemory(&(*text)[0], text->size());
  text->clear();
}

void Wipe(KKEYBYTES *bytes) {
  if (!bytes->empty()) SecureZeroMemory(bytes->data(), bytes->size());
  bytes->clear();
}

// --- PEM and DER --------------------------------------------------------------------------

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The DER bytes between "-----BEGIN label-----" and "-----END label-----"; false when pem has
// no such block or its body is not base64.
bool PemBody(const std::string &pem, const std::string &label, std::string *der) {
  der->clear();
  const std::string begin = "-----BEGIN " + label + "-----";
  const std::string end = "-----END " + label + "-----";
  const size_t start = pem.find(begin);
  if (start == std::string::npos) return false;
  const size_t stop = pem.find(end, start + begin.size());
  if (stop == std::string::npos) return false;
  uint32_t bits = 0;
  int pending = 0;
  bool padded = false;
  for (size_t i = start + begin.size(); i < stop; ++i) {
    const char c = pem[i];
    if (c == '\r' || c == '\n' || c == ' ' || c == '\t') continue;
    if (c == '=') {
      padded = true;
      continue;
    }
    const int value = Base64Value(c);
    if (value < 0 || padded) return false;
    bits = bits << 6 | (uint32_t)value;
    pending += 6;
    if (pending >= 8) {
      pending -= 8;
      der->push_back((char)(bits >> pending));
    }
  }
  return !der->empty();
}

// A cursor over DER bytes; every element's length is checked against what is left.
struct DER {
  const uint8_t *at;
  size_t left;
};

// Takes one element of the given tag: *inner receives its contents and *der moves past it.
bool Element(DER *der, uint8_t tag, DER *inner) {
  if (der->left < 2 || der->at[0] != tag) return false;
  size_t length = der->at[1];
  size_t header = 2;
  if (length & 0x80) {
    const size_t count = length & 0x7F;
    // A key of 512 bits is far below 64 KiB, so two length bytes are the most it takes.
    if (count == 0 || count > 2 || der->left < 2 + count) return false;
    length = 0;
    for (size_t i = 0; i < count; ++i) length = length << 8 | der->at[2 + i];
    header += count;
  }
  if (length > der->left - header) return false;
  inner->at = der->at + header;
  inner->left = length;
  der->at += header + length;
  der->left -= header + length;
  return true;
}

// A non-negative INTEGER, its magnitude big-endian without leading zeros.
bool Integer(DER *der, std::string *magnitude) {
  DER inner;
  if (!Element(der, 0x02, &inner) || inner.left == 0 || (inner.at[0] & 0x80)) return false;
  while (inner.left > 0 && inner.at[0] == 0) {
    ++inner.at;
    --inner.left;
  }
  magnitude->assign(reinterpret_cast<const char *>(inner.at), inner.left);
  return true;
}

// RSAPrivateKey: version 0 and the eight numbers.
bool ReadRsaPrivateKey(DER der, RSANUMBERS *numbers) {
  DER body;
  std::string version;
  if (!Element(&der, 0x30, &body) || !Integer(&body, &version) || !version.empty()) return false;
  std::string *const fields[] = {&numbers->n,  &numbers->e,  &numbers->d,  &numbers->p,
                                 &numbers->q,  &numbers->dp, &numbers->dq, &numbers->qinv};
  for (std::string *field : fields) {
    if (!Integer(&body, field)) return false;
  }
  return true;
}

// PrivateKeyInfo: version 0, the rsaEncryption algorithm, and the RSAPrivateKey in an OCTET
// STRING (attributes after it are passed over).
bool ReadPkcs8(DER der, RSANUMBERS *numbers) {
  static const uint8_t kRsaOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
  DER body, algorithm, oid, key;
  std::string version;
  if (!Element(&der, 0x30, &body) || !Integer(&body, &version) || !version.empty() ||
      !Element(&body, 0x30, &algorithm) || !Element(&algorithm, 0x06, &oid) ||
      oid.left != sizeof kRsaOid || memcmp(oid.at, kRsaOid, sizeof kRsaOid) != 0 ||
      !Element(&body, 0x04, &key)) {
    return false;
  }
  return ReadRsaPrivateKey(key, numbers);
}

// Appends magnitude least significant byte first, zero-padded to width; false when it is wider.
bool PutLittle(KKEYBYTES *out, const std::string &magnitude, size_t width) {
  if (magnitude.size() > width) return false;
  for (size_t i = 0; i < width; ++i) {
    out->push_back(i < magnitude.size() ? (uint8_t)magnitude[magnitude.size() - 1 - i] : 0);
  }
  return true;
}

// The private key in pem, as the provider's private-key blob: checked to be RSA of KKEY_BITS
// bits, with a public exponent that the blob's 32 bits hold.
bool PrivateBlob(const std::string &pem, KKEYBYTES *blob, KKEYERROR *error) {
  blob->clear();
  if (pem.size() > KKEY_MAX_FILE) {
    return KkeyFail(error, ERROR_INVALID_DATA, "is too large to be a key");
  }
  if (pem.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string::npos ||
      pem.find("Proc-Type: 4,ENCRYPTED") != std::string::npos) {
    return KkeyFail(error, ERROR_INVALID_DATA, "holds no unencrypted PEM private key");
  }
  std::string der;
  RSANUMBERS numbers;
  bool read = false;
  if (PemBody(pem, "PRIVATE KEY", &der)) {
    read = ReadPkcs8({reinterpret_cast<const uint8_t *>(der.data()), der.size()}, &numbers);
  } else if (PemBody(pem, "RSA PRIVATE KEY", &der)) {
    read = ReadRsaPrivateKey({reinterpret_cast<const uint8_t *>(der.data()), der.size()},
                             &numbers);
  } else {
    Wipe(&der);
    return KkeyFail(error, ERROR_INVALID_DATA, "holds no unencrypted PEM private key");
  }
  Wipe(&der);
  const bool fullModulus = numbers.n.size() == kModulusSize && ((uint8_t)numbers.n[0] & 0x80);
  bool ok = read && fullModulus && !numbers.e.empty() && numbers.e.size() <= 4;
  uint32_t exponent = 0;
  for (char c : numbers.e) exponent = exponent << 8 | (uint8_t)c;
  if (ok) {
    blob->assign({kPrivateBlobType, kBlobVersion, 0, 0});
    KkeyPut32(blob, kAlgorithm);
    KkeyPut32(blob, kPrivateMagic);
    KkeyPut32(blob, KKEY_BITS);
    KkeyPut32(blob, exponent);
    ok = PutLittle(blob, numbers.n, kModulusSize) && PutLittle(blob, numbers.p, kHalfSize) &&
         PutLittle(blob, numbers.q, kHalfSize) && PutLittle(blob, numbers.dp, kHalfSize) &&
         PutLittle(blob, numbers.dq, kHalfSize) && PutLittle(blob, numbers.qinv, kHalfSize) &&
         PutLittle(blob, numbers.d, kModulusSize) && blob->size() == kPrivateBlobSize;
  }
  for (std::string *field : {&numbers.d, &numbers.p, &numbers.q, &numbers.dp, &numbers.dq,
                             &numbers.qinv}) {
    Wipe(field);
  }
  if (!ok) {
    Wipe(blob);
    if (!read) {
      return KkeyFail(error, ERROR_INVALID_DATA, "holds no RSA private key that can be read");
    }
    return KkeyFail(error, ERROR_INVALID_DATA, "is not a 512-bit RSA private key");
  }
  return true;
}

// The public blob of a private blob: its headers with the public mark, and its modulus.
void PublicOf(const KKEYBYTES &privateBlob, KKEYBYTES *blob) {
  blob->assign({kBlobType, kBlobVersion, 0, 0});
  KkeyPut32(blob, kAlgorithm);
  KkeyPut32(blob, kMagic);
  KkeyPut32(blob, KKEY_BITS);
  KkeyPut32(blob, KkeyGet32(privateBlob.data() + 16));
  blob->insert(blob->end(), privateBlob.begin() + kModulusAt,
               privateBlob.begin() + kModulusAt + kModulusSize);
}

// DER of one element: tag, length, contents.
std::string DerElement(uint8_t tag, const std::string &contents) {
  std::string out(1, (char)tag);
  const size_t length = contents.size();
  if (length < 0x80) {
    out += (char)length;
  } else if (length < 0x100) {
    out += (char)0x81;
    out += (char)length;
  } else {
    out += (char)0x82;
    out += (char)(length >> 8);
    out += (char)length;
  }
  return out + contents;
}

// A DER INTEGER of the little-endian number at bytes: minimal, with a zero byte before a high bit.
std::string DerInteger(const uint8_t *bytes, size_t size) {
  std::string magnitude;
  for (size_t i = size; i > 0; --i) magnitude += (char)bytes[i - 1];
  size_t zeros = 0;
  while (zeros + 1 < magnitude.size() && magnitude[zeros] == 0) ++zeros;
  magnitude.erase(0, zeros);
  if ((uint8_t)magnitude[0] & 0x80) magnitude.insert(0, 1, '\0');
  return DerElement(0x02, magnitude);
}

// The private blob as PKCS #8 PEM text, as the Linux tools write it.
std::string PemOf(const KKEYBYTES &privateBlob) {
  const uint8_t *at = privateBlob.data();
  const size_t n = kModulusAt, p = n + kModulusSize, q = p + kHalfSize, dp = q + kHalfSize,
               dq = dp + kHalfSize, qinv = dq + kHalfSize, d = qinv + kHalfSize;
  std::string key = DerInteger(reinterpret_cast<const uint8_t *>("\0"), 1) +
                    DerInteger(at + n, kModulusSize) + DerInteger(at + 16, 4) +
                    DerInteger(at + d, kModulusSize) + DerInteger(at + p, kHalfSize) +
                    DerInteger(at + q, kHalfSize) + DerInteger(at + dp, kHalfSize) +
                    DerInteger(at + dq, kHalfSize) + DerInteger(at + qinv, kHalfSize);
  static const char kAlgorithmId[] = "\x30\x0D\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x01\x01\x05\x00";
  std::string der = DerElement(
      0x30, DerInteger(reinterpret_cast<const uint8_t *>("\0"), 1) +
                std::string(kAlgorithmId, sizeof kAlgorithmId - 1) +
                DerElement(0x04, DerElement(0x30, key)));
  Wipe(&key);
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string pem = "-----BEGIN PRIVATE KEY-----\n";
  size_t column = 0;
  for (size_t i = 0; i < der.size(); i += 3) {
    const size_t take = std::min<size_t>(3, der.size() - i);
    uint32_t bits = 0;
    for (size_t k = 0; k < 3; ++k) bits = bits << 8 | (k < take ? (uint8_t)der[i + k] : 0);
    for (size_t k = 0; k < 4; ++k) {
      pem += k <= take ? kDigits[(bits >> (18 - 6 * k)) & 0x3F] : '=';
      if (++column == 64) {
        pem += '\n';
        column = 0;
      }
    }
  }
  if (column) pem += '\n';
  Wipe(&der);
  return pem + "-----END PRIVATE KEY-----\n";
}

// --- The provider ---------------------------------------------------------------------------

// A signing session: a provider of its own for the imported key, all released together.
struct SIGNER {
  HCRYPTPROV provider = 0;
  HCRYPTKEY key = 0;
  HCRYPTHASH hash = 0;
  ~SIGNER() {
    if (hash) CryptDestroyHash(hash);
    if (key) CryptDestroyKey(key);
    if (provider) CryptReleaseContext(provider, 0);
  }
};

bool ProviderFailed(KKEYERROR *error, const char *what) {
  const DWORD code = GetLastError();
  return KkeyFail(error, code ? code : ERROR_INTERNAL_ERROR, what);
}

// Imports the private key in pem into a provider without a container (nothing is kept on the
// machine) and starts an MD5 hash for it to sign.
bool StartSigning(const std::string &pem, SIGNER *signer, KKEYERROR *error) {
  KKEYBYTES blob;
  if (!PrivateBlob(pem, &blob, error)) return false;
  bool ok = CryptAcquireContextA(&signer->provider, nullptr, nullptr, PROV_RSA_FULL,
                                 CRYPT_VERIFYCONTEXT) != 0;
  ok = ok || ProviderFailed(error, "cannot be used: the provider does not open");
  ok = ok && (CryptImportKey(signer->provider, blob.data(), (DWORD)blob.size(), 0, 0,
                             &signer->key) ||
              ProviderFailed(error, "is refused by the provider"));
  Wipe(&blob);
  return ok && (CryptCreateHash(signer->provider, CALG_MD5, 0, 0, &signer->hash) ||
                ProviderFailed(error, "cannot be used: no MD5 hash"));
}

bool Hash(SIGNER *signer, const uint8_t *data, size_t size, KKEYERROR *error) {
  while (size > 0) {
    const DWORD piece = size > 0x40000000u ? 0x40000000u : (DWORD)size;
    if (!CryptHashData(signer->hash, data, piece, 0)) {
      return ProviderFailed(error, "cannot be used: the data does not hash");
    }
    data += piece;
    size -= piece;
  }
  return true;
}

bool Finish(SIGNER *signer, uint8_t signature[KKEY_SIGNATURE_SIZE], KKEYERROR *error) {
  DWORD length = KKEY_SIGNATURE_SIZE;
  if (!CryptSignHashA(signer->hash, AT_SIGNATURE, nullptr, 0, signature, &length) ||
      length != KKEY_SIGNATURE_SIZE) {
    memset(signature, 0, KKEY_SIGNATURE_SIZE);
    return ProviderFailed(error, "the signature cannot be made");
  }
  return true;
}

}  // namespace

bool KkeyGenerate(std::string *pem, KKEYBYTES *blob, KKEYERROR *error) {
  pem->clear();
  blob->clear();
  HCRYPTPROV provider = 0;
  HCRYPTKEY key = 0;
  KKEYBYTES exported(kPrivateBlobSize + 64);
  DWORD length = (DWORD)exported.size();
  bool ok = CryptAcquireContextA(&provider, nullptr, nullptr, PROV_RSA_FULL,
                                 CRYPT_VERIFYCONTEXT) &&
            CryptGenKey(provider, AT_SIGNATURE, (KKEY_BITS << 16) | CRYPT_EXPORTABLE, &key) &&
            CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, exported.data(), &length);
  const DWORD code = ok ? 0 : GetLastError();
  if (key) CryptDestroyKey(key);
  if (provider) CryptReleaseContext(provider, 0);
  // The exported blob must be the form this file reads back: 512 bits, a signature key.
  ok = ok && length == kPrivateBlobSize && exported[0] == kPrivateBlobType &&
       KkeyGet32(exported.data() + 4) == kAlgorithm &&
       KkeyGet32(exported.data() + 8) == kPrivateMagic &&
       KkeyGet32(exported.data() + 12) == KKEY_BITS;
  if (!ok) {
    Wipe(&exported);
    return KkeyFail(error, code ? code : ERROR_INTERNAL_ERROR, "the key pair cannot be made");
  }
  exported.resize(length);
  *pem = PemOf(exported);
  PublicOf(exported, blob);
  Wipe(&exported);
  return true;
}

bool KkeyPublicBlob(const std::string &pem, KKEYBYTES *blob, KKEYERROR *error) {
  blob->clear();
  KKEYBYTES privateBlob;
  if (!PrivateBlob(pem, &privateBlob, error)) return false;
  PublicOf(privateBlob, blob);
  Wipe(&privateBlob);
  return true;
}

bool KkeySign(const std::string &pem, const uint8_t *data, size_t size,
              uint8_t signature[KKEY_SIGNATURE_SIZE], KKEYERROR *error) {
  memset(signature, 0, KKEY_SIGNATURE_SIZE);
  if (!data && size > 0) return KkeyFail(error, ERROR_INVALID_PARAMETER, "no data to sign");
  SIGNER signer;
  return StartSigning(pem, &signer, error) && Hash(&signer, data, size, error) &&
         Finish(&signer, signature, error);
}

bool KkeySignFileRange(const std::string &pem, int fd, uint64_t offset, uint64_t size,
                       uint64_t zeroOffset, uint64_t zeroSize,
                       uint8_t signature[KKEY_SIGNATURE_SIZE], KKEYERROR *error) {
  memset(signature, 0, KKEY_SIGNATURE_SIZE);
  SIGNER signer;
  if (!StartSigning(pem, &signer, error)) return false;
  // The C runtime has no positioned read: the file's position is moved for the reads and put
  // back afterwards, so that a caller writing through fd finds it where it was.
  const __int64 saved = _lseeki64(fd, 0, SEEK_CUR);
  int readError = saved < 0 ? errno : 0;
  if (!readError && _lseeki64(fd, (__int64)offset, SEEK_SET) < 0) readError = errno;
  std::vector<uint8_t> chunk(65536);
  bool hashed = true;
  for (uint64_t done = 0; hashed && !readError && done < size;) {
    const unsigned want =
        size - done < chunk.size() ? (unsigned)(size - done) : (unsigned)chunk.size();
    const int got = _read(fd, chunk.data(), want);
    if (got <= 0) {
      readError = got < 0 ? errno : EIO;
      break;
    }
    KkeyZeroRange(chunk.data(), offset + done, (size_t)got, zeroOffset, zeroSize);
    hashed = Hash(&signer, chunk.data(), (size_t)got, error);
    done += (uint64_t)got;
  }
  if (saved >= 0) _lseeki64(fd, saved, SEEK_SET);
  if (readError) {
    if (error) {
      error->errnoValue = readError;
      error->code = 0;
      error->text = "cannot be read back to be signed";
    }
    return false;
  }
  return hashed && Finish(&signer, signature, error);
}
