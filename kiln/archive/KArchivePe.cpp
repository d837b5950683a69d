// The certificate table of a signed Windows program (KArchivePe.h). The fields read, all
// little-endian, each at an offset from the start of its part:
//
//   DOS header       0 "MZ"; 0x3C e_lfanew, the file offset of the PE header
//   PE header        0 "PE\0\0"; 20 the optional header's size; 24 the optional header
//   optional header  0 its magic: 0x10B (PE32) or 0x20B (PE32+); the count of data directories
//                    at 92 (PE32) or 108 (PE32+), the directories behind it, 8 bytes each;
//                    the fifth (entry 4) is the certificate table's FILE OFFSET and size (not
//                    an address in memory: the loader never maps the table)
#include "kiln/archive/KArchivePe.h"

#include <string.h>

namespace {

constexpr uint32_t kDosHeaderSize = 64;
constexpr uint32_t kLfanewField = 0x3C;
constexpr uint32_t kFileHeaderSize = 24;  // the signature and the file header
constexpr uint32_t kSecurityEntry = 4;
// The most that is read at e_lfanew: up to entry 4 of a PE32+ header, the longer form.
constexpr uint32_t kPeSpan = kFileHeaderSize + 108 + 4 + (kSecurityEntry + 1) * 8;

uint32_t Get16(const uint8_t *at) {
  return (uint32_t)at[0] | (uint32_t)at[1] << 8;
}

uint32_t Get32(const uint8_t *at) {
  return Get16(at) | Get16(at + 2) << 16;
}

}  // namespace

int KArchivePeCertificateTable(KARCHIVEPEREADFN read, void *context, uint32_t *offset,
                               uint32_t *size) {
  *offset = 0;
  *size = 0;
  uint8_t dos[kDosHeaderSize];
  uint32_t got = 0;
  if (!read(context, 0, dos, sizeof dos, &got)) return 0;
  if (got < sizeof dos || dos[0] != 'M' || dos[1] != 'Z') return 1;
  const uint64_t pe = Get32(dos + kLfanewField);
  uint8_t header[kPeSpan];
  if (!read(context, pe, header, sizeof header, &got)) return 0;
  if (got < kFileHeaderSize + 2 || memcmp(header, "PE\0\0", 4) != 0) return 1;
  const uint32_t optionalSize = Get16(header + 20);
  const uint8_t *optional = header + kFileHeaderSize;
  const uint32_t magic = Get16(optional);
  if (magic != 0x10B && magic != 0x20B) return 1;
  const uint32_t countAt = magic == 0x10B ? 92 : 108;
  const uint32_t entryAt = countAt + 4 + kSecurityEntry * 8;
  // The entry must lie in the optional header the file header declares, and in what was read.
  if (optionalSize < entryAt + 8 || got < kFileHeaderSize + entryAt + 8) return 1;
  if (Get32(optional + countAt) <= kSecurityEntry) return 1;
  *offset = Get32(optional + entryAt);
  *size = Get32(optional + entryAt + 4);
  return 1;
}

int KArchivePeTableFollows(uint64_t archiveEnd, uint64_t fileSize, uint32_t offset,
                           uint32_t size) {
  const uint64_t start = (archiveEnd + 7) & ~(uint64_t)7;
  return size > 0 && offset == start && (uint64_t)offset + size == fileSize;
}
