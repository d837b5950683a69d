// The cryptography provider over the system's libcrypto, which is opened at run time with dlopen
// and never linked: the program starts and runs without it, and only the signature check needs
// it. Every function the operations call is resolved by name into one table whose pointer types
// come from the library's own headers, so no prototype is written here. The table is filled by
// the first load that finds every function and is left alone while any load is outstanding
// (PlatCryptoLoad.cpp, over the open, resolve and close here), so that handles made under one
// load never see their functions change under them. The context, key and hash handles are small
// structures of this layer from malloc, each starting with its kind's mark; arguments, handles
// and key blobs are checked as on Windows (PlatCryptoCheck.cpp).
#include "platform/PlatCrypto.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/params.h>
#include <openssl/rsa.h>
#include <stdlib.h>
#include <unistd.h>

#include "platform/PlatCryptoInternal.h"
#include "platform/PlatError.h"

// Every library function the operations use, in one list so that the table's members and the
// names resolved cannot drift apart.
#define PLAT_CRYPTO_FUNCTIONS(X)   \
  X(ERR_clear_error)               \
  X(EVP_MD_CTX_new)                \
  X(EVP_MD_CTX_free)               \
  X(EVP_md5)                       \
  X(EVP_DigestInit_ex)             \
  X(EVP_DigestUpdate)              \
  X(EVP_DigestFinal_ex)            \
  X(BN_lebin2bn)                   \
  X(BN_free)                       \
  X(OSSL_PARAM_BLD_new)            \
  X(OSSL_PARAM_BLD_push_BN)        \
  X(OSSL_PARAM_BLD_to_param)       \
  X(OSSL_PARAM_BLD_free)           \
  X(OSSL_PARAM_free)               \
  X(EVP_PKEY_CTX_new_from_name)    \
  X(EVP_PKEY_CTX_new_from_pkey)    \
  X(EVP_PKEY_CTX_free)             \
  X(EVP_PKEY_fromdata_init)        \
  X(EVP_PKEY_fromdata)             \
  X(EVP_PKEY_free)                 \
  X(EVP_PKEY_verify_init)          \
  X(EVP_PKEY_CTX_set_rsa_padding)  \
  X(EVP_PKEY_CTX_set_signature_md) \
  X(EVP_PKEY_verify)

struct CRYPTOAPI {
#define PLAT_CRYPTO_MEMBER(name) decltype(&::name) name;
  PLAT_CRYPTO_FUNCTIONS(PLAT_CRYPTO_MEMBER)
#undef PLAT_CRYPTO_MEMBER
};

struct PLATCRYPTOCONTEXT {
  uint32_t magic;
};

struct PLATCRYPTOKEY {
  uint32_t magic;
  EVP_PKEY *pkey;
};

struct PLATCRYPTOHASH {
  uint32_t magic;
  bool finished;  // the digest is final: no more data, but it may be verified again
  EVP_MD_CTX *digest;
  uint8_t value[16];
};

// The checks find a handle's kind by the mark at its start.
static_assert(offsetof(PLATCRYPTOCONTEXT, magic) == 0 && offsetof(PLATCRYPTOKEY, magic) == 0 &&
                  offsetof(PLATCRYPTOHASH, magic) == 0,
              "every handle starts with its mark");

namespace {

constexpr uint32_t kDead = PLAT_CRYPTO_DEAD_MARK;

constexpr char kSystemLibrary[] = "libcrypto.so.3";

constexpr size_t kModulusSize = PLAT_KEY_MODULUS_SIZE;
constexpr size_t kMd5Size = 16;

// Written by PlatCryptoLibraryResolve only while no load is outstanding; read without a lock.
CRYPTOAPI g_api;

// A library call failed: its error queue is per thread and would grow with every failure.
int LibraryFailure(uint32_t code) {
  g_api.ERR_clear_error();
  PlatSetLastError(code);
  return 0;
}

// Fills *api from handle; false (with the last error) when a function is missing.
bool Resolve(void *handle, CRYPTOAPI *api) {
#define PLAT_CRYPTO_RESOLVE(name)                              \
  {                                                            \
    void *symbol = dlsym(handle, #name);                       \
    if (!symbol) {                                             \
      PlatSetLastError(ERROR_PROC_NOT_FOUND);                  \
      return false;                                            \
    }                                                          \
    api->name = reinterpret_cast<decltype(api->name)>(symbol); \
  }
  PLAT_CRYPTO_FUNCTIONS(PLAT_CRYPTO_RESOLVE)
#undef PLAT_CRYPTO_RESOLVE
  return true;
}

// Builds the RSA public key from the modulus and exponent, both least significant byte first.
EVP_PKEY *BuildPublicKey(const uint8_t *modulus, const uint8_t *exponent) {
  EVP_PKEY *pkey = nullptr;
  BIGNUM *n = g_api.BN_lebin2bn(modulus, (int)kModulusSize, nullptr);
  BIGNUM *e = g_api.BN_lebin2bn(exponent, 4, nullptr);
  OSSL_PARAM_BLD *builder = g_api.OSSL_PARAM_BLD_new();
  OSSL_PARAM *params = nullptr;
  EVP_PKEY_CTX *context = nullptr;
  if (n && e && builder && g_api.OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_N, n) == 1 &&
      g_api.OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_E, e) == 1) {
    params = g_api.OSSL_PARAM_BLD_to_param(builder);
  }
  if (params) context = g_api.EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  if (context && g_api.EVP_PKEY_fromdata_init(context) == 1 &&
      g_api.EVP_PKEY_fromdata(context, &pkey, EVP_PKEY_PUBLIC_KEY, params) != 1) {
    g_api.EVP_PKEY_free(pkey);
    pkey = nullptr;
  }
  g_api.EVP_PKEY_CTX_free(context);
  g_api.OSSL_PARAM_free(params);
  g_api.OSSL_PARAM_BLD_free(builder);
  g_api.BN_free(e);
  g_api.BN_free(n);
  return pkey;
}

// Makes the hash's digest final once; later verifications use the kept value.
bool Finish(PLATCRYPTHASH hash) {
  if (hash->finished) return true;
  unsigned int size = 0;
  if (g_api.EVP_DigestFinal_ex(hash->digest, hash->value, &size) != 1 || size != kMd5Size) {
    LibraryFailure(ERROR_INTERNAL_ERROR);
    return false;
  }
  hash->finished = true;
  return true;
}

int AcquireContext(PLATCRYPTCONTEXT *context) {
  if (!context) {
    PlatSetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  *context = nullptr;
  // Without an outstanding load the table's functions may belong to a library now closed.
  if (!PlatCryptoLoaded()) {
    PlatSetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  PLATCRYPTCONTEXT made = static_cast<PLATCRYPTCONTEXT>(malloc(sizeof(PLATCRYPTOCONTEXT)));
  if (!made) {
    PlatSetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  made->magic = PLAT_CRYPTO_CONTEXT_MARK;
  *context = made;
  return 1;
}

int CreateHash(PLATCRYPTCONTEXT context, uint32_t algorithm, PLATCRYPTHASH *hash) {
  if (!PlatCryptoCheckCreateHash(context, algorithm, hash)) return 0;
  PLATCRYPTHASH made = static_cast<PLATCRYPTHASH>(calloc(1, sizeof(PLATCRYPTOHASH)));
  if (!made) {
    PlatSetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  made->digest = g_api.EVP_MD_CTX_new();
  if (!made->digest) {
    free(made);
    return LibraryFailure(ERROR_NOT_ENOUGH_MEMORY);
  }
  if (g_api.EVP_DigestInit_ex(made->digest, g_api.EVP_md5(), nullptr) != 1) {
    g_api.EVP_MD_CTX_free(made->digest);
    free(made);
    return LibraryFailure(ERROR_INTERNAL_ERROR);
  }
  made->magic = PLAT_CRYPTO_HASH_MARK;
  *hash = made;
  return 1;
}

int DestroyHash(PLATCRYPTHASH hash) {
  if (!PlatCryptoCheckHash(hash)) return 0;
  hash->magic = kDead;
  g_api.EVP_MD_CTX_free(hash->digest);
  free(hash);
  return 1;
}

int DestroyKey(PLATCRYPTKEY key) {
  if (!PlatCryptoCheckKey(key)) return 0;
  key->magic = kDead;
  g_api.EVP_PKEY_free(key->pkey);
  free(key);
  return 1;
}

int HashData(PLATCRYPTHASH hash, const void *data, size_t size) {
  if (!PlatCryptoCheckHashData(hash, data, size)) return 0;
  // A verified digest is final: data added now would not be in what was verified.
  if (hash->finished) {
    PlatSetLastError(ERROR_INVALID_FUNCTION);
    return 0;
  }
  if (size == 0) return 1;
  if (g_api.EVP_DigestUpdate(hash->digest, data, size) != 1) {
    return LibraryFailure(ERROR_INTERNAL_ERROR);
  }
  return 1;
}

int ImportKey(PLATCRYPTCONTEXT context, const void *blob, size_t size, PLATCRYPTKEY *key) {
  if (!PlatCryptoCheckImportKey(context, blob, size, key)) return 0;
  const uint8_t *bytes = static_cast<const uint8_t *>(blob);
  PLATCRYPTKEY made = static_cast<PLATCRYPTKEY>(calloc(1, sizeof(PLATCRYPTOKEY)));
  if (!made) {
    PlatSetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  made->pkey = BuildPublicKey(bytes + PLAT_KEY_BLOB_MODULUS, bytes + PLAT_KEY_BLOB_EXPONENT);
  if (!made->pkey) {
    free(made);
    return LibraryFailure(ERROR_INTERNAL_ERROR);
  }
  made->magic = PLAT_CRYPTO_KEY_MARK;
  *key = made;
  return 1;
}

int ReleaseContext(PLATCRYPTCONTEXT context) {
  if (!PlatCryptoCheckContext(context)) return 0;
  context->magic = kDead;
  free(context);
  return 1;
}

int VerifySignature(PLATCRYPTHASH hash, const void *signature, size_t size, PLATCRYPTKEY key) {
  if (!PlatCryptoCheckVerify(hash, signature, key)) return 0;
  if (!Finish(hash)) return 0;
  if (size != kModulusSize) {
    PlatSetLastError(ERROR_INVALID_DATA);
    return 0;
  }
  // The provider this layer stands in for keeps signatures least significant byte first; the
  // library takes them most significant first.
  uint8_t reversed[kModulusSize];
  const uint8_t *bytes = static_cast<const uint8_t *>(signature);
  for (size_t i = 0; i < kModulusSize; ++i) reversed[i] = bytes[kModulusSize - 1 - i];

  EVP_PKEY_CTX *context = g_api.EVP_PKEY_CTX_new_from_pkey(nullptr, key->pkey, nullptr);
  if (!context) return LibraryFailure(ERROR_NOT_ENOUGH_MEMORY);
  int verdict = -1;
  if (g_api.EVP_PKEY_verify_init(context) == 1 &&
      g_api.EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) > 0 &&
      g_api.EVP_PKEY_CTX_set_signature_md(context, g_api.EVP_md5()) > 0) {
    verdict = g_api.EVP_PKEY_verify(context, reversed, kModulusSize, hash->value, kMd5Size);
  }
  g_api.EVP_PKEY_CTX_free(context);
  if (verdict == 1) return 1;
  // 0 is a signature that does not match; a negative verdict is the library unable to judge.
  return LibraryFailure(verdict == 0 ? ERROR_INVALID_DATA : ERROR_INTERNAL_ERROR);
}

}  // namespace

void *PlatCryptoLibraryOpen(const char *name) {
  void *handle = dlopen(name ? name : kSystemLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // The loader keeps no errno of its failed open: a process without a descriptor left is told
    // apart from a library that is not there by asking for one.
    int probe = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const bool noDescriptor = probe < 0 && (errno == EMFILE || errno == ENFILE);
    if (probe >= 0) close(probe);
    PlatSetLastError(noDescriptor ? ERROR_TOO_MANY_OPEN_FILES : ERROR_MOD_NOT_FOUND);
  }
  return handle;
}

int PlatCryptoLibraryResolve(void *library, bool install, PLATCRYPTO *operations) {
  CRYPTOAPI api;
  if (!Resolve(library, &api)) return 0;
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

void PlatCryptoLibraryClose(void *library) { dlclose(library); }
