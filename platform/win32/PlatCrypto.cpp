// The cryptography provider on Windows: the CryptoAPI of advapi32.dll, loaded with LoadLibraryA
// and resolved with GetProcAddress, never linked, so that a program whose advapi32 lacks a
// function still runs and only its signature check fails. The nine functions sit in one table
// whose pointer types come from <wincrypt.h>; the table is filled by the first load that finds all
// nine and is left alone while any load is outstanding (PlatCryptoLoad.cpp, over the open,
// resolve and close here), so that handles made under one load never see their functions change
// under them.
//
// Each operation is the CryptoAPI call of the same name over the provider's own handles, which
// sit in small structures of this layer, each starting with its kind's mark so that a handle of
// the wrong kind, or one already released, is refused before the provider sees it. The blob is
// checked field by field before it is imported, and only MD5 hashes are made, by the checks both
// backends share (PlatCryptoCheck.cpp), so that both take and refuse the same inputs. A context
// is the key container of the signature check in the base provider, made when it is missing and
// deleted when the context is released; it never holds a key, since the public key is imported
// into the context for one check only.
#include "platform/PlatCrypto.h"

#include <stdlib.h>

#include "platform/PlatCryptoInternal.h"
#include "platform/PlatError.h"
#include "platform/win32/PlatWindows.h"

#include <wincrypt.h>

// The nine functions, in the order they are resolved.
#define PLAT_CRYPTO_FUNCTIONS(X) \
  X(CryptAcquireContextA)        \
  X(CryptCreateHash)             \
  X(CryptDestroyHash)            \
  X(CryptDestroyKey)             \
  X(CryptHashData)               \
  X(CryptImportKey)              \
  X(CryptReleaseContext)         \
  X(CryptSignHashA)              \
  X(CryptVerifySignatureA)

struct CRYPTOAPI {
#define PLAT_CRYPTO_MEMBER(name) decltype(&::name) name;
  PLAT_CRYPTO_FUNCTIONS(PLAT_CRYPTO_MEMBER)
#undef PLAT_CRYPTO_MEMBER
};

struct PLATCRYPTOCONTEXT {
  uint32_t magic;
  HCRYPTPROV provider;
};

struct PLATCRYPTOKEY {
  uint32_t magic;
  HCRYPTKEY key;
};

struct PLATCRYPTOHASH {
  uint32_t magic;
  bool finished;  // verified once: the provider takes no more data, but verifies again
  HCRYPTHASH hash;
};

// The checks find a handle's kind by the mark at its start.
static_assert(offsetof(PLATCRYPTOCONTEXT, magic) == 0 && offsetof(PLATCRYPTOKEY, magic) == 0 &&
                  offsetof(PLATCRYPTOHASH, magic) == 0,
              "every handle starts with its mark");

namespace {

constexpr uint32_t kDead = PLAT_CRYPTO_DEAD_MARK;

constexpr char kSystemLibrary[] = "advapi32.dll";
constexpr char kContainer[] = "Pmjvnug_Xozj";
constexpr char kProvider[] = "Microsoft Base Cryptographic Provider v1.0";

// Another check (in this process or another) may make or delete the container between our
// attempts to open and to make it: the open then finds no container (NTE_BAD_KEYSET) and the
// make finds one (NTE_EXISTS). Only that pair of answers is tried again, each time after the
// rest of the time slice is given up so that the other check can finish its step. Eight
// processes that did nothing but check at once needed at most a dozen rounds under Wine; the
// bound leaves room for many more and still ends a check whose provider keeps answering so.
constexpr int kContainerAttempts = 64;

// Written by PlatCryptoLibraryResolve only while no load is outstanding; read without a lock.
CRYPTOAPI g_api;

int Fail(uint32_t code) {
  PlatSetLastError(code);
  return 0;
}

// Fills *api from module; false (with the system's last error) when a function is missing.
bool Resolve(HMODULE module, CRYPTOAPI *api) {
#define PLAT_CRYPTO_RESOLVE(name)                                    \
  {                                                                  \
    void *symbol = reinterpret_cast<void *>(GetProcAddress(module, #name)); \
    if (!symbol) return false;                                       \
    api->name = reinterpret_cast<decltype(api->name)>(symbol);       \
  }
  PLAT_CRYPTO_FUNCTIONS(PLAT_CRYPTO_RESOLVE)
#undef PLAT_CRYPTO_RESOLVE
  return true;
}

// Opens the container, or makes it when it is missing.
bool OpenContainer(HCRYPTPROV *provider) {
  for (int attempt = 0; attempt < kContainerAttempts; ++attempt) {
    if (attempt > 0) Sleep(0);
    if (g_api.CryptAcquireContextA(provider, kContainer, kProvider, PROV_RSA_FULL, 0)) return true;
    const DWORD openError = GetLastError();
    if (g_api.CryptAcquireContextA(provider, kContainer, kProvider, PROV_RSA_FULL,
                                   CRYPT_NEWKEYSET)) {
      return true;
    }
    if (openError != (DWORD)NTE_BAD_KEYSET || GetLastError() != (DWORD)NTE_EXISTS) return false;
  }
  return false;
}

int AcquireContext(PLATCRYPTCONTEXT *context) {
  if (!context) return Fail(ERROR_INVALID_PARAMETER);
  *context = nullptr;
  // Without an outstanding load the table's functions may belong to a library now freed.
  if (!PlatCryptoLoaded()) return Fail(ERROR_MOD_NOT_FOUND);
  PLATCRYPTCONTEXT made = static_cast<PLATCRYPTCONTEXT>(malloc(sizeof(PLATCRYPTOCONTEXT)));
  if (!made) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  HCRYPTPROV provider = 0;
  if (!OpenContainer(&provider)) {
    const DWORD code = GetLastError();
    free(made);
    return Fail(code);
  }
  made->magic = PLAT_CRYPTO_CONTEXT_MARK;
  made->provider = provider;
  *context = made;
  return 1;
}

int CreateHash(PLATCRYPTCONTEXT context, uint32_t algorithm, PLATCRYPTHASH *hash) {
  if (!PlatCryptoCheckCreateHash(context, algorithm, hash)) return 0;
  PLATCRYPTHASH made = static_cast<PLATCRYPTHASH>(calloc(1, sizeof(PLATCRYPTOHASH)));
  if (!made) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  if (!g_api.CryptCreateHash(context->provider, CALG_MD5, 0, 0, &made->hash)) {
    const DWORD code = GetLastError();
    free(made);
    return Fail(code);
  }
  made->magic = PLAT_CRYPTO_HASH_MARK;
  *hash = made;
  return 1;
}

int DestroyHash(PLATCRYPTHASH hash) {
  if (!PlatCryptoCheckHash(hash)) return 0;
  hash->magic = kDead;
  g_api.CryptDestroyHash(hash->hash);
  free(hash);
  return 1;
}

int DestroyKey(PLATCRYPTKEY key) {
  if (!PlatCryptoCheckKey(key)) return 0;
  key->magic = kDead;
  g_api.CryptDestroyKey(key->key);
  free(key);
  return 1;
}

int HashData(PLATCRYPTHASH hash, const void *data, size_t size) {
  if (!PlatCryptoCheckHashData(hash, data, size)) return 0;
  // A verified digest is final: data added now would not be in what was verified.
  if (hash->finished) return Fail(ERROR_INVALID_FUNCTION);
  // The provider takes a 32-bit length; a larger piece goes in several calls.
  const BYTE *bytes = static_cast<const BYTE *>(data);
  while (size > 0) {
    const DWORD piece = size > 0x40000000u ? 0x40000000u : (DWORD)size;
    if (!g_api.CryptHashData(hash->hash, bytes, piece, 0)) return Fail(GetLastError());
    bytes += piece;
    size -= piece;
  }
  return 1;
}

int ImportKey(PLATCRYPTCONTEXT context, const void *blob, size_t size, PLATCRYPTKEY *key) {
  if (!PlatCryptoCheckImportKey(context, blob, size, key)) return 0;
  const BYTE *bytes = static_cast<const BYTE *>(blob);
  PLATCRYPTKEY made = static_cast<PLATCRYPTKEY>(calloc(1, sizeof(PLATCRYPTOKEY)));
  if (!made) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  if (!g_api.CryptImportKey(context->provider, bytes, (DWORD)size, 0, 0, &made->key) ||
      !made->key) {
    const DWORD code = GetLastError();
    free(made);
    return Fail(code ? code : ERROR_INVALID_DATA);
  }
  made->magic = PLAT_CRYPTO_KEY_MARK;
  *key = made;
  return 1;
}

int ReleaseContext(PLATCRYPTCONTEXT context) {
  if (!PlatCryptoCheckContext(context)) return 0;
  context->magic = kDead;
  g_api.CryptReleaseContext(context->provider, 0);
  // Another check may have deleted the container already, which is just as good.
  HCRYPTPROV gone = 0;
  g_api.CryptAcquireContextA(&gone, kContainer, kProvider, PROV_RSA_FULL, CRYPT_DELETEKEYSET);
  free(context);
  return 1;
}

int VerifySignature(PLATCRYPTHASH hash, const void *signature, size_t size, PLATCRYPTKEY key) {
  if (!PlatCryptoCheckVerify(hash, signature, key)) return 0;
  if (size > 0xFFFFFFFFu) return Fail(NTE_BAD_SIGNATURE);
  // The provider makes the digest final whatever its verdict.
  hash->finished = true;
  if (!g_api.CryptVerifySignatureA(hash->hash, static_cast<const BYTE *>(signature), (DWORD)size,
                                   key->key, nullptr, 0)) {
    return Fail(GetLastError());
  }
  return 1;
}

}  // namespace

void *PlatCryptoLibraryOpen(const char *name) {
  HMODULE module = LoadLibraryA(name ? name : kSystemLibrary);
  if (!module && GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_MOD_NOT_FOUND);
  return reinterpret_cast<void *>(module);
}

int PlatCryptoLibraryResolve(void *library, bool install, PLATCRYPTO *operations) {
  CRYPTOAPI api;
  if (!Resolve(static_cast<HMODULE>(library), &api)) {
    if (GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_PROC_NOT_FOUND);
    return 0;
  }
  if (install) g_api = api;
  operations->acquireContext = AcquireContext;
  operations->createHash = CreateHash;
  operations->destroyHash = DestroyHash;
  operations->destroyKey = DestroyKey;
  operations->hashData = HashData;
  operations->importKey = ImportKey;
  operations->releaseContext = ReleaseContext;
  operations->signHash = PlatCryptoSignHash;
  operations->verifySignature = VerifySignature;
  return 1;
}

void PlatCryptoLibraryClose(void *library) { FreeLibrary(static_cast<HMODULE>(library)); }
