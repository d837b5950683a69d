// The cryptography provider: the nine operations the archive signature check uses, over the
// system's cryptography library, which is loaded at run time by name and never linked.
//
// PlatCryptoLoad opens the library and resolves by name every function the operations need; a
// missing library or function fails the load. The operations follow the provider the check was
// designed for: a context, a public key imported from its blob, an MD5 hash fed in pieces, and
// verification of a signature in that provider's byte layout (least significant byte first).
// Handles are opaque; each is released by its own operation. No operation takes a lock; a set of
// handles is used by one thread at a time. Both backends check their arguments, handles and blobs
// alike and give the same codes for them; a failure of the library itself gives its own reason.
//
// On Windows the library is advapi32.dll and the operations are its CryptoAPI calls of the same
// names. A context is the check's key container "Pmjvnug_Xozj" in the base provider, opened, or
// made when it is missing, and deleted again when the context is released; the verdict is the
// provider's own (which may also take a signature padded without the digest's algorithm, one
// that Linux refuses), and a signature that does not match fails with NTE_BAD_SIGNATURE. On Linux the library is libcrypto.so.3,
// a context is a handle of this layer alone, and a signature that does not match (or is not 64
// bytes long) fails with ERROR_INVALID_DATA.
#pragma once
#include <stddef.h>
#include <stdint.h>

constexpr uint32_t PLAT_CALG_MD5 = 0x8003;
constexpr uint32_t PLAT_CALG_RSA_SIGN = 0x2400;
constexpr uint32_t PLAT_PUBLICKEYBLOB = 6;
constexpr uint32_t PLAT_KEY_BLOB_SIZE = 84;  // the blob of a 512-bit RSA key

typedef struct PLATCRYPTOCONTEXT *PLATCRYPTCONTEXT;
typedef struct PLATCRYPTOKEY *PLATCRYPTKEY;
typedef struct PLATCRYPTOHASH *PLATCRYPTHASH;

// The nine operations, in the order they are resolved. Each returns 1 on success, 0 on failure.
struct PLATCRYPTO {
  int (*acquireContext)(PLATCRYPTCONTEXT *context);
  int (*createHash)(PLATCRYPTCONTEXT context, uint32_t algorithm, PLATCRYPTHASH *hash);
  int (*destroyHash)(PLATCRYPTHASH hash);
  int (*destroyKey)(PLATCRYPTKEY key);
  int (*hashData)(PLATCRYPTHASH hash, const void *data, size_t size);
  // Imports a public-key blob: BLOBHEADER (type 6, version 2, reserved 0, algorithm 0x2400),
  // RSAPUBKEY ("RSA1", bit length 512, exponent), the 64-byte modulus least significant byte
  // first. A blob of any other form does not import.
  int (*importKey)(PLATCRYPTCONTEXT context, const void *blob, size_t size, PLATCRYPTKEY *key);
  int (*releaseContext)(PLATCRYPTCONTEXT context);
  // Signs the hash with a private key: resolved with the others, but the check never signs.
  int (*signHash)(PLATCRYPTHASH hash, PLATCRYPTKEY key, void *signature, size_t *size);
  // Verifies an RSA PKCS #1 v1.5 signature of the hash's MD5 digest; signature holds the
  // signature's bytes in reverse order (least significant first). Finishes the hash.
  int (*verifySignature)(PLATCRYPTHASH hash, const void *signature, size_t size, PLATCRYPTKEY key);
};

// Loads the cryptography library and fills *operations; *library receives what PlatCryptoUnload
// releases. Returns 0 (ERROR_MOD_NOT_FOUND or ERROR_PROC_NOT_FOUND; on Windows the system's
// reason, which is one of those for a library that is not there or lacks a function) when the
// library or any function is missing, with *library null.
int PlatCryptoLoad(PLATCRYPTO *operations, void **library);

// Releases what PlatCryptoLoad loaded. Every handle made through the operations is released
// first; once the last load is released, acquireContext fails with ERROR_MOD_NOT_FOUND.
void PlatCryptoUnload(void *library);

// The number of successful PlatCryptoLoad calls so far (tests use it to see that no load
// happened).
uint32_t PlatCryptoLoadCount(void);

// Test seam: the library name PlatCryptoLoad opens (null restores the system's: "libcrypto.so.3"
// on Linux, "advapi32.dll" on Windows). An empty name, or one of 256 bytes or more, loads nothing.
void PlatCryptoSetLibraryName(const char *name);
