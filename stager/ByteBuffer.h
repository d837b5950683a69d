// ByteBuffer: the growable byte array that holds the run log and the launch queue.
//
// A buffer whose four fields are zero is valid and empty. Its storage comes from the memory
// manager (tag ".D", line -2, no zero fill) and grows by a step: the buffer's granularity, or,
// while that is 0, a step the growth rule picks (powers of two while small, then 256). A resize
// first asks the memory manager to grow the block in place, so appending a little at a time
// seldom moves the text. The content is raw bytes; nothing adds a terminator. No locks: the
// stager's buffers belong to its main thread.
#pragma once
#include <stdint.h>

struct ByteBuffer {
  uint32_t capacity;     // bytes allocated in data
  uint32_t count;        // bytes in use, from the start of data
  unsigned char *data;   // the storage, or null while capacity is 0
  uint32_t granularity;  // growth step in bytes; 0 lets PickGranularity choose
};

// Makes room for n more bytes, copies them to the end and returns the offset at which they
// were placed (the old count). Running out of memory ends the process through the fatal report.
// A null buffer, or null bytes with n nonzero, appends nothing: ERROR_INVALID_PARAMETER, and the
// result is the count as it stands (0 without a buffer).
uint32_t Append(ByteBuffer *buffer, uint32_t n, const void *bytes);

// Grows the storage so that count + extra bytes fit: the need rounded up to a multiple of the
// step (see PickGranularity).
void EnsureRoom(ByteBuffer *buffer, uint32_t extra);

// The growth step for a buffer whose granularity is 0: for sizes of 256 and more, 256, which it
// also stores as the buffer's granularity; below that, the largest power of two not above size
// (1 for size 0), stored nowhere.
uint32_t PickGranularity(ByteBuffer *buffer, uint32_t size);

// Sets capacity and adapts the storage, keeping the first count bytes: in place when the memory
// manager can, else by a new block, a copy and a free. A capacity below count cuts count to it;
// a capacity of 0 frees the storage like Clear.
void Resize(ByteBuffer *buffer, uint32_t newCapacity);

// Frees the storage and sets capacity, count and data to zero; granularity keeps its value.
void Clear(ByteBuffer *buffer);

// Frees the storage if there is any: what a static buffer's exit handler does.
void Release(ByteBuffer *buffer);
