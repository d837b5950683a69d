// The key code that does not depend on the system: the check of a public-key blob and the
// writing of a key pair as two files, over the tools' file layer (tools/common/ToolFile.h), so
// that rxa and kkey refuse the same blobs and leave the same pair behind on Linux and on Windows.
#include <errno.h>
#include <string.h>

#include "platform/PlatError.h"
#include "tools/common/ToolFile.h"
#include "tools/kkey/Kkey.h"
#include "tools/kkey/KkeyInternal.h"

namespace {

constexpr uint8_t kBlobType = 6;  // a public-key blob
constexpr uint8_t kBlobVersion = 2;
constexpr uint32_t kAlgorithm = 0x2400;  // an RSA signature key
constexpr uint32_t kMagic = 0x31415352;  // "RSA1" read as a little-endian word
constexpr size_t kModulusAt = 20;
constexpr size_t kModulusSize = KKEY_BITS / 8;

// The private key's text must not stay in memory that is freed; the writes go through a volatile
// pointer so that they are not dropped as dead stores.
void Wipe(std::string *text) {
  volatile char *at = text->empty() ? nullptr : &(*text)[0];
  for (size_t i = 0; i < text->size(); ++i) at[i] = '\0';
}

// Writes one key file whole, replacing an existing one only with replace. A name that is taken
// is "exists already" on both systems, whichever step found it taken.
bool WriteKeyFile(const std::string &path, const void *data, size_t size, TOOLFILEKIND kind,
                  bool replace, KKEYERROR *error) {
  if (path.empty() || (!data && size > 0)) {
    return KkeyFail(error, ERROR_INVALID_PARAMETER, "no file or no data");
  }
  if (!replace && ToolPathExists(path)) return KkeyFail(error, ERROR_FILE_EXISTS, "exists already");
  TOOLFILEERROR failure;
  if (ToolFileWrite(path, "kkey", data, size, kind, replace, &failure)) return true;
  if (failure.errnoValue == EEXIST || failure.code == ERROR_FILE_EXISTS ||
      failure.code == ERROR_ALREADY_EXISTS) {
    return KkeyFail(error, ERROR_FILE_EXISTS, "exists already");
  }
  if (error) {
    error->errnoValue = failure.errnoValue;
    error->code = failure.code;
    error->text = ToolFileStepText(failure.step);
  }
  return false;
}

}  // namespace

bool KkeyFail(KKEYERROR *error, uint32_t code, const std::string &text) {
  if (error) {
    error->errnoValue = 0;
    error->code = code;
    error->text = text;
  }
  return false;
}

void KkeyPut32(KKEYBYTES *out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out->push_back((uint8_t)(value >> (8 * i)));
}

void KkeyZeroRange(uint8_t *chunk, uint64_t at, size_t length, uint64_t zeroOffset,
                   uint64_t zeroSize) {
  const uint64_t from = at > zeroOffset ? at : zeroOffset;
  const uint64_t end = at + length, zeroEnd = zeroOffset + zeroSize;
  const uint64_t to = end < zeroEnd ? end : zeroEnd;
  if (from < to) memset(chunk + (from - at), 0, (size_t)(to - from));
}

uint32_t KkeyGet32(const uint8_t *at) {
  return (uint32_t)at[0] | (uint32_t)at[1] << 8 | (uint32_t)at[2] << 16 | (uint32_t)at[3] << 24;
}

bool KkeyBlobCheck(const uint8_t *blob, size_t size, KKEYERROR *error) {
  if (!blob || size != KKEY_BLOB_SIZE) {
    return KkeyFail(error, ERROR_INVALID_DATA,
                    "is " + std::to_string(blob ? size : 0) + " bytes, not the 84 of a key blob");
  }
  if (blob[0] != kBlobType) return KkeyFail(error, ERROR_INVALID_DATA, "is not a public-key blob");
  if (blob[1] != kBlobVersion || blob[2] != 0 || blob[3] != 0) {
    return KkeyFail(error, ERROR_INVALID_DATA, "has a blob version other than 2");
  }
  if (KkeyGet32(blob + 4) != kAlgorithm) {
    return KkeyFail(error, ERROR_INVALID_DATA, "is not an RSA signature key");
  }
  if (KkeyGet32(blob + 8) != kMagic) {
    return KkeyFail(error, ERROR_INVALID_DATA, "lacks the RSA1 mark");
  }
  if (KkeyGet32(blob + 12) != KKEY_BITS) {
    return KkeyFail(error, ERROR_INVALID_DATA, "is not 512 bits");
  }
  const uint32_t exponent = KkeyGet32(blob + 16);
  if (exponent < 3 || (exponent & 1) == 0) {
    return KkeyFail(error, ERROR_INVALID_DATA, "has an exponent no RSA key has");
  }
  // Least significant byte first: the last byte carries the top bit of a full 512-bit modulus.
  if ((blob[kModulusAt + kModulusSize - 1] & 0x80) == 0 || (blob[kModulusAt] & 1) == 0) {
    return KkeyFail(error, ERROR_INVALID_DATA, "has a modulus no 512-bit RSA key has");
  }
  return true;
}

bool KkeyWritePair(const std::string &prefix, bool replace, KKEYERROR *error) {
  if (prefix.empty()) return KkeyFail(error, ERROR_INVALID_PARAMETER, "the key name is empty");
  const std::string pemPath = prefix + ".pem", pubPath = prefix + ".pub";
  // Both are looked at before a key is made, so that a refusal leaves no half pair behind.
  for (const std::string &path : {pemPath, pubPath}) {
    if (!replace && ToolPathExists(path)) {
      return KkeyFail(error, ERROR_FILE_EXISTS, "\"" + path + "\" exists already");
    }
  }
  std::string pem;
  KKEYBYTES blob;
  if (!KkeyGenerate(&pem, &blob, error)) return false;
  bool ok = WriteKeyFile(pemPath, pem.data(), pem.size(), TOOL_FILE_SECRET, replace, error);
  Wipe(&pem);
  if (!ok) {
    if (error) error->text = "\"" + pemPath + "\" " + error->text;
    return false;
  }
  if (!WriteKeyFile(pubPath, blob.data(), blob.size(), TOOL_FILE_PLAIN, replace, error)) {
    ToolPathRemove(pemPath);
    if (error) error->text = "\"" + pubPath + "\" " + error->text;
    return false;
  }
  return true;
}
