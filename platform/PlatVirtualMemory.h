// The memory manager's address window.
//
// Every region of the memory manager lies in one window of 4 GiB of address space. A region is
// named by its offset in the window, a 32-bit number, which stands in for its address wherever
// the manager stores an address in 32 bits or fewer (block headers hold the upper 16 bits of
// their heap's offset). Regions start at multiples of PLAT_VM_GRANULARITY. Reserving marks a
// range of the window as used and keeps it inaccessible; committing makes pages of it readable
// and writable; releasing makes the whole region inaccessible again and gives its memory back to
// the system. All functions may be called from any thread; reserving and releasing take the
// window's lock.
//
// Where pointers have 64 bits (Linux) the window is one reservation of 4 GiB, made inaccessible
// at first use, and an offset is the distance from its start; a process whose address space is
// limited below that gets the largest window it may map (halving down to 64 MiB), whose offsets
// are the first ones of the 4 GiB. Where pointers have 32 bits
// (Windows) the window is the whole address space, starting at address 0: each region is a
// reservation of its own by the system, and an offset is the region's address itself. Either
// way offset 0 is never a region (the posix window never hands out its first slot; Windows never
// maps the first 64 KiB), so 0 can mean "none".
#pragma once
#include <stddef.h>
#include <stdint.h>

constexpr uint32_t PLAT_VM_GRANULARITY = 0x10000;
constexpr uint64_t PLAT_VM_WINDOW_SIZE = 0x100000000ull;

// True where the window is the whole address space and an offset is an address: a build whose
// pointers have 32 bits. Decided by the compiler, so that each build keeps only its own arm of
// the functions below.
constexpr bool PLAT_VM_IDENTITY = sizeof(void *) == 4;

// The start of the window, valid once a reservation has succeeded (null before); always null
// where PLAT_VM_IDENTITY holds.
extern char *g_platVmWindow;

// The address of a window offset, and the window offset of an address in the window.
inline void *PlatVmAddress(uint32_t offset) {
  if (PLAT_VM_IDENTITY) return reinterpret_cast<void *>((uintptr_t)offset);
  return g_platVmWindow + offset;
}
inline uint32_t PlatVmOffset(const void *address) {
  if (PLAT_VM_IDENTITY) return (uint32_t)(uintptr_t)address;
  return (uint32_t)((const char *)address - g_platVmWindow);
}

// True when address lies in the window (any address where PLAT_VM_IDENTITY holds).
bool PlatVmInWindow(const void *address);

// The window's bookkeeping that PlatVmReadableBefore reads, per 64 KiB slot: at every slot of a
// region the region's first slot (0 for none), and at a region's first slot the bytes committed
// from its start. Changed only by the functions below. Where the window is the whole address
// space, memory that is not the manager's (the C runtime's heap, stacks, mapped files) has no
// region here, so it is never reported readable.
extern uint32_t g_platVmSlotRegion[PLAT_VM_WINDOW_SIZE / PLAT_VM_GRANULARITY];
extern uint32_t g_platVmCommitted[PLAT_VM_WINDOW_SIZE / PLAT_VM_GRANULARITY];

// True when the count bytes in front of address lie in the committed part of one live region, so
// that reading them cannot fault. Takes no lock: a region released at the same moment by another
// thread may still be reported readable. Inline, since every free and reallocation asks.
inline bool PlatVmReadableBefore(const void *address, uint32_t count) {
  uint32_t end;
  if (PLAT_VM_IDENTITY) {
    end = (uint32_t)(uintptr_t)address;
  } else {
    const char *base = __atomic_load_n(&g_platVmWindow, __ATOMIC_ACQUIRE);
    const char *at = static_cast<const char *>(address);
    if (!base || at < base || at >= base + PLAT_VM_WINDOW_SIZE) return false;
    end = (uint32_t)(at - base);
  }
  if (end < count) return false;
  uint32_t start = end - count;
  uint32_t first =
      __atomic_load_n(&g_platVmSlotRegion[start / PLAT_VM_GRANULARITY], __ATOMIC_RELAXED);
  if (first == 0) return false;
  uint32_t regionStart = first * PLAT_VM_GRANULARITY;
  return end - regionStart <= __atomic_load_n(&g_platVmCommitted[first], __ATOMIC_RELAXED);
}

// The system's page size, rounded up to a power of two.
uint32_t PlatVmPageSize(void);

// Reserves size bytes (rounded up to PLAT_VM_GRANULARITY) of the window and gives the region's
// offset in *offset. Fails with ERROR_NOT_ENOUGH_MEMORY when size is 0, when the window has no
// free range that large, or when the window itself cannot be reserved.
int PlatVmReserve(uint64_t size, uint32_t *offset);

// Makes the pages that hold [offset, offset + size) readable and writable; they read as zero the
// first time. Fails with ERROR_NOT_ENOUGH_MEMORY when the system refuses.
int PlatVmCommit(uint32_t offset, uint32_t size);

// Releases the whole region reserved at offset: its pages become inaccessible and their memory
// goes back to the system. Fails with ERROR_INVALID_ADDRESS when no region starts at offset.
int PlatVmRelease(uint32_t offset);

// Pages change places only where the system can move them between addresses (mremap on Linux).
// Windows cannot, so there the four functions below are the plain operations: PlatVmReleaseKeeping
// is PlatVmRelease and keeps nothing, PlatVmCommitReusing and PlatVmCommitMoving are PlatVmCommit
// with *reused and *moved 0 (every page fresh, reading as zero), and PlatVmDropKept does nothing.

// PlatVmRelease, except that the region's committed pages are kept aside, outside the window,
// for a later PlatVmCommitReusing, while the few places of the cache last; older kept pages go
// back to the system first. The window's bookkeeping is exactly that of PlatVmRelease, so later
// reservations land where they would have. Takes the window's lock.
int PlatVmReleaseKeeping(uint32_t offset);

// PlatVmCommit of [offset, offset + size) at the start of a region that has nothing committed
// yet, from the front with pages kept by PlatVmReleaseKeeping (as many runs as it takes, the
// unused end of the last one staying kept) and fresh pages for what they do not cover. *reused
// is the number of bytes from offset that may hold this process's old data (0 when every page is
// fresh and reads as zero). Takes the window's lock.
int PlatVmCommitReusing(uint32_t offset, uint32_t size, uint32_t *reused);

// PlatVmCommit of [offset, offset + size) at the start of a region that has nothing committed
// yet, the first bytes by moving the committed pages of the live region at from there: the bytes
// keep their offsets from the region's start, the rest of the range is fresh. *moved is the number
// of bytes moved, 0 when the pages could not be moved (the region at from is then unchanged and
// the whole range fresh); moved pages leave the region at from with nothing committed. Takes the
// window's lock.
int PlatVmCommitMoving(uint32_t offset, uint32_t size, uint32_t from, uint32_t *moved);

// Gives every page kept by PlatVmReleaseKeeping back to the system. Takes the window's lock.
void PlatVmDropKept(void);

// Maps size bytes of zeroed memory that is no region, for bookkeeping: on Linux outside the
// window (inside, it would move every later region), on Windows wherever the system puts it.
// Returns null with ERROR_NOT_ENOUGH_MEMORY; the pages are given back with
// PlatVmUnmapAside(address, size). Takes no lock.
void *PlatVmMapAside(uint64_t size);
void PlatVmUnmapAside(void *address, uint64_t size);
