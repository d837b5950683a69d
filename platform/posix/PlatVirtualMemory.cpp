// The memory manager's address window over mmap.
//
// The window is one PROT_NONE, MAP_NORESERVE mapping of 4 GiB, aligned to 64 KiB by trimming a
// slightly larger mapping. Where the process may not map that much (a limit on its address
// space), the window is the largest of 2 GiB, 1 GiB, ... down to 64 MiB that can be mapped:
// offsets stay 32-bit, only fewer of them are handed out. Which 64 KiB slots are in use is kept
// in a bitmap, and the length of each region in slots at its first slot. Slot 0 is never handed
// out, so that offset 0 can mean "none" wherever the manager stores an offset.
//
// Pages change places with mremap: the pages of released large regions wait in a small cache
// outside the window for the next regions, whatever their sizes, so that loading file after file
// does not fault in fresh pages.
// A move out of the window uses MREMAP_DONTUNMAP, which leaves the source mapped (empty): a hole
// in the window could be taken by any other mapping of the process before it was filled again.
#include <errno.h>
#include <pthread.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/PlatError.h"
#include "platform/PlatVirtualMemory.h"
#include "platform/PlatSanitizer.h"

char *g_platVmWindow = nullptr;
uint32_t g_platVmSlotRegion[PLAT_VM_WINDOW_SIZE / PLAT_VM_GRANULARITY];
uint32_t g_platVmCommitted[PLAT_VM_WINDOW_SIZE / PLAT_VM_GRANULARITY];

namespace {

constexpr uint32_t kSlots = (uint32_t)(PLAT_VM_WINDOW_SIZE / PLAT_VM_GRANULARITY);

pthread_mutex_t g_windowLock = PTHREAD_MUTEX_INITIALIZER;
uint64_t g_used[kSlots / 64];
uint32_t g_regionSlots[kSlots];  // at a region's first slot: its length in slots
uint32_t g_searchStart = 1;      // where the next search begins (next fit)
uint32_t g_pageSize = 0;
uint32_t g_windowSlots = 0;      // slots of the window as mapped (kSlots unless the system refused)
constexpr uint64_t kSmallestWindow = (uint64_t)64 << 20;

#ifndef MREMAP_DONTUNMAP
#define MREMAP_DONTUNMAP 4
#endif

// Kept pages, oldest first. Sixteen runs of at most 128 MiB in all: enough for a few files loaded in
// turn, little enough to leave the memory to others when the manager is idle.
struct KEPTRUN {
  char *address;
  size_t length;
};
constexpr int kKeptRuns = 16;
constexpr size_t kKeptLimit = (size_t)128 << 20;
KEPTRUN g_kept[kKeptRuns];
int g_keptCount = 0;
size_t g_keptBytes = 0;

// Where the pages of a large region came from in more than one piece (kept runs, fresh pages,
// another region's pages), the ends of all but its last piece, at the region's first slot: each
// piece is a mapping of its own, and a mapping moves only whole or from within one, so the pages
// are kept piece by piece. A region made of more pieces than these is not kept.
constexpr int kPieceEnds = 8;
uint32_t g_pieceEnds[kSlots][kPieceEnds];
uint8_t g_pieceCount[kSlots];

void AddPieceEnd(uint32_t first, uint32_t end) {
  if (g_pieceCount[first] == 0xFF) return;
  if (g_pieceCount[first] == kPieceEnds) {
    g_pieceCount[first] = 0xFF;  // too many: the region's pages go back to the system
    return;
  }
  g_pieceEnds[first][g_pieceCount[first]++] = end;
}

void DropKeptRun(int index) {
  munmap(g_kept[index].address, g_kept[index].length);
  g_keptBytes -= g_kept[index].length;
  memmove(&g_kept[index], &g_kept[index + 1], sizeof(KEPTRUN) * (size_t)(g_keptCount - index - 1));
  --g_keptCount;
}

// Moves the committed pages of the region at first out of the window into the cache. The lock is
// held.
void KeepRun(char *address, size_t length) {
  // The kernel reads a fifth argument whenever MREMAP_DONTUNMAP is given (as a hint here): it
  // must be passed, or whatever the register holds is taken for it.
  void *kept = mremap(address, length, length, MREMAP_MAYMOVE | MREMAP_DONTUNMAP, nullptr);
  if (kept == MAP_FAILED) return;
  while (g_keptCount == kKeptRuns || (g_keptCount > 0 && g_keptBytes + length > kKeptLimit)) {
    DropKeptRun(0);
  }
  g_kept[g_keptCount++] = {static_cast<char *>(kept), length};
  g_keptBytes += length;
}

void KeepPages(uint32_t first) {
  size_t length = g_platVmCommitted[first];
  if (length == 0 || length > kKeptLimit || g_pieceCount[first] == 0xFF) return;
  char *region = static_cast<char *>(PlatVmAddress(first * PLAT_VM_GRANULARITY));
  size_t start = 0;
  for (int i = 0; i <= g_pieceCount[first]; ++i) {
    size_t end = i < g_pieceCount[first] ? g_pieceEnds[first][i] : length;
    if (end > start && end <= length) KeepRun(region + start, end - start);
    if (end > start) start = end;
  }
}

bool SlotUsed(uint32_t slot) {
  return (g_used[slot / 64] >> (slot % 64)) & 1;
}

void MarkSlots(uint32_t first, uint32_t count, bool used) {
  for (uint32_t slot = first; slot < first + count; ++slot) {
    uint64_t bit = 1ull << (slot % 64);
    if (used) g_used[slot / 64] |= bit;
    else g_used[slot / 64] &= ~bit;
  }
}

bool MapWindow() {
  if (g_platVmWindow) return true;
  void *mapped = MAP_FAILED;
  uint64_t size = PLAT_VM_WINDOW_SIZE;
  size_t length = 0;
  for (; size >= kSmallestWindow; size /= 2) {
    length = (size_t)size + PLAT_VM_GRANULARITY;
    mapped = mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapped != MAP_FAILED) break;
  }
  if (mapped == MAP_FAILED) return false;
  uintptr_t start = (uintptr_t)mapped;
  uintptr_t aligned = (start + PLAT_VM_GRANULARITY - 1) & ~(uintptr_t)(PLAT_VM_GRANULARITY - 1);
  if (aligned > start) munmap(mapped, aligned - start);
  uintptr_t end = start + length, windowEnd = aligned + size;
  if (end > windowEnd) munmap((void *)windowEnd, end - windowEnd);
  MarkSlots(0, 1, true);
  PlatSanitizerRootRegion((void *)aligned, size);
  g_windowSlots = (uint32_t)(size / PLAT_VM_GRANULARITY);
  __atomic_store_n(&g_platVmWindow, (char *)aligned, __ATOMIC_RELEASE);
  return true;
}

// A run of count free slots, searched from hint to the end and then from slot 1; 0 when none.
uint32_t FindFree(uint32_t count, uint32_t hint) {
  for (int pass = 0; pass < 2; ++pass) {
    uint32_t slot = pass == 0 ? hint : 1;
    uint32_t limit = pass == 0 ? g_windowSlots : hint;
    uint32_t run = 0;
    while (slot < limit) {
      if (run == 0 && slot % 64 == 0 && g_used[slot / 64] == ~0ull) {
        slot += 64;  // a full word of used slots
        continue;
      }
      run = SlotUsed(slot) ? 0 : run + 1;
      ++slot;
      if (run == count) return slot - count;
    }
  }
  return 0;
}

}  // namespace

bool PlatVmInWindow(const void *address) {
  const char *base = __atomic_load_n(&g_platVmWindow, __ATOMIC_ACQUIRE);
  return base && (const char *)address >= base &&
         (const char *)address < base + (uint64_t)g_windowSlots * PLAT_VM_GRANULARITY;
}

uint32_t PlatVmPageSize(void) {
  if (g_pageSize == 0) {
    long size = sysconf(_SC_PAGESIZE);
    uint32_t page = 4096;
    while (size > 0 && page < (uint32_t)size) page <<= 1;
    g_pageSize = page;
  }
  return g_pageSize;
}

int PlatVmReserve(uint64_t size, uint32_t *offset) {
  *offset = 0;
  uint64_t slots = (size + PLAT_VM_GRANULARITY - 1) / PLAT_VM_GRANULARITY;
  if (size == 0 || slots >= kSlots) {
    PlatSetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  pthread_mutex_lock(&g_windowLock);
  uint32_t first = MapWindow() ? FindFree((uint32_t)slots, g_searchStart) : 0;
  if (first != 0) {
    MarkSlots(first, (uint32_t)slots, true);
    g_regionSlots[first] = (uint32_t)slots;
    g_platVmCommitted[first] = 0;
    g_pieceCount[first] = 0;
    for (uint32_t slot = first; slot < first + (uint32_t)slots; ++slot) {
      __atomic_store_n(&g_platVmSlotRegion[slot], first, __ATOMIC_RELAXED);
    }
    g_searchStart = first + (uint32_t)slots < g_windowSlots ? first + (uint32_t)slots : 1;
  }
  pthread_mutex_unlock(&g_windowLock);
  if (first == 0) {
    PlatSetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  *offset = first * PLAT_VM_GRANULARITY;
  return 1;
}

int PlatVmCommit(uint32_t offset, uint32_t size) {
  if (size == 0) return 1;
  uintptr_t page = PlatVmPageSize();
  uintptr_t start = (uintptr_t)PlatVmAddress(offset) & ~(page - 1);
  uintptr_t end = ((uintptr_t)PlatVmAddress(offset) + size + page - 1) & ~(page - 1);
  if (mprotect((void *)start, end - start, PROT_READ | PROT_WRITE) != 0) {
    PlatSetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  // Commits of a region only ever extend it, from its start, so one length describes them.
  uint32_t first =
      __atomic_load_n(&g_platVmSlotRegion[offset / PLAT_VM_GRANULARITY], __ATOMIC_RELAXED);
  uint32_t extent = (uint32_t)(end - (uintptr_t)g_platVmWindow) - first * PLAT_VM_GRANULARITY;
  if (first != 0 && extent > __atomic_load_n(&g_platVmCommitted[first], __ATOMIC_RELAXED)) {
    __atomic_store_n(&g_platVmCommitted[first], extent, __ATOMIC_RELAXED);
  }
  return 1;
}

namespace {

int Release(uint32_t offset, bool keep) {
  uint32_t first = offset / PLAT_VM_GRANULARITY;
  pthread_mutex_lock(&g_windowLock);
  uint32_t slots = (offset % PLAT_VM_GRANULARITY == 0 && first > 0 && first < kSlots)
                       ? g_regionSlots[first] : 0;
  if (slots != 0) {
    if (keep) KeepPages(first);
    // Mapping fresh inaccessible pages over the region drops its memory in one call.
    mmap(PlatVmAddress(offset), (size_t)slots * PLAT_VM_GRANULARITY, PROT_NONE,
         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
    g_regionSlots[first] = 0;
    __atomic_store_n(&g_platVmCommitted[first], 0, __ATOMIC_RELAXED);
    for (uint32_t slot = first; slot < first + slots; ++slot) {
      __atomic_store_n(&g_platVmSlotRegion[slot], 0, __ATOMIC_RELAXED);
    }
    MarkSlots(first, slots, false);
  }
  pthread_mutex_unlock(&g_windowLock);
  if (slots == 0) {
    PlatSetLastError(ERROR_INVALID_ADDRESS);
    return 0;
  }
  return 1;
}

}  // namespace

int PlatVmRelease(uint32_t offset) {
  return Release(offset, false);
}

int PlatVmReleaseKeeping(uint32_t offset) {
  return Release(offset, true);
}

int PlatVmCommitReusing(uint32_t offset, uint32_t size, uint32_t *reused) {
  *reused = 0;
  if (size == 0) return 1;
  size_t page = PlatVmPageSize();
  size_t length = ((size_t)size + page - 1) & ~(page - 1);
  uint32_t first = offset / PLAT_VM_GRANULARITY;
  char *at = static_cast<char *>(PlatVmAddress(offset));
  size_t filled = 0;
  pthread_mutex_lock(&g_windowLock);
  // The range is filled from the front with kept runs: the shortest run that covers what is left,
  // or else the longest one, and again until nothing is left or nothing is kept. What a run has
  // beyond the need stays kept (the front of a mapping moves on its own); what no run covers gets
  // fresh pages. Each move is one call where fresh pages would fault once a page.
  // A region is kept piece by piece later, so it takes no more pieces than that can follow; the
  // last place is left for the fresh pages.
  while (filled < length && g_keptCount > 0 && (first == 0 || g_pieceCount[first] < kPieceEnds)) {
    size_t need = length - filled;
    int pick = -1;
    for (int i = 0; i < g_keptCount; ++i) {
      size_t runLength = g_kept[i].length;
      if (pick < 0) {
        pick = i;
        continue;
      }
      size_t best = g_kept[pick].length;
      bool covers = runLength >= need, bestCovers = best >= need;
      if (covers ? (!bestCovers || runLength < best) : (!bestCovers && runLength > best)) pick = i;
    }
    KEPTRUN &run = g_kept[pick];
    size_t take = run.length < need ? run.length : need;
    if (mremap(run.address, take, take, MREMAP_MAYMOVE | MREMAP_FIXED, at + filled) == MAP_FAILED) {
      break;
    }
    filled += take;
    if (first != 0) AddPieceEnd(first, (uint32_t)filled);
    g_keptBytes -= take;
    if (take < run.length) {
      run.address += take;
      run.length -= take;
    } else {
      memmove(&g_kept[pick], &g_kept[pick + 1], sizeof(KEPTRUN) * (size_t)(g_keptCount - pick - 1));
      --g_keptCount;
    }
  }
  if (filled != 0 && first != 0 && filled > g_platVmCommitted[first]) {
    __atomic_store_n(&g_platVmCommitted[first], (uint32_t)filled, __ATOMIC_RELAXED);
  }
  pthread_mutex_unlock(&g_windowLock);
  *reused = filled < size ? (uint32_t)filled : size;
  if (filled >= length) return 1;
  return PlatVmCommit(offset + (uint32_t)filled, size - (uint32_t)filled);
}

int PlatVmCommitMoving(uint32_t offset, uint32_t size, uint32_t from, uint32_t *moved) {
  *moved = 0;
  size_t page = PlatVmPageSize();
  size_t length = ((size_t)size + page - 1) & ~(page - 1);
  uint32_t first = offset / PLAT_VM_GRANULARITY, source = from / PLAT_VM_GRANULARITY;
  pthread_mutex_lock(&g_windowLock);
  size_t sourceLength = g_platVmCommitted[source];
  // The source stays mapped (empty) until its release maps it inaccessible: no other mapping of the
  // process can slip into the window between the two.
  bool movable = from % PLAT_VM_GRANULARITY == 0 && source != 0 && g_regionSlots[source] != 0 &&
                 first != 0 && g_platVmCommitted[first] == 0 && sourceLength != 0 &&
                 sourceLength <= length;
  if (movable && mremap(PlatVmAddress(from), sourceLength, sourceLength,
                        MREMAP_MAYMOVE | MREMAP_FIXED | MREMAP_DONTUNMAP,
                        PlatVmAddress(offset)) != MAP_FAILED) {
    __atomic_store_n(&g_platVmCommitted[source], 0u, __ATOMIC_RELAXED);
    __atomic_store_n(&g_platVmCommitted[first], (uint32_t)sourceLength, __ATOMIC_RELAXED);
    g_pieceCount[first] = 0;
    if (g_pieceCount[source] == 0xFF) g_pieceCount[first] = 0xFF;
    for (int i = 0; i < g_pieceCount[source] && g_pieceCount[source] != 0xFF; ++i) {
      AddPieceEnd(first, g_pieceEnds[source][i]);
    }
    AddPieceEnd(first, (uint32_t)sourceLength);
    g_pieceCount[source] = 0;
    *moved = (uint32_t)sourceLength;
  }
  pthread_mutex_unlock(&g_windowLock);
  if (*moved >= size) return 1;
  return PlatVmCommit(offset + *moved, size - *moved);
}

void PlatVmDropKept(void) {
  pthread_mutex_lock(&g_windowLock);
  while (g_keptCount > 0) DropKeptRun(g_keptCount - 1);
  pthread_mutex_unlock(&g_windowLock);
}

void *PlatVmMapAside(uint64_t size) {
  void *mapped = mmap(nullptr, (size_t)size, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapped == MAP_FAILED) {
    PlatSetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return mapped;
}

void PlatVmUnmapAside(void *address, uint64_t size) {
  if (address) munmap(address, (size_t)size);
}
