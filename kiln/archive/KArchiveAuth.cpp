// The signature check: the archive's "(signature)" against the program's built-in key.
//
// The archive is hashed as it lies in its file, in three pieces: up to the signature file, zeros
// for the signature file's bytes, and the rest. The file is read through one read-only view of
// the whole where the address space has room for it; where it has not (a 32-bit process and a
// file of a gigabyte or so), through views of KARCHIVE_AUTH_WINDOW_SIZE at multiples of the
// granularity, one at a time, which feed the digest the same bytes in more calls. The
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
KARCHIVEMAPFN g_mapWhole = nullptr;
uint32_t g_windowSize = 0;

// Everything one check acquires, released in the order the check requires.
struct CHECK {
  PLATCRYPTO *operations = nullptr;
  void *library = nullptr;
  PLATCRYPTCONTEXT context = nullptr;
  PLATFILE file = PLAT_INVALID_FILE;
  uint64_t fileSize = 0;
  bool whole = false;         // the view is the whole file, and stays
  uint32_t windowSize = 0;    // otherwise the size of each view, a multiple of the granularity
  const uint8_t *view = nullptr;
  uint64_t viewOffset = 0;    // where the view starts in the file
  uint64_t viewLength = 0;
  PLATCRYPTKEY key = nullptr;
  PLATCRYPTHASH hash = nullptr;
  const void *blob = nullptr;  // the key to import in place of the built-in one, when set
  uint32_t blobSize = 0;
};

void Release(CHECK &check) {
  if (check.hash) check.operations->destroyHash(check.hash);
  if (check.key) check.operations->destroyKey(check.key);
  if (check.view) PlatFileUnmap(check.view, check.viewLength);
  if (check.context) check.operations->releaseContext(check.context);
  if (check.operations) KMemFree(check.operations, "KFile", __LINE__, 0);
  if (check.library) PlatCryptoUnload(check.library);
}

// Maps the file for the check: whole, or else ready for views of the window size.
bool MapFile(CHECK &check, PLATFILE file) {
  check.file = file;
  const void *view = nullptr;
  uint64_t size = 0;
  if ((g_mapWhole ? g_mapWhole : PlatFileMapRead)(file, &view, &size)) {
    check.whole = true;
    check.view = static_cast<const uint8_t *>(view);
    check.viewLength = check.fileSize = size;
    return true;
  }
  if (!PlatFileSize(file, &check.fileSize) || check.fileSize == 0) return false;
  uint32_t granularity = PlatFileMapGranularity();
  uint32_t size32 = g_windowSize ? g_windowSize : KARCHIVE_AUTH_WINDOW_SIZE;
  check.windowSize = (size32 + granularity - 1) / granularity * granularity;
  return true;
}

// Makes the view hold the byte at position (below the file's size); false when it cannot be
// mapped. A view is kept while the reads stay in it, so the pieces on either side of the
// signature file share the one around it.
bool Reach(CHECK &check, uint64_t position) {
  if (check.view && position >= check.viewOffset && position - check.viewOffset < check.viewLength) return true;
  if (check.whole) return false;
  if (check.view) PlatFileUnmap(check.view, check.viewLength);
  check.view = nullptr;
  uint64_t offset = position - position % check.windowSize;
  uint64_t left = check.fileSize - offset;
  uint32_t length = left < check.windowSize ? (uint32_t)left : check.windowSize;
  const void *view = nullptr;
  if (!PlatFileMapReadAt(check.file, offset, length, &view)) return false;
  check.view = static_cast<const uint8_t *>(view);
  check.viewOffset = offset;
  check.viewLength = length;
  return true;
}

// Hands the file's bytes from from to to (within the file) to the digest, or copies them to
// copy when that is given; false at the first view or hashing step that fails. With the whole
// view that is one call of the hash.
bool Take(CHECK &check, uint64_t from, uint64_t to, uint8_t *copy) {
  while (from < to) {
    if (!Reach(check, from)) return false;
    uint64_t viewEnd = check.viewOffset + check.viewLength;
    uint64_t length = (to < viewEnd ? to : viewEnd) - from;
    const uint8_t *bytes = check.view + (from - check.viewOffset);
    if (copy) {
      memcpy(copy, bytes, (size_t)length);
      copy += length;
    } else if (!check.operations->hashData(check.hash, bytes, (size_t)length)) {
      return false;
    }
    from += length;
  }
  return true;
}

// Imports the check's blob, or else the built-in key; false when no key results.
bool ImportKey(CHECK &check) {
  if (check.blob) return check.operations->importKey(check.context, check.blob, check.blobSize, &check.key) && check.key;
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
  // Bytes outside the file, or a signature before the archive's start, are never read.
  uint64_t start = archive->headerOffset;
  uint64_t end = start + archive->header->archiveSize;
  uint64_t signature = block.dataOffset, signatureEnd = signature + block.fileSize;
  if (signature < start || signatureEnd > check.fileSize || end > check.fileSize) return KARCHIVE_AUTH_BAD;

  uint8_t versionBytes[4];
  if (!Take(check, signature, signature + 4, versionBytes)) return KARCHIVE_AUTH_NO_VERDICT;
  uint32_t version;
  memcpy(&version, versionBytes, 4);
  if (version != 0) return KARCHIVE_AUTH_UNKNOWN_VERSION;
  if (!ImportKey(check)) return KARCHIVE_AUTH_NO_VERDICT;
  if (!check.operations->createHash(check.context, PLAT_CALG_MD5, &check.hash)) return KARCHIVE_AUTH_NO_VERDICT;

  if (!Take(check, start, signature, nullptr)) return KARCHIVE_AUTH_NO_VERDICT;
  void *zeros = KMemAlloc(block.fileSize, "KFile", __LINE__, KMEM_ZERO_FILL);
  int hashed = check.operations->hashData(check.hash, zeros, block.fileSize);
  KMemFree(zeros, "KFile", __LINE__, 0);
  if (!hashed) return KARCHIVE_AUTH_NO_VERDICT;
  if (signatureEnd < end && !Take(check, signatureEnd, end, nullptr)) return KARCHIVE_AUTH_NO_VERDICT;

  // The whole view holds the signature in place; views may cut it, so it is gathered then.
  uint32_t length = block.fileSize - 8;
  const uint8_t *bytes = nullptr;
  uint8_t *gathered = nullptr;
  if (check.whole) {
    bytes = check.view + signature + 8;
  } else {
    gathered = static_cast<uint8_t *>(KMemAlloc(length, "KFile", __LINE__, 0));
    if (!Take(check, signature + 8, signatureEnd, gathered)) {
      KMemFree(gathered, "KFile", __LINE__, 0);
      return KARCHIVE_AUTH_NO_VERDICT;
    }
    bytes = gathered;
  }
  bool matches = check.operations->verifySignature(check.hash, bytes, length, check.key);
  if (gathered) KMemFree(gathered, "KFile", __LINE__, 0);
  return matches ? KARCHIVE_AUTH_VERIFIED : KARCHIVE_AUTH_BAD;
}

// The check of either entry point: against blob when it is set, else the built-in key.
int Authenticate(ARCHIVEREC *archive, const void *blob, uint32_t blobSize, uint32_t *result) {
  if (result) *result = KARCHIVE_AUTH_NO_VERDICT;
  if (!archive) {
    KErrSetCode(ERROR_NOT_AUTHENTICATED);
    return 0;
  }
  KArchiveLockEnter();
  // An unsigned archive is told apart before anything is loaded or mapped.
  uint32_t code = KARCHIVE_AUTH_UNSIGNED;
  uint32_t reason = ERROR_NOT_AUTHENTICATED;
  if (KArchiveLookup(archive, kSignatureName)) {
    code = KARCHIVE_AUTH_NO_VERDICT;
    KErrSetCode(ERROR_SUCCESS);
    CHECK check;
    check.blob = blob;
    check.blobSize = blob ? blobSize : 0;
    check.operations = static_cast<PLATCRYPTO *>(KMemAlloc(sizeof(PLATCRYPTO), "KFile", __LINE__, KMEM_ZERO_FILL));
    if (PlatCryptoLoad(check.operations, &check.library) && check.operations->acquireContext(&check.context) &&
        MapFile(check, archive->handle)) {
      code = Verify(archive, check);
    }
    // A process out of descriptors never reached the check: that, not the signature, is why.
    if (code == KARCHIVE_AUTH_NO_VERDICT && KErrGetCode() == ERROR_TOO_MANY_OPEN_FILES) {
      reason = ERROR_TOO_MANY_OPEN_FILES;
    }
    Release(check);
  }
  KArchiveLockLeave();
  if (result) *result = code;
  if (code == KARCHIVE_AUTH_VERIFIED) return 1;
  KErrSetCode(reason);
  return 0;
}

}  // namespace

void KArchiveAuthSetKeyBlob(const void *blob, uint32_t size) {
  g_testBlob = blob;
  g_testBlobSize = blob ? size : 0;
}

void KArchiveAuthSetMapSeam(KARCHIVEMAPFN map, uint32_t windowSize) {
  g_mapWhole = map;
  g_windowSize = windowSize;
}

int KArchiveAuthenticate(ARCHIVEREC *archive, uint32_t *result) {
  return Authenticate(archive, g_testBlob, g_testBlobSize, result);
}

int KArchiveAuthenticateWithKey(ARCHIVEREC *archive, const void *blob, uint32_t size,
                                uint32_t *result) {
  // A null blob must not fall back on the built-in key: this check is against the given one.
  static const uint8_t kNoKey = 0;
  return Authenticate(archive, blob ? blob : &kNoKey, blob ? size : 0, result);
}
