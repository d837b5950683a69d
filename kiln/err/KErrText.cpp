// Texts for error codes, and the error module's lock.
//
// A code's facility decides where its text comes from: the facilities listed in the
// message-source table are served by the message table of the module each entry names, every
// other code by the system's texts. The table and the module lock both come into being on first
// use and go away in KErrShutdown, which returns the module to its state at process start.
#include <stdlib.h>

#include "kiln/err/KErr.h"
#include "kiln/err/KErrInternal.h"
#include "platform/PlatError.h"
#include "platform/PlatMessage.h"
#include "platform/PlatModule.h"
#include "platform/PlatResource.h"
#include "platform/PlatSync.h"

namespace {

// One message source: the facility and the module whose message table serves it.
struct KERRSOURCE {
  KERRSOURCE *next;
  uint16_t facility;
  PLATMODULE module;
};

// Kiln's own facility, then the two foreign ones the program's table also carries; the table
// lists them in this order.
const uint16_t kOwnFacilities[] = {0x510, 0x876, 0x878};

// The lock's creation state: -1 until a caller's increment takes it to 0 and makes that caller
// the one that creates the lock. s_lockReady tells the others when the lock exists.
volatile int32_t s_lockCounter = -1;
volatile int32_t s_lockReady = 0;
PLATLOCK s_lock;

// Guarded by s_lock.
bool s_tableBuilt = false;
KERRSOURCE *s_tableHead = nullptr;
uint32_t s_tableBuilds = 0;
uint32_t s_lockCreations = 0;

KERRALLOCATOR s_allocator = nullptr;

void LockEnsure() {
  if (PlatAtomicLoad(&s_lockReady)) return;
  if (PlatAtomicIncrement(&s_lockCounter) == 0) {
    PlatLockInit(&s_lock);
    ++s_lockCreations;
    PlatAtomicStore(&s_lockReady, 1);
    return;
  }
  PlatAtomicDecrement(&s_lockCounter);
  while (!PlatAtomicLoad(&s_lockReady)) PlatThreadYield();
}

void TableFree() {
  KERRSOURCE *entry = s_tableHead;
  s_tableHead = nullptr;
  while (entry != nullptr) {
    KERRSOURCE *next = entry->next;
    free(entry);
    entry = next;
  }
}

// Entries come from malloc, never from the memory manager: the texts must stay available while
// the memory manager is the one failing, or after it has shut down.
bool TableAppend(uint16_t facility, PLATMODULE module) {
  KERRSOURCE *entry = static_cast<KERRSOURCE *>(
      s_allocator != nullptr ? s_allocator(sizeof(KERRSOURCE)) : malloc(sizeof(KERRSOURCE)));
  if (entry == nullptr) return false;
  entry->next = nullptr;
  entry->facility = facility;
  entry->module = module;
  KERRSOURCE **tail = &s_tableHead;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = entry;
  return true;
}

// A table that could not be built whole is not kept: the next lookup tries again, and this one
// is served by FindSource's fallback.
void TableBuild() {
  s_tableBuilt = true;
  for (uint16_t facility : kOwnFacilities) {
    if (!TableAppend(facility, PlatModuleSelf())) {
      TableFree();
      s_tableBuilt = false;
      return;
    }
  }
  ++s_tableBuilds;
}

// Without a table (no memory for it), the facilities it would list still go to the program's
// own table: their codes have no system text, and the lookup must not lose them.
bool FindSource(uint16_t facility, PLATMODULE *module) {
  *module = nullptr;
  for (const KERRSOURCE *entry = s_tableHead; entry != nullptr; entry = entry->next) {
    if (entry->facility == facility) {
      *module = entry->module;
      return true;
    }
  }
  if (s_tableBuilt) return false;
  for (uint16_t own : kOwnFacilities) {
    if (own == facility) {
      *module = PlatModuleSelf();
      return true;
    }
  }
  return false;
}

}  // namespace

void KErrLockEnter(void) {
  LockEnsure();
  PlatLockEnter(&s_lock);
}

void KErrLockLeave(void) {
  PlatLockLeave(&s_lock);
}

int KErrCodeText(uint32_t code, char *buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) {
    KErrSetCode(ERROR_INVALID_PARAMETER);
    return 0;
  }
  KErrLockEnter();
  if (!s_tableBuilt) TableBuild();
  PLATMODULE module = nullptr;
  bool fromModule = FindSource(static_cast<uint16_t>((code >> 16) & 0xFFF), &module);
  KErrLockLeave();

  buffer[0] = 0;
  uint32_t source = fromModule ? PLAT_FORMAT_MESSAGE_FROM_HMODULE : PLAT_FORMAT_MESSAGE_FROM_SYSTEM;
  uint32_t flags = PLAT_FORMAT_MESSAGE_IGNORE_INSERTS | source;
  return PlatMessageFormat(flags, module, code, PLAT_LANG_DEFAULT, buffer, size) != 0;
}

int KErrShutdown(void) {
  if (PlatAtomicLoad(&s_lockReady)) {
    PlatLockEnter(&s_lock);
    s_tableBuilt = false;
    TableFree();
    PlatLockLeave(&s_lock);
    PlatLockDelete(&s_lock);
    // Not ready before the counter opens again, so that the next creator's store of "ready" is
    // the only one a waiting caller can see.
    PlatAtomicStore(&s_lockReady, 0);
    PlatAtomicStore(&s_lockCounter, -1);
  }
  return 1;
}

void KErrTextGetState(KERRTEXTSTATE *state) {
  *state = KERRTEXTSTATE{};
  KErrLockEnter();
  state->tableBuilds = s_tableBuilds;
  state->lockCreations = s_lockCreations;
  for (const KERRSOURCE *entry = s_tableHead; entry != nullptr; entry = entry->next) {
    if (state->entryCount < sizeof(state->facilities) / sizeof(state->facilities[0])) {
      state->facilities[state->entryCount] = entry->facility;
    }
    ++state->entryCount;
  }
  KErrLockLeave();
}

KERRALLOCATOR KErrTextSetAllocator(KERRALLOCATOR allocator) {
  KERRALLOCATOR previous = s_allocator;
  s_allocator = allocator;
  return previous;
}
