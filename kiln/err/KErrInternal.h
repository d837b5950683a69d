// The error module's own state, for its other source files (the fatal report holds the module
// lock while it shows its box) and for the tests that watch the message-source table being built.
#pragma once
#include <stddef.h>
#include <stdint.h>

// Enters the module lock, creating it first when no thread has yet; recursive, so the fatal
// report may look up texts while it holds it. Every Enter needs its Leave.
void KErrLockEnter(void);
void KErrLockLeave(void);

// What the tests need to see of the module. Counters run from the start of the process, so a
// test compares them before and after.
struct KERRTEXTSTATE {
  uint32_t tableBuilds;    // times the message-source table was built
  uint32_t lockCreations;  // times the module lock was created
  uint32_t entryCount;     // entries in the table now
  uint16_t facilities[8];  // facilities of its first entries, in table order
};

// Fills *state under the module lock (creating the lock when it does not exist yet).
void KErrTextGetState(KERRTEXTSTATE *state);

// Test seam: the allocator of message-source entries (null restores malloc); returns the one in
// use before. Used to show that a failing allocation leaves the texts available.
typedef void *(*KERRALLOCATOR)(size_t size);
KERRALLOCATOR KErrTextSetAllocator(KERRALLOCATOR allocator);
