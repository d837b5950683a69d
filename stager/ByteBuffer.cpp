// The growable byte array under the run log and the launch queue. Its storage is one block of
// the memory manager, grown by whole steps so that a text appended a character at a time is
// seldom reallocated, and grown in place whenever the block's heap has room behind it.
#include "stager/ByteBuffer.h"

#include <string.h>

#include "kiln/err/KErr.h"
#include "kiln/mem/KMem.h"
#include "platform/PlatError.h"

namespace {

// The memory manager's origin for an array of characters: its decorated type name and -2.
const char kStorageTag[] = ".D";
constexpr int32_t kStorageLine = -2;

// From this size on a buffer grows in fixed steps: doubling a large buffer would waste up to
// half of it, and steps of this size keep reallocations rare enough for text.
constexpr uint32_t kLargeStep = 256;

}  // namespace

uint32_t Append(ByteBuffer *buffer, uint32_t n, const void *bytes) {
  if (!buffer || (!bytes && n)) {
    KErrSetCode(ERROR_INVALID_PARAMETER);
    return buffer ? buffer->count : 0;
  }
  EnsureRoom(buffer, n);
  uint32_t offset = buffer->count;
  if (n) memcpy(buffer->data + offset, bytes, n);
  buffer->count = offset + n;
  return offset;
}

void EnsureRoom(ByteBuffer *buffer, uint32_t extra) {
  if (!buffer) {
    KErrSetCode(ERROR_INVALID_PARAMETER);
    return;
  }
  // Reckoned in 64 bits so that a need past 4 GiB is not wrapped into a small one; the memory
  // manager's fatal report then ends the process, as it does for any request it cannot meet.
  uint64_t need = (uint64_t)buffer->count + extra;
  if (need <= buffer->capacity) return;
  uint32_t step = buffer->granularity;
  if (step == 0) step = PickGranularity(buffer, need > UINT32_MAX ? UINT32_MAX : (uint32_t)need);
  uint64_t rounded = (need + step - 1) / step * step;
  Resize(buffer, rounded > UINT32_MAX ? UINT32_MAX : (uint32_t)rounded);
}

uint32_t PickGranularity(ByteBuffer *buffer, uint32_t size) {
  if (size >= kLargeStep) {
    // Stored, so that the buffer keeps this step even when a later need would pick less.
    if (buffer) buffer->granularity = kLargeStep;
    return kLargeStep;
  }
  uint32_t step = 1;
  while (step * 2 <= size) step *= 2;
  return step;
}

void Resize(ByteBuffer *buffer, uint32_t newCapacity) {
  if (!buffer) {
    KErrSetCode(ERROR_INVALID_PARAMETER);
    return;
  }
  if (newCapacity == 0) {
    // No storage at all rather than an empty block: a buffer without capacity has no data.
    uint32_t granularity = buffer->granularity;
    Clear(buffer);
    buffer->granularity = granularity;
    return;
  }
  // Shrinking below the bytes in use keeps as many of them as fit.
  if (buffer->count > newCapacity) buffer->count = newCapacity;
  buffer->capacity = newCapacity;
  void *grown = KMemReAlloc(buffer->data, newCapacity, kStorageTag, kStorageLine, KMEM_NO_MOVE);
  if (!grown) {
    // The heap has no room behind the block: move it by hand, copying only the bytes in use,
    // which the memory manager's own move would not know about.
    unsigned char *moved =
        static_cast<unsigned char *>(KMemAlloc(newCapacity, kStorageTag, kStorageLine, 0));
    if (buffer->count) memcpy(moved, buffer->data, buffer->count);
    KMemFree(buffer->data, kStorageTag, kStorageLine, 0);
    grown = moved;
  }
  buffer->data = static_cast<unsigned char *>(grown);
}

void Clear(ByteBuffer *buffer) {
  if (!buffer) {
    KErrSetCode(ERROR_INVALID_PARAMETER);
    return;
  }
  Release(buffer);
  buffer->capacity = 0;
  buffer->count = 0;
  buffer->data = nullptr;
}

void Release(ByteBuffer *buffer) {
  if (!buffer || !buffer->data) return;
  KMemFree(buffer->data, kStorageTag, kStorageLine, 0);
  // Cleared so that a second release (an exit handler after an explicit one) frees nothing.
  buffer->data = nullptr;
  buffer->capacity = 0;
  buffer->count = 0;
}
