// What both cryptography backends (posix/ and win32/PlatCrypto.cpp) share: through
// PlatCryptoCheck.cpp the marks of their handles and the checks every operation makes before
// the library sees anything, so that both take and refuse the same arguments, handles and key
// blobs with the same codes; through PlatCryptoLoad.cpp the loading of the library, over the
// three calls each backend gives. Not for use outside platform/.
//
// Each backend's context, key and hash structure starts with a uint32_t holding its kind's mark
// (standard layout, the mark first), which is how a handle of the wrong kind, or one already
// released, is told apart. Every check returns 1 when the operation may go on, else 0 with the
// last error: ERROR_INVALID_PARAMETER for a missing argument, ERROR_INVALID_HANDLE for a handle
// of another kind or one released. Out-parameters are cleared first, whatever the verdict.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "platform/PlatCrypto.h"

constexpr uint32_t PLAT_CRYPTO_CONTEXT_MARK = 0x4B435458;
constexpr uint32_t PLAT_CRYPTO_KEY_MARK = 0x4B4B4559;
constexpr uint32_t PLAT_CRYPTO_HASH_MARK = 0x4B485348;
constexpr uint32_t PLAT_CRYPTO_LIBRARY_MARK = 0x4B4C4942;
constexpr uint32_t PLAT_CRYPTO_DEAD_MARK = 0;

// The key blob's fields: BLOBHEADER, RSAPUBKEY, then the modulus, least significant byte first.
constexpr size_t PLAT_KEY_BLOB_EXPONENT = 16;
constexpr size_t PLAT_KEY_BLOB_MODULUS = 20;
constexpr uint32_t PLAT_KEY_BITS = 512;
constexpr size_t PLAT_KEY_MODULUS_SIZE = PLAT_KEY_BITS / 8;
static_assert(PLAT_KEY_BLOB_MODULUS + PLAT_KEY_MODULUS_SIZE == PLAT_KEY_BLOB_SIZE,
              "the blob is its fields");

// A context for CreateHash and ImportKey: *hash is cleared and the algorithm must be MD5
// (ERROR_NOT_SUPPORTED otherwise).
int PlatCryptoCheckCreateHash(PLATCRYPTCONTEXT context, uint32_t algorithm, PLATCRYPTHASH *hash);

// The handle a destroy or release operation ends.
int PlatCryptoCheckContext(PLATCRYPTCONTEXT context);
int PlatCryptoCheckKey(PLATCRYPTKEY key);
int PlatCryptoCheckHash(PLATCRYPTHASH hash);

// HashData's hash and data (data may be null only when size is 0). Whether the hash is still
// open is the backend's to say, after this check.
int PlatCryptoCheckHashData(PLATCRYPTHASH hash, const void *data, size_t size);

// ImportKey's arguments and the blob itself (*key is cleared): ERROR_INVALID_DATA for a blob
// that is not a 512-bit RSA signing key of the form PlatCrypto.h gives, or whose exponent or
// modulus no RSA key pair has.
int PlatCryptoCheckImportKey(PLATCRYPTCONTEXT context, const void *blob, size_t size,
                             PLATCRYPTKEY *key);

// VerifySignature's hash, signature and key; the signature's length is the backend's to judge.
int PlatCryptoCheckVerify(PLATCRYPTHASH hash, const void *signature, PLATCRYPTKEY key);

// The loader (PlatCryptoLoad.cpp) keeps what loading means on both systems: the record a load
// hands out, the count of loads outstanding, the test seam's name, and when the table of the
// library's functions may be written. Each backend gives it these three calls over its system's
// library, which the loader makes with its lock held.

// Opens the library called name, or the system's own when name is null ("libcrypto.so.3",
// "advapi32.dll"). Returns its handle, or null with the last error: ERROR_MOD_NOT_FOUND, or on
// Windows the system's reason.
void *PlatCryptoLibraryOpen(const char *name);

// Resolves from library every function the backend's operations call and fills *operations.
// Returns 1, or 0 with the last error (ERROR_PROC_NOT_FOUND, or on Windows the system's reason)
// when one is missing, the table and *operations left as they were. With install true, which
// the loader passes only while no load is outstanding, the functions found become the table the
// operations call; otherwise the table stays, as handles of an outstanding load call through it.
int PlatCryptoLibraryResolve(void *library, bool install, PLATCRYPTO *operations);

// Closes what PlatCryptoLibraryOpen opened.
void PlatCryptoLibraryClose(void *library);

// Whether a load is outstanding, for the operations to ask without a lock: before the first load
// and after the last unload the table may hold the functions of a library now closed.
bool PlatCryptoLoaded(void);

// The signHash operation of both backends: keys come only from public blobs, so there is never
// a private key to sign with. Clears *size and fails, after the checks, with ERROR_NOT_SUPPORTED.
int PlatCryptoSignHash(PLATCRYPTHASH hash, PLATCRYPTKEY key, void *signature, size_t *size);
