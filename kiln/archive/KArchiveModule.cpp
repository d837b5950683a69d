// The archive module's shared state: its lock and lists, the positioned read with the policy for
// failed reads, the base directory, and the module's shutdown.
#include "kiln/archive/KArchiveInternal.h"
#include "kiln/comp/KCompImplode.h"
#include "kiln/err/KErr.h"
#include "kiln/mem/KMem.h"
#include "kiln/util/KStr.h"
#include "platform/PlatError.h"
#include "platform/PlatSync.h"

namespace {

// The lock exists from before the program's entry point until process exit.
struct MODULELOCK {
  PLATLOCK lock;
  MODULELOCK() { PlatLockInit(&lock); }
  ~MODULELOCK() { PlatLockDelete(&lock); }
};
MODULELOCK g_lock;

KListStatic g_archives;
KListStatic g_files;

uint32_t g_ioErrorMode = KFILE_IOERR_FATAL;
KArchiveIoErrorCallback g_ioErrorCallback = nullptr;
KARCHIVEREADFN g_read = nullptr;  // a test's read; null: the platform's
char g_baseDir[PLAT_MAX_PATH];
KCOMPIMPLODEWORK *g_implodeWork = nullptr;

}  // namespace

void KArchiveLockEnter(void) {
  PlatLockEnter(&g_lock.lock);
}

void KArchiveLockLeave(void) {
  PlatLockLeave(&g_lock.lock);
}

KList *KArchiveList(void) {
  return &g_archives;
}

KList *KArchiveFileList(void) {
  return &g_files;
}

void KArchiveSetReadFunction(KARCHIVEREADFN read) {
  g_read = read;
}

int KArchiveSetIoErrorMode(uint32_t mode, KArchiveIoErrorCallback callback) {
  KArchiveLockEnter();
  g_ioErrorMode = mode;
  g_ioErrorCallback = callback;
  KArchiveLockLeave();
  return 1;
}

int KArchiveReadAt(int64_t offset, uint32_t *filePosition, PLATFILE handle, void *buffer,
                   uint32_t count, uint32_t *bytesRead, const char *fileName) {
  uint32_t retry = 0;
  for (;;) {
    *bytesRead = 0;
    uint32_t got = 0;
    int ok = 0;
    if (offset == -1) {
      ok = (g_read ? g_read : PlatFileRead)(handle, buffer, count, &got);
    } else if (!g_read) {
      // A read at an offset never seeks, so the read-ahead worker and a caller may read one
      // handle at once, each at its own offset.
      ok = PlatFileReadAt(handle, (uint64_t)offset, buffer, count, &got);
    } else {
      // A test's read is a plain read at the file pointer, which it may ask where it stands.
      if (!PlatFileSeek(handle, offset, PLAT_SEEK_BEGIN, nullptr)) return 0;
      ok = g_read(handle, buffer, count, &got);
    }
    *bytesRead = got;
    *filePosition = (uint32_t)(offset == -1 ? *filePosition + got : (uint64_t)offset + got);
    // A short read at the end of the file is no error of the platform and is not retried.
    if (ok) return got == count;
    uint32_t code = KErrGetCode();
    switch (g_ioErrorMode) {
      case KFILE_IOERR_FAIL:
        return 0;
      case KFILE_IOERR_CALLBACK:
        if (!g_ioErrorCallback || !g_ioErrorCallback(fileName, code, retry++)) {
          KErrSetCode(code);
          return 0;
        }
        break;
      case KFILE_IOERR_FATAL:
        // Ends the process; it returns only while another report is on the screen.
        KErrShowFatal(code, fileName, -4, nullptr, 0, 1);
        break;
      default:
        break;
    }
  }
}

void KArchiveGetBaseDir(void) {
  KArchiveLockEnter();
  if (!g_baseDir[0]) {
    char path[PLAT_MAX_PATH];
    if (!PlatPathExecutable(path, sizeof path)) path[0] = '\0';
    char *slash = KStrFindLastChar(path, '\\');
    if (slash) slash[1] = '\0';
    else KStrAppendBounded(path, "\\", sizeof path);
    KStrCopyBounded(g_baseDir, path, sizeof g_baseDir);
  }
  KArchiveLockLeave();
}

void KArchiveMakeBasePath(const char *name, char *path, int bare) {
  KArchiveLockEnter();
  if (!g_baseDir[0]) KArchiveGetBaseDir();
  if (bare) {
    const char *slash = KStrFindLastChar(name, '\\');
    if (slash) name = slash + 1;
  }
  char joined[PLAT_MAX_PATH];
  KStrCopyBounded(joined, g_baseDir, sizeof joined);
  KStrAppendBounded(joined, name, sizeof joined);
  KArchiveLockLeave();
  uint32_t length = PlatPathFull(joined, path, PLAT_MAX_PATH);
  if (length == 0 || length >= PLAT_MAX_PATH) KStrCopyBounded(path, joined, PLAT_MAX_PATH);
}

bool KArchiveFileExists(const char *path) {
  uint32_t attributes = PlatFileAttributes(path);
  return attributes != PLAT_ATTR_INVALID && !(attributes & PLAT_ATTR_DIRECTORY);
}

bool KArchiveIsRootedPath(const char *name) {
  if (name[0] == '\\') return true;
  for (const char *c = name; *c; ++c) {
    if ((c[0] == ':' && c[1] == '\\') || (c[0] == '\\' && c[1] == '\\')) return true;
  }
  return false;
}

KCOMPIMPLODEWORK *KArchiveImplodeWork(void) {
  if (KCOMPIMPLODEWORK *own = KArchiveWorkerImplodeWork()) return own;
  if (!g_implodeWork) g_implodeWork = KCompImplodeCreateWork("KFile", __LINE__);
  return g_implodeWork;
}

int KArchiveShutdown(void) {
  // The worker goes first, having finished what is queued: its requests hold the files and
  // archives freed below.
  KArchiveStopWorker();
  KArchiveLockEnter();
  // Requests are left only when no worker ran to take them; their files go with them.
  while (REQUEST *request = static_cast<REQUEST *>(KListFirst(KArchiveRequestList()))) {
    KArchiveFreeRequest(request);
  }
  while (FILEREC *file = static_cast<FILEREC *>(KListFirst(&g_files))) {
    KErrReportHandleLeak("HKFILE");
    KLinkUnlink(&file->link);
    KArchiveDestroyFile(file);
  }
  while (ARCHIVEREC *archive = static_cast<ARCHIVEREC *>(KListFirst(&g_archives))) {
    KErrReportHandleLeak("HKARCHIVE");
    KLinkUnlink(&archive->link);
    KArchiveDestroy(archive);
  }
  KArchiveFreeCipherTable();
  if (g_implodeWork) KCompImplodeFreeWork(g_implodeWork, "KFile", __LINE__);
  g_implodeWork = nullptr;
  KArchiveLockLeave();
  return 1;
}
