// A small Windows program image, as far as the loader reads it for its resources, for the tests
// and seeds of rxa's reading of a Windows stub's key resource (tools/rxa/RxaPeResource.h).
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "tests/support/ToolRun.h"
#include "tools/kkey/Kkey.h"

namespace pe_stub {

inline void Put16(std::string *bytes, size_t at, uint32_t value) {
  (*bytes)[at] = (char)value;
  (*bytes)[at + 1] = (char)(value >> 8);
}

inline void Put32(std::string *bytes, size_t at, uint32_t value) {
  Put16(bytes, at, value & 0xFFFF);
  Put16(bytes, at + 2, value >> 16);
}

// Where the stub's parts lie: the headers, the section .rsrc at file offset 0x200 and address
// 0x1000, and in it the tree, as offsets from the section's start: the types, the names of
// type 256, the languages of "LBPTYCIPBO" (one for each key), their data entries, the name's
// string, and the keys' blobs at 88-byte steps.
constexpr uint32_t kPeHeader = 0x40;
constexpr uint32_t kOptionalHeader = kPeHeader + 24;
constexpr uint32_t kSectionHeader = kOptionalHeader + 0xE0;
constexpr uint32_t kSection = 0x200;
constexpr uint32_t kSectionAddress = 0x1000;
constexpr uint32_t kTypes = 0x00;
constexpr uint32_t kNames = 0x18;
constexpr uint32_t kLanguages = 0x30;
constexpr uint32_t kDataEntries = 0x50;
constexpr uint32_t kName = 0x70;
constexpr uint32_t kBlobs = 0x88;
constexpr uint32_t kBlobStep = 0x58;
constexpr uint32_t kSubdirectory = 0x80000000u;

// A Windows program as far as the loader reads it for its resources: the DOS header, the PE
// header with a PE32 optional header of 16 data directories, and one section, .rsrc, whose
// tree has type 256, name "LBPTYCIPBO" and a language for each key, whose data is its blob.
// Behind the section, where a program's code would hold them, lie the name as a C string and
// decoy's blob: what a search of the bytes would find, and the directory never names.
inline std::string PeStub(const std::vector<KKEYBYTES> &keys, const KKEYBYTES &decoy) {
  const uint32_t size = kBlobs + kBlobStep * (uint32_t)keys.size();
  const uint32_t held = (size + 511) / 512 * 512;
  std::string pe(kSection + held, '\0');
  pe[0] = 'M';
  pe[1] = 'Z';
  Put32(&pe, 0x3C, kPeHeader);
  pe.replace(kPeHeader, 4, std::string("PE\0\0", 4));
  Put16(&pe, kPeHeader + 4, 0x14C);  // i386
  Put16(&pe, kPeHeader + 6, 1);      // one section
  Put16(&pe, kPeHeader + 20, kSectionHeader - kOptionalHeader);
  Put16(&pe, kPeHeader + 22, 0x0102);  // an executable for 32-bit machines
  Put16(&pe, kOptionalHeader, 0x10B);
  Put32(&pe, kOptionalHeader + 92, 16);
  Put32(&pe, kOptionalHeader + 96 + 2 * 8, kSectionAddress);
  Put32(&pe, kOptionalHeader + 96 + 2 * 8 + 4, size);
  pe.replace(kSectionHeader, 5, ".rsrc");
  Put32(&pe, kSectionHeader + 8, size);
  Put32(&pe, kSectionHeader + 12, kSectionAddress);
  Put32(&pe, kSectionHeader + 16, held);
  Put32(&pe, kSectionHeader + 20, kSection);

  const uint32_t r = kSection;
  Put16(&pe, r + kTypes + 14, 1);
  Put32(&pe, r + kTypes + 16, KKEY_RESOURCE_TYPE);
  Put32(&pe, r + kTypes + 20, kSubdirectory | kNames);
  Put16(&pe, r + kNames + 12, 1);
  Put32(&pe, r + kNames + 16, kSubdirectory | kName);
  Put32(&pe, r + kNames + 20, kSubdirectory | kLanguages);
  Put16(&pe, r + kLanguages + 14, (uint32_t)keys.size());
  for (uint32_t i = 0; i < keys.size(); ++i) {
    Put32(&pe, r + kLanguages + 16 + 8 * i, i == 0 ? 0 : 0x0409);
    Put32(&pe, r + kLanguages + 20 + 8 * i, kDataEntries + 16 * i);
    Put32(&pe, r + kDataEntries + 16 * i, kSectionAddress + kBlobs + kBlobStep * i);
    Put32(&pe, r + kDataEntries + 16 * i + 4, (uint32_t)keys[i].size());
    pe.replace(r + kBlobs + kBlobStep * i, keys[i].size(),
               std::string(keys[i].begin(), keys[i].end()));
  }
  const std::string name = KKEY_RESOURCE_NAME;
  Put16(&pe, r + kName, (uint32_t)name.size());
  for (size_t i = 0; i < name.size(); ++i) Put16(&pe, r + kName + 2 + 2 * i, (uint8_t)name[i]);

  // 200 bytes more make the stub's size no multiple of 512, so that the padding shows.
  return pe + Pattern(200, 4) + name + std::string(1, '\0') +
         std::string(decoy.begin(), decoy.end());
}

// image as signing leaves it (what the table holds is no concern of rxa's, so it is a pattern
// here): the certificate table appended at the next multiple of 8, zero bytes in the gap, and
// the security directory (data directory entry 4, a file offset and a size) naming it.
inline std::string Signed(std::string image, uint32_t tableSize = 1488) {
  const uint32_t offset = (uint32_t)(image.size() + 7) / 8 * 8;
  Put32(&image, kOptionalHeader + 96 + 4 * 8, offset);
  Put32(&image, kOptionalHeader + 96 + 4 * 8 + 4, tableSize);
  image.resize(offset, '\0');
  return image + Pattern(tableSize, 7);
}

}  // namespace pe_stub
