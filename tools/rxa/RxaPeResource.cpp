// A PE image's resources, read from its bytes (RxaPeResource.h). The parts read, all
// little-endian, each field at an offset from the start of its part:
//
//   DOS header      0 "MZ"; 0x3C the file offset of the PE header
//   PE header       0 "PE\0\0"; 6 the section count; 20 the optional header's size;
//                   24 the optional header: 0 its magic (0x10B PE32, 0x20B PE32+), the data
//                   directories' count at 92 (PE32) or 108 (PE32+) and the directories behind
//                   it, 8 bytes each (address in memory, size); the third is the resources'
//   section table   behind the optional header, 40 bytes a section: 0 the name (8 bytes),
//                   8 the size in memory, 12 the address in memory, 16 the size in the file,
//                   20 the file offset
//   directory       16 bytes: 12 the count of named entries, 14 the count of id entries; the
//                   entries behind, 8 bytes each: a name (high bit set: the offset of a 16-bit
//                   length and that many UTF-16 characters) or an id, then an offset (high bit
//                   set: of a subdirectory; else of a data entry)
//   data entry      16 bytes: 0 the data's address in memory, 4 its size
//
// Offsets inside the tree count from its root; a data entry's address is one in memory, which
// the resource section's header maps onto the file.
#include "tools/rxa/RxaPeResource.h"

#include <stdio.h>
#include <string.h>

#include <set>
#include <string>

#include "platform/PlatError.h"
#include "tools/rxa/RxaSystem.h"

namespace {

constexpr uint32_t kHighBit = 0x80000000u;
constexpr uint64_t kPeHeaderField = 0x3C;
constexpr uint64_t kPeHeaderSize = 24;  // the signature and the file header
constexpr uint64_t kSectionHeaderSize = 40;
constexpr uint64_t kDirectorySize = 16;
constexpr uint64_t kEntrySize = 8;
constexpr uint64_t kDataEntrySize = 16;
constexpr uint32_t kResourceDirectory = 2;  // the index of the resources' data directory

// Whether size bytes at at lie within the first limit bytes. The sums are taken in 64 bits, so
// that no offset read from the file can wrap them (size_t has 32 on Windows).
bool Within(uint64_t at, uint64_t size, uint64_t limit) {
  return at <= limit && size <= limit - at;
}

uint16_t Get16(const uint8_t *at) {
  return (uint16_t)(at[0] | at[1] << 8);
}

uint32_t Get32(const uint8_t *at) {
  return (uint32_t)at[0] | (uint32_t)at[1] << 8 | (uint32_t)at[2] << 16 | (uint32_t)at[3] << 24;
}

std::string Hex(uint64_t value) {
  char text[24];
  snprintf(text, sizeof text, "0x%llX", (unsigned long long)value);
  return text;
}

bool Damaged(RXAERROR *error, const std::string &what) {
  return RxaFail(error, ERROR_INVALID_DATA, "is a damaged PE image: " + what);
}

char AsciiLower(uint32_t c) {
  return (char)(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}

// The resource section as the file holds it, and the tree in it.
struct RESOURCES {
  const uint8_t *section;    // the section's first byte in the file's bytes
  uint32_t address;          // the section's address in memory
  uint64_t size;             // the bytes of the section that the file holds
  uint64_t root;             // the tree's root, as an offset into the section
  std::set<uint32_t> walked; // the directories taken so far, by their offset from the root
};

// The entries of the directory at offset (from the root) into *entries and *count: the
// directory and all its entries must lie in the section, and it must be one not taken before
// (which a loop, or two entries that share a subdirectory, would make it).
bool OpenDirectory(RESOURCES *resources, uint32_t offset, const uint8_t **entries,
                   uint32_t *count, RXAERROR *error) {
  if (!resources->walked.insert(offset).second) {
    return Damaged(error, "the resource directory leads back into itself (to the directory at " +
                              Hex(offset) + ")");
  }
  const uint64_t at = resources->root + offset;
  if (!Within(at, kDirectorySize, resources->size)) {
    return Damaged(error, "the resource directory at " + Hex(offset) +
                              " lies past the end of its section");
  }
  const uint8_t *directory = resources->section + at;
  *count = (uint32_t)Get16(directory + 12) + Get16(directory + 14);
  if (!Within(at + kDirectorySize, *count * kEntrySize, resources->size)) {
    return Damaged(error, "the " + std::to_string(*count) +
                              " entries of the resource directory at " + Hex(offset) +
                              " run past the end of its section");
  }
  *entries = directory + kDirectorySize;
  return true;
}

// Whether the name at offset (from the root) is name, into *same; false with *error when the
// name lies outside the section, whatever its characters.
bool NameIs(const RESOURCES &resources, uint32_t offset, const char *name, bool *same,
            RXAERROR *error) {
  const uint64_t at = resources.root + offset;
  if (!Within(at, 2, resources.size)) {
    return Damaged(error,
                   "the resource name at " + Hex(offset) + " lies past the end of its section");
  }
  const uint32_t length = Get16(resources.section + at);
  if (!Within(at + 2, 2 * (uint64_t)length, resources.size)) {
    return Damaged(error, "the resource name at " + Hex(offset) + " (" + std::to_string(length) +
                              " characters) runs past the end of its section");
  }
  *same = length == strlen(name);
  for (uint32_t i = 0; *same && i < length; ++i) {
    const uint32_t c = Get16(resources.section + at + 2 + 2 * (uint64_t)i);
    *same = c < 0x80 && AsciiLower(c) == AsciiLower((uint8_t)name[i]);
  }
  return true;
}

// The data that the data entry at offset (from the root) gives, appended to *found.
bool TakeData(const RESOURCES &resources, uint32_t offset, std::vector<RXABYTES> *found,
              RXAERROR *error) {
  const uint64_t at = resources.root + offset;
  if (!Within(at, kDataEntrySize, resources.size)) {
    return Damaged(error, "the resource data entry at " + Hex(offset) +
                              " lies past the end of its section");
  }
  const uint32_t address = Get32(resources.section + at);
  const uint32_t size = Get32(resources.section + at + 4);
  if (address < resources.address || !Within(address - resources.address, size, resources.size)) {
    return Damaged(error, "the data of the resource entry at " + Hex(offset) + " (" +
                              std::to_string(size) + " bytes at address " + Hex(address) +
                              ") lies outside the resource section");
  }
  const uint8_t *data = resources.section + (address - resources.address);
  found->emplace_back(data, data + size);
  return true;
}

// The section whose memory holds address, from the section table at table (count entries, all
// in the file); with the bytes of it that the file holds. False with *error when the section's
// bytes lie past the end of the file.
bool SectionOf(const RXABYTES &image, uint64_t table, uint32_t count, uint32_t address,
               RESOURCES *resources, RXAERROR *error) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t *header = image.data() + (size_t)(table + i * kSectionHeaderSize);
    const uint32_t memorySize = Get32(header + 8), start = Get32(header + 12);
    const uint32_t fileSize = Get32(header + 16), fileOffset = Get32(header + 20);
    const uint32_t span = memorySize > fileSize ? memorySize : fileSize;
    if (address < start || address - start >= span) continue;
    // The bytes past the size in memory are the file's alignment padding, not the section's;
    // those past the size in the file are zeros the loader makes, which no file offset reaches.
    const uint32_t held = memorySize != 0 && memorySize < fileSize ? memorySize : fileSize;
    if (!Within(fileOffset, held, image.size())) {
      std::string name;
      for (size_t c = 0; c < 8 && header[c] != '\0'; ++c) name += (char)header[c];
      return Damaged(error, "the section \"" + name + "\" (" + std::to_string(held) + " bytes at " +
                                Hex(fileOffset) + ") lies past the end of the file");
    }
    resources->section = image.data() + fileOffset;
    resources->address = start;
    resources->size = held;
    resources->root = address - start;
    return true;
  }
  return Damaged(error, "the resource directory (address " + Hex(address) + ") lies in no section");
}

bool Walk(const RXABYTES &image, uint32_t type, const char *name, std::vector<RXABYTES> *found,
          RXAERROR *error);

}  // namespace

bool RxaPeIsImage(const RXABYTES &bytes) {
  return bytes.size() >= 2 && bytes[0] == 'M' && bytes[1] == 'Z';
}

bool RxaPeResourceData(const RXABYTES &image, uint32_t type, const char *name,
                       std::vector<RXABYTES> *found, RXAERROR *error) {
  found->clear();
  if (Walk(image, type, name, found, error)) return true;
  found->clear();  // a damaged image gives nothing, not what was found before the damage
  return false;
}

namespace {

bool Walk(const RXABYTES &image, uint32_t type, const char *name, std::vector<RXABYTES> *found,
          RXAERROR *error) {
  if (!Within(kPeHeaderField, 4, image.size())) {
    return Damaged(error, "the DOS header is cut short");
  }
  const uint64_t pe = Get32(image.data() + kPeHeaderField);
  if (!Within(pe, kPeHeaderSize, image.size())) {
    return Damaged(error, "the PE header (at " + Hex(pe) + ") lies past the end of the file");
  }
  if (memcmp(image.data() + pe, "PE\0\0", 4) != 0) {
    return Damaged(error, "no PE signature where the DOS header points (" + Hex(pe) + ")");
  }
  const uint32_t sections = Get16(image.data() + pe + 6);
  const uint32_t optionalSize = Get16(image.data() + pe + 20);
  const uint64_t optional = pe + kPeHeaderSize;
  if (!Within(optional, optionalSize, image.size()) || optionalSize < 2) {
    return Damaged(error, "the optional header lies past the end of the file");
  }
  const uint32_t magic = Get16(image.data() + optional);
  if (magic != 0x10B && magic != 0x20B) {
    return Damaged(error, "the optional header's magic " + Hex(magic) +
                              " is neither PE32's nor PE32+'s");
  }
  const uint64_t countAt = magic == 0x10B ? 92 : 108;
  const uint64_t entryAt = countAt + 4 + kResourceDirectory * 8;
  const uint64_t table = optional + optionalSize;
  if (!Within(table, sections * kSectionHeaderSize, image.size())) {
    return Damaged(error, "the section table lies past the end of the file");
  }
  // An image whose headers end before the resources' data directory has no resources.
  if (optionalSize < entryAt + 8 ||
      Get32(image.data() + optional + countAt) <= kResourceDirectory) {
    return true;
  }
  const uint32_t address = Get32(image.data() + optional + entryAt);
  if (address == 0) return true;

  RESOURCES resources;
  if (!SectionOf(image, table, sections, address, &resources, error)) return false;
  const uint8_t *types = nullptr;
  uint32_t typeCount = 0;
  if (!OpenDirectory(&resources, 0, &types, &typeCount, error)) return false;
  for (uint32_t t = 0; t < typeCount; ++t) {
    const uint8_t *typeEntry = types + t * kEntrySize;
    if ((Get32(typeEntry) & kHighBit) || Get32(typeEntry) != type) continue;
    const uint32_t names = Get32(typeEntry + 4);
    if (!(names & kHighBit)) {
      return Damaged(error, "the entry of type " + std::to_string(type) +
                                " leads to data, not to a directory of names");
    }
    const uint8_t *nameEntries = nullptr;
    uint32_t nameCount = 0;
    if (!OpenDirectory(&resources, names & ~kHighBit, &nameEntries, &nameCount, error)) {
      return false;
    }
    for (uint32_t n = 0; n < nameCount; ++n) {
      const uint8_t *nameEntry = nameEntries + n * kEntrySize;
      if (!(Get32(nameEntry) & kHighBit)) continue;  // an id, not a name
      bool same = false;
      if (!NameIs(resources, Get32(nameEntry) & ~kHighBit, name, &same, error)) return false;
      if (!same) continue;
      const uint32_t languages = Get32(nameEntry + 4);
      if (!(languages & kHighBit)) {
        return Damaged(error, "the entry named " + std::string(name) +
                                  " leads to data, not to a directory of languages");
      }
      const uint8_t *languageEntries = nullptr;
      uint32_t languageCount = 0;
      if (!OpenDirectory(&resources, languages & ~kHighBit, &languageEntries, &languageCount,
                         error)) {
        return false;
      }
      for (uint32_t l = 0; l < languageCount; ++l) {
        const uint32_t data = Get32(languageEntries + l * kEntrySize + 4);
        if (data & kHighBit) {
          return Damaged(error, "a language of " + std::string(name) +
                                    " leads to a directory, below the tree's three levels");
        }
        if (!TakeData(resources, data, found, error)) return false;
      }
    }
  }
  return true;
}

}  // namespace
