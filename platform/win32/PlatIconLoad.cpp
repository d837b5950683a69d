// Icons found among a module's resources on Windows. A module's own icon is the system's: an
// icon group (type 14) of the icon's name that lists its pictures, each an icon image (type 3)
// of an id of its own, which LoadIconA turns into the handle that a window's class takes. The
// icon keeps that handle, and its pictures read into RGBA copies for PlatIconGetImage, so that a
// caller sees the same pictures on both systems. A table set for a test stands in for the
// program's module with icons in the manager's layout, as on Linux (PlatIcon.cpp).
//
// The group and its images are untrusted: each is checked against its resource's size before
// it is read. Only 32-bit pictures are read (the ones kmc writes): an older depth or a
// compressed picture is refused as ERROR_INVALID_DATA.
//
// Layouts (little-endian): the group is reserved (2, 0), type (2, 1 for icons), count (2), then
// 14 bytes a picture: width, height (1 each, 0 for 256), colour count (1), reserved (1), planes
// (2), bits (2), size (4), the id of its image (2). An image is a 40-byte bitmap header (its
// size, width, twice the height, planes 1, bits 32, compression 0, ...), the pixels bottom row
// first as blue, green, red, alpha, then a 1-bit mask that 32-bit pictures do not need.
//
// Icons are kept for the life of the process, one for each group, as PlatIcon.cpp keeps its own.
#include <stdlib.h>
#include <string.h>

#include "platform/PlatDialog.h"
#include "platform/PlatError.h"
#include "platform/PlatResource.h"
#include "platform/PlatResourceInternal.h"

#include "platform/win32/PlatDialogBoxInternal.h"

namespace {

constexpr uint32_t kGroupHeaderSize = 6;
constexpr uint32_t kGroupEntrySize = 14;
constexpr uint32_t kBitmapHeaderSize = 40;
constexpr uint32_t kMaxSide = 256;

PLATICONREC *s_systemIcons = nullptr;

uint32_t Get16(const unsigned char *p) {
  return static_cast<uint32_t>(p[0] | (p[1] << 8));
}

uint32_t Get32(const unsigned char *p) {
  return Get16(p) | (Get16(p + 2) << 16);
}

// A resource's bytes as the system finds them.
struct SPAN {
  const unsigned char *bytes;
  uint32_t size;
};

bool FindSystemResource(HMODULE module, LPCSTR name, WORD type, SPAN *span) {
  HRSRC found = FindResourceA(module, name, MAKEINTRESOURCEA(type));
  HGLOBAL loaded = found != nullptr ? LoadResource(module, found) : nullptr;
  const void *bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (bytes == nullptr) return false;
  span->bytes = static_cast<const unsigned char *>(bytes);
  span->size = SizeofResource(module, found);
  return true;
}

// One 32-bit picture, turned top row first and into red, green, blue, alpha: 0, or the code of
// the failure. width and height are the group's words for it, which the image must agree with.
uint32_t ReadPicture(const SPAN &image, uint32_t width, uint32_t height, unsigned char **rgba) {
  if (image.size < kBitmapHeaderSize) return ERROR_INVALID_DATA;
  const unsigned char *header = image.bytes;
  uint32_t headerSize = Get32(header);
  if (headerSize < kBitmapHeaderSize || headerSize > image.size || Get32(header + 4) != width ||
      Get32(header + 8) != 2 * height || Get16(header + 12) != 1 || Get16(header + 14) != 32 ||
      Get32(header + 16) != 0) {
    return ERROR_INVALID_DATA;
  }
  uint32_t rowBytes = width * 4;  // at most 1 KiB: nothing here can overflow
  if (image.size - headerSize < rowBytes * height) return ERROR_INVALID_DATA;
  unsigned char *pixels = static_cast<unsigned char *>(malloc(rowBytes * height));
  if (pixels == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  for (uint32_t row = 0; row < height; ++row) {
    const unsigned char *from = image.bytes + headerSize + (height - 1 - row) * rowBytes;
    unsigned char *to = pixels + row * rowBytes;
    for (uint32_t x = 0; x < width; ++x, from += 4, to += 4) {
      to[0] = from[2];
      to[1] = from[1];
      to[2] = from[0];
      to[3] = from[3];
    }
  }
  *rgba = pixels;
  return 0;
}

void FreePictures(PLATICONREC *icon) {
  for (uint32_t i = 0; i < icon->imageCount; ++i) {
    free(const_cast<unsigned char *>(icon->images[i].rgba));
  }
  icon->imageCount = 0;
}

// The pictures of group into icon: 0, or the code of the failure (a picture that the group
// names and the module lacks is damage too).
uint32_t ReadGroup(HMODULE module, const SPAN &group, PLATICONREC *icon) {
  if (group.size < kGroupHeaderSize || Get16(group.bytes) != 0 || Get16(group.bytes + 2) != 1) {
    return ERROR_INVALID_DATA;
  }
  uint32_t count = Get16(group.bytes + 4);
  if (count == 0 || count > PLAT_ICON_MAX_IMAGES ||
      group.size - kGroupHeaderSize < count * kGroupEntrySize) {
    return ERROR_INVALID_DATA;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const unsigned char *entry = group.bytes + kGroupHeaderSize + i * kGroupEntrySize;
    uint32_t width = entry[0] != 0 ? entry[0] : kMaxSide;
    uint32_t height = entry[1] != 0 ? entry[1] : kMaxSide;
    SPAN image;
    unsigned char *rgba = nullptr;
    uint32_t failure = ERROR_INVALID_DATA;
    if (FindSystemResource(module, MAKEINTRESOURCEA(Get16(entry + 12)), PLAT_RT_ICON, &image)) {
      failure = ReadPicture(image, width, height, &rgba);
    }
    if (failure != 0) {
      FreePictures(icon);
      return failure;
    }
    icon->images[icon->imageCount++] = {width, height, rgba};
  }
  return 0;
}

}  // namespace

PLATICON PlatIconLoad(PLATMODULE module, const char *name) {
  if (PlatResourceTableStandsIn(module)) return PlatIconLoadImageResource(module, name);
  PLATRESOURCEKEY key;
  if (!PlatResourceParseKey(name, &key)) {
    PlatSetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HMODULE system = PlatSystemModule(module);
  if (system == nullptr) return nullptr;
  LPCSTR systemName = key.id != 0 ? MAKEINTRESOURCEA(key.id) : key.name;
  SPAN group;
  if (!FindSystemResource(system, systemName, PLAT_RT_GROUP_ICON, &group)) return nullptr;
  for (PLATICONREC *icon = s_systemIcons; icon != nullptr; icon = icon->next) {
    if (icon->source == group.bytes) return icon;
  }

  // The pictures are read first, so that the system is only ever handed a group that is whole.
  PLATICONREC *icon = static_cast<PLATICONREC *>(calloc(1, sizeof *icon));
  if (icon == nullptr) {
    PlatSetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  uint32_t failure = ReadGroup(system, group, icon);
  if (failure != 0) {
    free(icon);
    PlatSetLastError(failure);
    return nullptr;
  }
  HICON handle = LoadIconA(system, systemName);
  if (handle == nullptr) {
    FreePictures(icon);
    free(icon);
    return nullptr;
  }
  icon->source = group.bytes;
  icon->sourceSize = group.size;
  icon->system = handle;
  icon->next = s_systemIcons;
  s_systemIcons = icon;
  return icon;
}

PLATICON PlatIconFromSystem(HICON handle) {
  for (const PLATICONREC *icon = s_systemIcons; icon != nullptr; icon = icon->next) {
    if (icon->system == handle) return icon;
  }
  return nullptr;
}
