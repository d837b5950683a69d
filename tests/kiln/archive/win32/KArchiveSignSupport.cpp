// Signing for the archive tests on Windows (compiled into their program, not a test itself):
// the key pair and the signature, through KArchiveCryptoSupport.
#include "../KArchiveSignSupport.h"

#include "KArchiveCryptoSupport.h"

const TESTKEY &TestKey() {
  static TESTKEY key = [] {
    TESTKEY made;
    made.pair = CryptoMakePair(&made.blob);
    return made;
  }();
  return key;
}

size_t SignArchiveBytes(const TESTKEY &key, const uint8_t *bytes, size_t size,
                        uint8_t signature[64]) {
  return CryptoSign(key.pair, bytes, size, signature) ? 64 : 0;
}
