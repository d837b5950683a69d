// A module's message texts on Linux: the message-table resource is found through the resource
// lookup and read here, and the text copied, with its escapes expanded unless the caller asks
// otherwise, into the caller's buffer. The flags and the order of the sources are
// PlatMessageFormat.cpp's.
#include "platform/PlatMessage.h"

#include <string.h>

#include "platform/PlatError.h"
#include "platform/PlatMessageInternal.h"
#include "platform/PlatResource.h"

namespace {

constexpr uint32_t kBlockSize = 12;  // low id, high id, offset of the entries
constexpr uint32_t kEntryHeaderSize = 4;  // length, flags

// The table is little-endian, and a resource carries no alignment promise.
uint32_t Read32(const unsigned char *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint16_t Read16(const unsigned char *p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Copies text as it stands. The length test comes first so that a text that does not fit
// leaves nothing of itself behind.
int CopyPlain(const char *text, uint32_t length, char *buffer, uint32_t size, uint32_t *stored) {
  if (length >= size) return PlatMessageFail(ERROR_INSUFFICIENT_BUFFER, buffer, size);
  memcpy(buffer, text, length);
  buffer[length] = 0;
  *stored = length;
  return 1;
}

// Expands the escapes of a message text. Inserts need arguments, and this lookup takes none.
int CopyExpanded(const char *text, uint32_t length, char *buffer, uint32_t size,
                 uint32_t *stored) {
  uint32_t out = 0;
  for (uint32_t i = 0; i < length; ++i) {
    char piece[2] = {text[i], 0};
    uint32_t pieceLength = 1;
    if (text[i] == '%' && i + 1 < length) {
      char c = text[++i];
      if (c >= '1' && c <= '9') return PlatMessageFail(ERROR_INVALID_PARAMETER, buffer, size);
      if (c == '0') break;
      switch (c) {
        case 'n':
          piece[0] = '\r';
          piece[1] = '\n';
          pieceLength = 2;
          break;
        case 'r':
          piece[0] = '\r';
          break;
        case 't':
          piece[0] = '\t';
          break;
        default:  // "%%", "% ", "%.", "%!" and any other character stand for that character
          piece[0] = c;
          break;
      }
    }
    if (size - out <= pieceLength) {
      return PlatMessageFail(ERROR_INSUFFICIENT_BUFFER, buffer, size);
    }
    memcpy(buffer + out, piece, pieceLength);
    out += pieceLength;
  }
  buffer[out] = 0;
  *stored = out;
  return 1;
}

// The module's text for messageId: 1 with the text, 0 with the last error set.
int FindInModule(PLATMODULE module, uint32_t messageId, uint16_t language, const char **text,
                 uint32_t *length) {
  PLATRESOURCE resource = PlatResourceFind(module, PlatResourceId(PLAT_RT_MESSAGETABLE),
                                           PlatResourceId(PLAT_MESSAGE_TABLE_NAME), language);
  if (resource == nullptr) return 0;
  PLATRESOURCEDATA data = PlatResourceLoad(module, resource);
  if (data == nullptr) return 0;
  return PlatMessageTableFind(PlatResourceLock(data), PlatResourceSize(module, resource),
                              messageId, text, length);
}

}  // namespace

int PlatMessageTableFind(const void *table, uint32_t size, uint32_t messageId,
                         const char **text, uint32_t *length) {
  if (text != nullptr) *text = nullptr;
  if (length != nullptr) *length = 0;
  if (table == nullptr || text == nullptr || length == nullptr) {
    PlatSetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const unsigned char *bytes = static_cast<const unsigned char *>(table);
  if (size < 4) {
    PlatSetLastError(ERROR_INVALID_DATA);
    return 0;
  }
  uint32_t blockCount = Read32(bytes);
  if (blockCount > (size - 4) / kBlockSize) {
    PlatSetLastError(ERROR_INVALID_DATA);
    return 0;
  }
  for (uint32_t b = 0; b < blockCount; ++b) {
    const unsigned char *block = bytes + 4 + b * kBlockSize;
    uint32_t low = Read32(block);
    uint32_t high = Read32(block + 4);
    if (low > high) {
      PlatSetLastError(ERROR_INVALID_DATA);
      return 0;
    }
    if (messageId < low || messageId > high) continue;
    // Entries are variable-length, so reaching the wanted one means walking those before it;
    // every step is at least a header long, so a damaged chain ends at the resource's end.
    uint32_t position = Read32(block + 8);
    for (uint32_t index = low;; ++index) {
      if (position > size - kEntryHeaderSize) break;
      uint32_t entryLength = Read16(bytes + position);
      uint32_t flags = Read16(bytes + position + 2);
      if (entryLength < kEntryHeaderSize || entryLength > size - position) break;
      if (index == messageId) {
        // Only ANSI entries (flags 0) are text this lookup can hand out unchanged.
        const char *start = reinterpret_cast<const char *>(bytes + position + kEntryHeaderSize);
        const void *end = memchr(start, 0, entryLength - kEntryHeaderSize);
        if (flags != 0 || end == nullptr) break;
        *text = start;
        *length = static_cast<uint32_t>(static_cast<const char *>(end) - start);
        return 1;
      }
      position += entryLength;
    }
    PlatSetLastError(ERROR_INVALID_DATA);
    return 0;
  }
  PlatSetLastError(ERROR_MR_MID_NOT_FOUND);
  return 0;
}

int PlatMessageFromModule(PLATMODULE module, uint32_t messageId, uint16_t language, bool expand,
                          char *buffer, uint32_t size, uint32_t *length) {
  *length = 0;
  const char *text = nullptr;
  uint32_t textLength = 0;
  if (!FindInModule(module, messageId, language, &text, &textLength)) {
    return PlatMessageFail(PlatGetLastError(), buffer, size);
  }
  return expand ? CopyExpanded(text, textLength, buffer, size, length)
                : CopyPlain(text, textLength, buffer, size, length);
}
