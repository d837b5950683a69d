// Signed archives for the archive tests: a key pair made with the system's cryptography
// directly, and archives whose "(signature)" is computed as the reader checks it. Each system
// signs in its own file: KArchiveSignSupport.cpp with the cryptography library on Linux,
// win32/KArchiveSignSupport.cpp with CryptoAPI on Windows; KArchiveSignedSupport.cpp builds the
// signed archive on both.
#pragma once
#include "KArchiveTestSupport.h"

// The private half, as the signing file of each system keeps it.
struct TESTKEYPAIR;

struct TESTKEY {
  TESTKEYPAIR *pair = nullptr;
  RXABYTES blob;  // the public key as the reader imports it
};

// A fresh 512-bit key pair (one per test program, made on first use).
const TESTKEY &TestKey();

// The archive bytes of layout, with a "(signature)" file signed by key. layout must hold a
// block named "(signature)" of 72 stored bytes (the writer places it); version goes into the
// file's first word.
RXABYTES Signed(const RXALAYOUT &layout, const TESTKEY &key, uint32_t version = 0);

// The signature of size bytes under key, as the archive holds it (least significant byte
// first), in signature; its length (64), or 0 when signing failed. Each system's signing file
// gives it; Signed (KArchiveSignedSupport.cpp) is the same on both.
size_t SignArchiveBytes(const TESTKEY &key, const uint8_t *bytes, size_t size,
                        uint8_t signature[64]);

// inputs plus a plain 72-byte "(signature)" file.
inline std::vector<RXAINPUT> WithSignatureFile(std::vector<RXAINPUT> inputs) {
  RXAINPUT signature;
  signature.name = "(signature)";
  signature.data = RXABYTES(72, 0);
  signature.encrypt = 0;
  inputs.push_back(signature);
  return inputs;
}
