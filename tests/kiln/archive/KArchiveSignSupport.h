// Signed archives for the archive tests: a key pair made with the cryptography library
// directly, and archives whose "(signature)" is computed as the reader checks it.
#pragma once
#include <openssl/evp.h>

#include "KArchiveTestSupport.h"

struct TESTKEY {
  EVP_PKEY *pair = nullptr;
  RXABYTES blob;  // the public key as the reader imports it
};

// A fresh 512-bit key pair (one per test program, made on first use).
const TESTKEY &TestKey();

// The archive bytes of layout, with a "(signature)" file signed by key. layout must hold a
// block named "(signature)" of 72 stored bytes (the writer places it); version goes into the
// file's first word.
RXABYTES Signed(const RXALAYOUT &layout, const TESTKEY &key, uint32_t version = 0);

// inputs plus a plain 72-byte "(signature)" file.
std::vector<RXAINPUT> WithSignatureFile(std::vector<RXAINPUT> inputs);
