// A fixed key pair's public blob, another pair's, and signatures that the pair's private key
// made (RSA PKCS #1 v1.5, least significant byte first, as the provider takes them) over the
// data of Data(size, seed): the cryptography tests of both backends judge them alike.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "tests/support/HexBytes.h"

// The bytes the signatures were made over.
inline BYTES Data(size_t size, uint8_t seed) {
  BYTES data(size);
  for (size_t i = 0; i < size; ++i) data[i] = (uint8_t)(seed + i * 7 + (i >> 5));
  return data;
}

// The pair that made every signature below.
constexpr char kPairBlob[] =
    "0602000000240000525341310002000001000100d53c147c5c0fce4f1ea0fb24"
    "db68a04e2125fdfaec51cf24d5f0fa9c3e9e8ab24fe591057004d962eef7e116"
    "d74597989b373e27ab97e2a56b11ddeb454270ac";

// A pair that made none of them.
constexpr char kOtherBlob[] =
    "06020000002400005253413100020000010001008bbde4515262d5fcee7563f9"
    "a73fd289b78f639bb50f9e2540cb42ad2e7ae53485b16f43a49c626ce34f2605"
    "cf59715ce7389df70275713f0ec96afcb610de9e";

// Data(1000, 3), MD5.
constexpr char kSig1000[] =
    "14dcc0a450899045f64ae9a5a8bf0e8f34c842d188296178dfda70f5ad5e950d"
    "9b647a4a32209d6764cc5f0868698053e112c5715862015307117f2dedf0458c";

// Data(1000, 3), SHA-1 named in the padding.
constexpr char kSig1000Sha1[] =
    "f97faf3c84197be98f041341e626163fb76129c1797fe7e287dbb42cb83b68db"
    "dc76d9570abfc5300daae8ffb9f1b9e8127f6e95fa10a32fb126ef189177c56d";

// Data(300, 11), MD5.
constexpr char kSig300[] =
    "ea29631b690e70f064dde4e14c770dd6d8883d8d12512ca70cb2a2c4f8994d08"
    "db4ff4c0c72c2f577aa46b32b63863afaea928b719ade5afe55eee69899fe676";

// No bytes at all, MD5.
constexpr char kSigEmpty[] =
    "022e649b6c68b8ee307c9d77047df15d87e612bbb9c9f05c63d70881d0e635cb"
    "d36448e2939604608fa35a9e7969b24af73f02b8d412d777c9366f57c99e9734";

// Data(100, 5), MD5.
constexpr char kSig100[] =
    "0d096e8e0760d7143a5a2b3108a136084269aa4cad6debb4d9694ff3066f38b9"
    "76c3168a48f29ffb584e0bcfc49a89dcbbae315f635b76b1f07a4a9e462c799d";
