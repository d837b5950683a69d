// The memory manager's address window over VirtualAlloc.
//
// A 32-bit process has no room for a window of 4 GiB beside its other memory, and needs none: its
// whole address space is the window, from address 0, and a region's offset is its address. Each
// region is a reservation of its own (MEM_RESERVE, PAGE_NOACCESS), which the system places on a
// multiple of its allocation granularity, 64 KiB, as the manager's block headers require; the
// system also keeps the reservations apart, so no map of used slots is needed here. What the
// window keeps is the bookkeeping that PlatVmReadableBefore reads (the region of each slot and the
// bytes committed at its start) and each region's length, by which a release is checked.
//
// The system cannot move pages from one address to another, so released regions keep nothing
// and every commit gets fresh pages, which read as zero.
#include "platform/PlatError.h"
#include "platform/PlatVirtualMemory.h"
#include "platform/win32/PlatWindows.h"

char *g_platVmWindow = nullptr;  // the window starts at address 0
uint32_t g_platVmSlotRegion[PLAT_VM_WINDOW_SIZE / PLAT_VM_GRANULARITY];
uint32_t g_platVmCommitted[PLAT_VM_WINDOW_SIZE / PLAT_VM_GRANULARITY];

namespace {

constexpr uint32_t kSlots = (uint32_t)(PLAT_VM_WINDOW_SIZE / PLAT_VM_GRANULARITY);

// Taken by reservations and releases, so that a release checks and clears a region's bookkeeping
// while no reservation writes any.
SRWLOCK g_windowLock = SRWLOCK_INIT;
uint32_t g_regionSlots[kSlots];  // at a region's first slot: its length in slots
uint32_t g_pageSize = 0;         // both read once from the system; 0 until then
uint32_t g_granularity = 0;

void ReadSystemInfo() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  uint32_t page = 4096;
  while (page < info.dwPageSize) page <<= 1;
  uint32_t granularity = PLAT_VM_GRANULARITY;
  while (granularity < info.dwAllocationGranularity) granularity <<= 1;
  // Two threads may both read them first; they store the same values.
  __atomic_store_n(&g_granularity, granularity, __ATOMIC_RELAXED);
  __atomic_store_n(&g_pageSize, page, __ATOMIC_RELAXED);
}

// The unit of reservations: the system's granularity, and never less than a slot, so that a
// region covers whole slots.
uint32_t Granularity() {
  if (__atomic_load_n(&g_granularity, __ATOMIC_RELAXED) == 0) ReadSystemInfo();
  return __atomic_load_n(&g_granularity, __ATOMIC_RELAXED);
}

void SetRegion(uint32_t first, uint32_t slots, uint32_t value) {
  for (uint32_t slot = first; slot < first + slots; ++slot) {
    __atomic_store_n(&g_platVmSlotRegion[slot], value, __ATOMIC_RELAXED);
  }
}

}  // namespace

bool PlatVmInWindow(const void *) {
  return true;
}

uint32_t PlatVmPageSize(void) {
  if (__atomic_load_n(&g_pageSize, __ATOMIC_RELAXED) == 0) ReadSystemInfo();
  return __atomic_load_n(&g_pageSize, __ATOMIC_RELAXED);
}

int PlatVmReserve(uint64_t size, uint32_t *offset) {
  *offset = 0;
  uint64_t unit = Granularity();
  uint64_t length = size < PLAT_VM_WINDOW_SIZE ? (size + unit - 1) & ~(unit - 1) : 0;
  if (size == 0 || length == 0 || length >= PLAT_VM_WINDOW_SIZE) {
    PlatSetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  AcquireSRWLockExclusive(&g_windowLock);
  void *region = VirtualAlloc(nullptr, (SIZE_T)length, MEM_RESERVE, PAGE_NOACCESS);
  uintptr_t address = (uintptr_t)region;
  // The block headers name a heap by the upper 16 bits of its address: a region elsewhere than on
  // a slot's start (a system with a finer granularity) cannot serve.
  if (region && address % PLAT_VM_GRANULARITY != 0) {
    VirtualFree(region, 0, MEM_RELEASE);
    region = nullptr;
  }
  if (region) {
    uint32_t first = (uint32_t)(address / PLAT_VM_GRANULARITY);
    uint32_t slots = (uint32_t)(length / PLAT_VM_GRANULARITY);
    g_regionSlots[first] = slots;
    __atomic_store_n(&g_platVmCommitted[first], 0u, __ATOMIC_RELAXED);
    SetRegion(first, slots, first);
  }
  ReleaseSRWLockExclusive(&g_windowLock);
  if (!region) {
    PlatSetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  *offset = (uint32_t)address;
  return 1;
}

int PlatVmCommit(uint32_t offset, uint32_t size) {
  if (size == 0) return 1;
  if (!VirtualAlloc(PlatVmAddress(offset), size, MEM_COMMIT, PAGE_READWRITE)) {
    PlatSetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  // Commits of a region only ever extend it, from its start, so one length describes them.
  uint64_t page = PlatVmPageSize();
  uint64_t end = ((uint64_t)offset + size + page - 1) & ~(page - 1);
  uint32_t first =
      __atomic_load_n(&g_platVmSlotRegion[offset / PLAT_VM_GRANULARITY], __ATOMIC_RELAXED);
  uint32_t extent = (uint32_t)(end - (uint64_t)first * PLAT_VM_GRANULARITY);
  if (first != 0 && extent > __atomic_load_n(&g_platVmCommitted[first], __ATOMIC_RELAXED)) {
    __atomic_store_n(&g_platVmCommitted[first], extent, __ATOMIC_RELAXED);
  }
  return 1;
}

int PlatVmRelease(uint32_t offset) {
  uint32_t first = offset / PLAT_VM_GRANULARITY;
  AcquireSRWLockExclusive(&g_windowLock);
  uint32_t slots = (offset % PLAT_VM_GRANULARITY == 0 && first > 0) ? g_regionSlots[first] : 0;
  int freed = 1;
  if (slots != 0) {
    // The bookkeeping goes first: once the range is free, any allocation of the process may take
    // it, and the block check must not read such memory as a region of ours.
    g_regionSlots[first] = 0;
    __atomic_store_n(&g_platVmCommitted[first], 0u, __ATOMIC_RELAXED);
    SetRegion(first, slots, 0);
    freed = VirtualFree(PlatVmAddress(offset), 0, MEM_RELEASE) ? 1 : 0;
  }
  ReleaseSRWLockExclusive(&g_windowLock);
  if (slots == 0 || !freed) {
    PlatSetLastError(ERROR_INVALID_ADDRESS);
    return 0;
  }
  return 1;
}

int PlatVmReleaseKeeping(uint32_t offset) {
  return PlatVmRelease(offset);
}

int PlatVmCommitReusing(uint32_t offset, uint32_t size, uint32_t *reused) {
  *reused = 0;
  return PlatVmCommit(offset, size);
}

int PlatVmCommitMoving(uint32_t offset, uint32_t size, uint32_t, uint32_t *moved) {
  *moved = 0;
  return PlatVmCommit(offset, size);
}

void PlatVmDropKept(void) {}

void *PlatVmMapAside(uint64_t size) {
  void *mapped = size != 0 && size <= (SIZE_T)-1
                     ? VirtualAlloc(nullptr, (SIZE_T)size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE)
                     : nullptr;
  if (!mapped) {
    PlatSetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return mapped;
}

void PlatVmUnmapAside(void *address, uint64_t) {
  if (address) VirtualFree(address, 0, MEM_RELEASE);
}
