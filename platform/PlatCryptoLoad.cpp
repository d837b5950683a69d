// Loading the cryptography library, the same on both systems: each load opens the library for
// itself and resolves the whole list of functions, and the table the operations call through is
// written only by a load made while no other is outstanding, so that handles made under one load
// never see their functions change under them. Each backend gives the open, the resolve and the
// close over its system's library (PlatCryptoInternal.h).
#include "platform/PlatCrypto.h"

#include <stdlib.h>
#include <string.h>

#include "platform/PlatCryptoInternal.h"
#include "platform/PlatError.h"
#include "platform/PlatSync.h"

namespace {

// What PlatCryptoLoad hands out: one reference of its own to the library.
struct LOADEDLIBRARY {
  uint32_t magic;
  void *library;
};

// Guards the table, the outstanding count and the seam's name; the operations read the table
// without it, which is safe because it is written only while no load is outstanding. It exists
// from before the program's entry point and is never deleted, so a load on a thread that
// outlives the exit of main still finds it.
struct LOADERLOCK {
  PLATLOCK lock;
  LOADERLOCK() { PlatLockInit(&lock); }
};
LOADERLOCK g_lock;
uint32_t g_outstanding = 0;     // loads not yet unloaded
volatile int32_t g_usable = 0;  // g_outstanding > 0, for the operations to read without the lock
volatile int32_t g_loadCount = 0;

// The seam's name, or empty for the system's; a name that does not fit is kept as unusable
// rather than cut, since a cut name could open a different library.
constexpr size_t kNameSize = 256;
char g_name[kNameSize];
bool g_nameUnusable = false;

int Fail(uint32_t code) {
  PlatSetLastError(code);
  return 0;
}

// Gives up a load that failed with the lock held, keeping the reason: closing a library on
// Windows may change the last error.
int GiveUp(LOADEDLIBRARY *loaded, void *library) {
  const uint32_t code = PlatGetLastError();
  if (library) PlatCryptoLibraryClose(library);
  PlatLockLeave(&g_lock.lock);
  free(loaded);
  return Fail(code);
}

}  // namespace

bool PlatCryptoLoaded(void) { return PlatAtomicLoad(&g_usable) != 0; }

int PlatCryptoLoad(PLATCRYPTO *operations, void **library) {
  if (operations) memset(operations, 0, sizeof *operations);
  if (library) *library = nullptr;
  if (!operations || !library) return Fail(ERROR_INVALID_PARAMETER);
  LOADEDLIBRARY *loaded = static_cast<LOADEDLIBRARY *>(malloc(sizeof(LOADEDLIBRARY)));
  if (!loaded) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  PlatLockEnter(&g_lock.lock);
  // An empty name never reaches the system, whose answer to it is not a library we named (the
  // program itself, for dlopen).
  if (g_nameUnusable) {
    PlatSetLastError(ERROR_MOD_NOT_FOUND);
    return GiveUp(loaded, nullptr);
  }
  void *opened = PlatCryptoLibraryOpen(g_name[0] ? g_name : nullptr);
  if (!opened) return GiveUp(loaded, nullptr);
  // Every load resolves the whole list, so a library that lacks a function never loads, even
  // while the table still holds an earlier load's functions.
  if (!PlatCryptoLibraryResolve(opened, g_outstanding == 0, operations)) {
    return GiveUp(loaded, opened);
  }
  if (g_outstanding == 0) PlatAtomicStore(&g_usable, 1);
  ++g_outstanding;
  PlatLockLeave(&g_lock.lock);
  PlatAtomicIncrement(&g_loadCount);

  loaded->magic = PLAT_CRYPTO_LIBRARY_MARK;
  loaded->library = opened;
  *library = loaded;
  return 1;
}

void PlatCryptoUnload(void *library) {
  LOADEDLIBRARY *loaded = static_cast<LOADEDLIBRARY *>(library);
  if (!loaded || loaded->magic != PLAT_CRYPTO_LIBRARY_MARK) return;
  loaded->magic = PLAT_CRYPTO_DEAD_MARK;
  PlatLockEnter(&g_lock.lock);
  if (--g_outstanding == 0) PlatAtomicStore(&g_usable, 0);
  PlatCryptoLibraryClose(loaded->library);
  PlatLockLeave(&g_lock.lock);
  free(loaded);
}

uint32_t PlatCryptoLoadCount(void) { return (uint32_t)PlatAtomicLoad(&g_loadCount); }

void PlatCryptoSetLibraryName(const char *name) {
  PlatLockEnter(&g_lock.lock);
  size_t length = name ? strlen(name) : 0;
  g_nameUnusable = name && (length == 0 || length >= kNameSize);
  if (g_nameUnusable || !name) {
    g_name[0] = 0;
  } else {
    memcpy(g_name, name, length + 1);
  }
  PlatLockLeave(&g_lock.lock);
}
