// The memory manager.
//
// All dynamic memory of Kiln and the Stager comes from here. Every allocation names its origin,
// a tag and a line: a source file's name and line ("KFile", 1514), a decorated type name and -2
// (".?AUARCHIVEREC@@", or ".D" for character arrays), or a function name and -1 ("delete").
// Each origin has heaps of its own, and an 8-byte header in front of every block records the heap,
// so a free needs no search and a leak can be named by its origin. Running out of memory is never
// reported to the caller: the fatal report ends the process, so KMemAlloc never returns null.
//
// Two registry switches under HKLM\Software\Quenlin Entertainment\Internal are read when the
// manager initialises itself, on the first call of any entry point: "Debug Memory" puts a guard
// word behind every small block; "Protect Memory" gives every block a region of its own whose
// first byte past the data is inaccessible.
#pragma once
#include <stdint.h>

constexpr uint32_t KMEM_ZERO_FILL = 0x00000008;         // new (or gained) bytes are zero
constexpr uint32_t KMEM_NO_MOVE = 0x00000010;           // reallocation: fail rather than move
constexpr uint32_t KMEM_NO_LEAK_REPORT = 0x04000000;    // not counted as a leak at shutdown
constexpr uint32_t KMEM_KEEP_AT_SHUTDOWN = 0x08000000;  // survives KMemShutdown

// Returns size usable bytes for the origin (tag, line), a multiple of 8 for small blocks; undefined
// content unless KMEM_ZERO_FILL. Never returns null: when memory cannot be had (or size is 2 GiB or
// more) the fatal report ends the process with exit code 1. Takes one bucket lock.
void *KMemAlloc(uint32_t size, const char *tag, int32_t line, uint32_t flags);

// Frees a block. Returns 1 when it was freed, 0 when the block check rejected the address:
// KILN_ERROR_FREE_NULL for null, KILN_ERROR_INVALID_BLOCK for an address without a block
// header (a second free usually), KILN_ERROR_BLOCK_NOT_ALLOCATED for a free block. A guarded block
// whose guard word was overwritten is freed and leaves KILN_ERROR_BLOCK_CORRUPTED. tag and line name
// the caller's position; flags are ignored. Takes the lock of the block's bucket.
int KMemFree(void *address, const char *tag, int32_t line, uint32_t flags);

// Resizes a block, in place where its heap allows, else by moving it within its own heap; returns
// the block's address afterwards. With null, or an address the block check rejects (its code
// stays set), it is KMemAlloc(size, tag, line, flags). Returns null only when KMEM_NO_MOVE forbade
// a needed move, leaving the block untouched. Bytes gained are zero with KMEM_ZERO_FILL. Never
// fails for lack of memory (the fatal report ends the process). Takes the block's bucket lock.
void *KMemReAlloc(void *address, uint32_t size, const char *tag, int32_t line, uint32_t flags);

// What the manager has handed out, in bytes asked for (a block's header, guard and the rounding of
// its region are not counted): the bytes in blocks in use now, the most that were in use at once
// since the last KMemResetPeak, and the largest single block asked for since then (a resize
// counts its new size).
struct KMEMSTATS {
  uint64_t inUse;
  uint64_t peak;
  uint32_t largest;
};

// Fills *stats; lock free, so a figure may trail an allocation that another thread makes.
void KMemGetStats(KMEMSTATS *stats);

// Starts a new measurement: the peak becomes what is in use now, the largest block 0.
void KMemResetPeak(void);

// Frees every block still allocated, setting KILN_ERROR_MEMORY_LEAK for each one not allocated
// with KMEM_NO_LEAK_REPORT, and gives every heap back to the system, except heaps holding blocks
// allocated with KMEM_KEEP_AT_SHUTDOWN, which stay valid. Returns 1. The next call of any entry
// point initialises the manager again. Call it last, when no other thread uses the manager.
int KMemShutdown(void);
