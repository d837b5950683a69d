// The signature check: the archive's "(signature)" against the program's built-in key.
//
// The archive is hashed as it lies in its file, through one read-only mapping, in at most three
// pieces: up to the signature file, zeros for the signature file's bytes, and the rest. The
// cryptography library is loaded for the check and everything it gives is released on every path.
#include <string.h>

#include "kiln/archive/KArchiveInternal.h"
#include "kiln/err/KErr.h"
#include "kiln/mem/KMem.h"
#include "platform/PlatCrypto.h"
#include "platform/PlatError.h"
#include "platform/PlatFileMap.h"
#include "platform/PlatModule.h"
#include "platform/PlatResource.h"

namespace {

const char kSignatureName[] = "(signature)";
constexpr uint32_t kUnusableFlags = 0x0001FF00;  // any method byte, enciphering, its neighbours

const void *g_testBlob = nullptr;
uint32_t g_testBlobSize = 0;

// Everything one check acquires, released in the order the check requires.
struct CHECK {
  PLATCRYPTO *operations = nullptr;
  void *library = nullptr;
  PLATCRYPTCONTEXT context = nullptr;
  const void *view = nullptr;
  uint64_t viewSize = 0;
  PLATCRYPTKEY key = nullptr;
  PLATCRYPTHASH hash = nullptr;
};

void Release(CHECK &check) {
  if (check.hash) check.operations->destroyHash(check.hash);
  if (check.key) check.operations->destroyKey(check.key);
  if (check.view) PlatFileUnmap(check.view, check.viewSize);
  if (check.context) check.operations->releaseContext(check.context);
  if (check.operations) KMemFree(check.operations, "KFile", __LINE__, 0);
  if (check.library) PlatCryptoUnload(check.library);
}

// Imports the built-in key (or the test's blob); false when no key results.
bool ImportKey(CHECK &check) {
  if (g_testBlob) return check.operations->importKey(check.context, g_testBlob, g_testBlobSize, &check.key) && check.key;
  PLATMODULE self = PlatModuleSelf();
  PLATRESOURCE resource = PlatResourceFind(self, "#256", "LBPTYCIPBO", PLAT_LANG_DEFAULT);
  if (!resource) return false;
  PLATRESOURCEDATA data = PlatResourceLoad(self, resource);
  const void *blob = data ? PlatResourceLock(data) : nullptr;
  if (blob) check.operations->importKey(check.context, blob, PlatResourceSize(self, resource), &check.key);
  if (data) PlatResourceFree(data);
  return check.key != nullptr;
}

// The result code of a check that got as far as a signature file.
uint32_t Verify(ARCHIVEREC *archive, CHECK &check) {
  const HASHENTRY *entry = KArchiveLookup(archive, kSignatureName);
  if (!entry) return KARCHIVE_AUTH_NO_VERDICT;
  const BLOCKENTRY &block = archive->blockTable[entry->blockIndex];
  if ((block.flags & kUnusableFlags) || block.fileSize <= 8 || block.dataOffset == 0) return KARCHIVE_AUTH_BAD;
  // Bytes outside the mapped file, or a signature before the archive's start, are never read.
  uint64_t start = archive->headerOffset;
  uint64_t end = start + archive->header->archiveSize;
  uint64_t signature = block.dataOffset, signatureEnd = signature + block.fileSize;
  if (signature < start || signatureEnd > check.viewSize || end > check.viewSize) return KARCHIVE_AUTH_BAD;

  const uint8_t *bytes = static_cast<const uint8_t *>(check.view);
  uint32_t version;
  memcpy(&version, bytes + signature, 4);
  if (version != 0) return KARCHIVE_AUTH_UNKNOWN_VERSION;
  if (!ImportKey(check)) return KARCHIVE_AUTH_NO_VERDICT;
  if (!check.operations->createHash(check.context, PLAT_CALG_MD5, &check.hash)) return KARCHIVE_AUTH_NO_VERDICT;

  if (!check.operations->hashData(check.hash, bytes + start, (size_t)(signature - start))) return KARCHIVE_AUTH_NO_VERDICT;
  void *zeros = KMemAlloc(block.fileSize, "KFile", __LINE__, KMEM_ZERO_FILL);
  int hashed = check.operations->hashData(check.hash, zeros, block.fileSize);
  KMemFree(zeros, "KFile", __LINE__, 0);
  if (!hashed) return KARCHIVE_AUTH_NO_VERDICT;
  if (signatureEnd < end &&
      !check.operations->hashData(check.hash, bytes + signatureEnd, (size_t)(end - signatureEnd))) {
    return KARCHIVE_AUTH_NO_VERDICT;
  }
  return check.operations->verifySignature(check.hash, bytes + signature + 8, block.fileSize - 8, check.key)
             ? KARCHIVE_AUTH_VERIFIED
             : KARCHIVE_AUTH_BAD;
}

}  // namespace

void KArchiveAuthSetKeyBlob(const void *blob, uint32_t size) {
  g_testBlob = blob;
  g_testBlobSize = blob ? size : 0;
}

int KArchiveAuthenticate(ARCHIVEREC *archive, uint32_t *result) {
  if (result) *result = KARCHIVE_AUTH_NO_VERDICT;
  if (!archive) {
    KErrSetCode(ERROR_NOT_AUTHENTICATED);
    return 0;
  }
  KArchiveLockEnter();
  // An unsigned archive is told apart before anything is loaded or mapped.
  uint32_t code = KARCHIVE_AUTH_UNSIGNED;
  if (KArchiveLookup(archive, kSignatureName)) {
    code = KARCHIVE_AUTH_NO_VERDICT;
    CHECK check;
    check.operations = static_cast<PLATCRYPTO *>(KMemAlloc(sizeof(PLATCRYPTO), "KFile", __LINE__, KMEM_ZERO_FILL));
    if (PlatCryptoLoad(check.operations, &check.library) && check.operations->acquireContext(&check.context) &&
        PlatFileMapRead(archive->handle, &check.view, &check.viewSize)) {
      code = Verify(archive, check);
    }
    Release(check);
  }
  KArchiveLockLeave();
  if (result) *result = code;
  if (code == KARCHIVE_AUTH_VERIFIED) return 1;
  KErrSetCode(ERROR_NOT_AUTHENTICATED);
  return 0;
}
