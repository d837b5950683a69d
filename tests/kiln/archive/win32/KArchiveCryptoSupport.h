// The CryptoAPI half of the archive tests' signing on Windows, kept apart from the archive
// headers: they declare an OVERLAPPED of the library's own, which <windows.h> declares too.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <vector>

struct TESTKEYPAIR;

// A fresh 512-bit signature key pair in a provider context of no container; *blob receives its
// public-key blob (empty when no pair could be made, and the result is then null).
TESTKEYPAIR *CryptoMakePair(std::vector<uint8_t> *blob);

// Signs the MD5 digest of size bytes at data; the signature, least significant byte first,
// fills signature. False when the provider refuses.
bool CryptoSign(TESTKEYPAIR *pair, const uint8_t *data, size_t size, uint8_t signature[64]);
