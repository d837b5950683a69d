// Key pairs and signatures for the archive tests on Windows, through CryptoAPI (compiled into
// their program, not a test itself). The provider exports the public key as the very blob the
// reader imports, and signs least significant byte first as the reader takes it.
#include "KArchiveCryptoSupport.h"

#include "platform/win32/PlatWindows.h"

#include <wincrypt.h>

struct TESTKEYPAIR {
  HCRYPTPROV provider;
  HCRYPTKEY key;
};

TESTKEYPAIR *CryptoMakePair(std::vector<uint8_t> *blob) {
  blob->clear();
  HCRYPTPROV provider = 0;
  HCRYPTKEY key = 0;
  // No container: the pair lives in this process alone and leaves nothing in a key store.
  if (!CryptAcquireContextA(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) {
    return nullptr;
  }
  DWORD size = 0;
  if (!CryptGenKey(provider, AT_SIGNATURE, (512u << 16) | CRYPT_EXPORTABLE, &key) ||
      !CryptExportKey(key, 0, PUBLICKEYBLOB, 0, nullptr, &size)) {
    if (key) CryptDestroyKey(key);
    CryptReleaseContext(provider, 0);
    return nullptr;
  }
  blob->resize(size);
  if (!CryptExportKey(key, 0, PUBLICKEYBLOB, 0, blob->data(), &size)) size = 0;
  blob->resize(size);
  return new TESTKEYPAIR{provider, key};
}

bool CryptoSign(TESTKEYPAIR *pair, const uint8_t *data, size_t size, uint8_t signature[64]) {
  HCRYPTHASH hash = 0;
  if (!pair || !CryptCreateHash(pair->provider, CALG_MD5, 0, 0, &hash)) return false;
  DWORD length = 64;
  bool done = CryptHashData(hash, data, (DWORD)size, 0) &&
                 CryptSignHashA(hash, AT_SIGNATURE, nullptr, 0, signature, &length) &&
                 length == 64;
  CryptDestroyHash(hash);
  return done;
}
