// The signing keys: the 512-bit RSA key pairs that archives are signed with, their 84-byte
// public-key blob (the form the reader imports from the key resource), and the signature of an
// archive's bytes. kkey, the build's key tool, and rxa share this library; it links the
// cryptography library directly, which the Kiln library and the stager never do, and it uses no
// part of Kiln or of the platform layer, because kkey runs before the resources they link exist.
//
// Every function returns true on success; on failure false with *error (may be null) holding the
// cause: the errno of a failed system call, or else a system error number that fits, and one line
// naming what is wrong. Nothing here takes a lock or keeps state.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

typedef std::vector<uint8_t> KKEYBYTES;

constexpr uint32_t KKEY_BITS = 512;           // the one key size the reader accepts
constexpr size_t KKEY_BLOB_SIZE = 84;         // header 8, public key header 12, modulus 64
constexpr size_t KKEY_SIGNATURE_SIZE = 64;    // one modulus worth of bytes
constexpr size_t KKEY_MAX_FILE = 64 * 1024;   // far above any key file of 512 bits
constexpr uint32_t KKEY_RESOURCE_TYPE = 256;  // the key resource's type and name
constexpr const char KKEY_RESOURCE_NAME[] = "LBPTYCIPBO";

struct KKEYERROR {
  int errnoValue = 0;  // the failed system call's errno; 0 when none failed, and code tells
  uint32_t code = 0;   // ERROR_INVALID_DATA, ERROR_FILE_EXISTS, ...; 0 when errnoValue is set
  std::string text;    // what is wrong, without the code's own text
};

// Makes a fresh 512-bit RSA key pair (public exponent 65537): *pem receives the private key as
// unencrypted PEM text, *blob its public-key blob. Both are cleared first.
bool KkeyGenerate(std::string *pem, KKEYBYTES *blob, KKEYERROR *error);

// The public-key blob of the private key in pem. Fails with ERROR_INVALID_DATA when pem holds
// no private key, or one that is not RSA of exactly 512 bits. *blob is cleared first.
bool KkeyPublicBlob(const std::string &pem, KKEYBYTES *blob, KKEYERROR *error);

// Checks that size bytes at blob are a public-key blob the reader imports: 84 bytes, type 6,
// version 2, reserved 0, algorithm 0x2400, "RSA1", 512 bits, an odd exponent above 1 and a
// modulus whose top bit is set. Fails with ERROR_INVALID_DATA naming the first field that is
// wrong.
bool KkeyBlobCheck(const uint8_t *blob, size_t size, KKEYERROR *error);

// Signs size bytes at data with the private key in pem: RSA PKCS #1 v1.5 over their MD5
// digest, written to signature least significant byte first, as the reader takes it.
// signature is cleared first. Fails with ERROR_INVALID_DATA for a key that KkeyPublicBlob
// refuses.
bool KkeySign(const std::string &pem, const uint8_t *data, size_t size,
              uint8_t signature[KKEY_SIGNATURE_SIZE], KKEYERROR *error);

// The same over size bytes at offset of the open file fd, read in pieces, so that an archive of
// any size is signed without being held in memory. The zeroSize bytes at the file offset
// zeroOffset are digested as zeros whatever the file holds there: an archive's signature file,
// which the reader counts as zeros, so that a signature can be replaced in place. A failed read
// gives its errno.
bool KkeySignFileRange(const std::string &pem, int fd, uint64_t offset, uint64_t size,
                       uint64_t zeroOffset, uint64_t zeroSize,
                       uint8_t signature[KKEY_SIGNATURE_SIZE], KKEYERROR *error);

// Reads the file at path whole; files above KKEY_MAX_FILE are refused with ERROR_INVALID_DATA
// (a key file is small, and anything larger is not one).
bool KkeyFileRead(const std::string &path, std::string *contents, KKEYERROR *error);

// Makes a key pair and writes prefix.pem (the private key, mode 0600 from its creation on) and
// prefix.pub (the blob), each whole through a temporary beside it (tools/common/ToolFile.h).
// Unless replace is set, an existing prefix.pem or prefix.pub fails with ERROR_FILE_EXISTS and
// is left as it is, and nothing is written when either exists beforehand; should the blob fail
// after the private key was put in place, the private key is removed again.
bool KkeyWritePair(const std::string &prefix, bool replace, KKEYERROR *error);
