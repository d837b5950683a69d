// Icons: the image layout that kmc writes from an icon source (docs/dialog-template.md) read
// into an icon whose pictures point into the resource's bytes, and the pictures handed out.
// Icons are kept for the life of the process, one for each resource's bytes, so that loading the
// same icon twice gives the same handle and a window never holds a freed one. Finding the
// resource is each backend's PlatIconLoad.cpp (win32/'s reads the system's icons).
#include <stdlib.h>
#include <string.h>

#include "platform/PlatDialogInternal.h"
#include "platform/PlatError.h"
#include "platform/PlatResource.h"

namespace {

constexpr uint16_t kVersion = 1;
constexpr uint32_t kMaxSide = 256;
constexpr uint32_t kHeaderSize = 8;
constexpr uint32_t kImageHeaderSize = 4;

PLATICONREC *s_icons = nullptr;

uint32_t Get16(const unsigned char *p) {
  return static_cast<uint32_t>(p[0] | (p[1] << 8));
}

bool ParseIcon(const unsigned char *bytes, uint32_t size, PLATICONREC *icon) {
  if (size < kHeaderSize || memcmp(bytes, "KICO", 4) != 0 || Get16(bytes + 4) != kVersion) {
    return false;
  }
  uint32_t count = Get16(bytes + 6);
  if (count == 0 || count > PLAT_ICON_MAX_IMAGES) return false;
  uint32_t at = kHeaderSize;
  for (uint32_t i = 0; i < count; ++i) {
    if (size - at < kImageHeaderSize) return false;
    uint32_t width = Get16(bytes + at), height = Get16(bytes + at + 2);
    at += kImageHeaderSize;
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return false;
    uint32_t pixels = width * height * 4;  // at most 256 KiB: no overflow
    if (size - at < pixels) return false;
    icon->images[i] = {width, height, bytes + at};
    at += pixels;
  }
  icon->imageCount = count;
  return at == size;
}

}  // namespace

PLATICON PlatIconFromImage(const void *bytes, uint32_t size) {
  // The header is read again even for an icon loaded before: a table installed for a test may
  // put other bytes where an earlier one had its own, and the pictures must describe the bytes
  // that are there now.
  PLATICONREC parsed;
  memset(&parsed, 0, sizeof parsed);
  if (!ParseIcon(static_cast<const unsigned char *>(bytes), size, &parsed)) {
    PlatSetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  for (PLATICONREC *icon = s_icons; icon != nullptr; icon = icon->next) {
    if (icon->source == bytes && icon->sourceSize == size) {
      icon->imageCount = parsed.imageCount;
      memcpy(icon->images, parsed.images, sizeof icon->images);
      return icon;
    }
  }
  PLATICONREC *icon = static_cast<PLATICONREC *>(malloc(sizeof *icon));
  if (icon == nullptr) {
    PlatSetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  *icon = parsed;
  icon->source = bytes;
  icon->sourceSize = size;
  icon->next = s_icons;
  s_icons = icon;
  return icon;
}

int PlatIconGetImage(PLATICON icon, uint32_t index, PLATICONIMAGE *image) {
  if (image != nullptr) memset(image, 0, sizeof *image);
  if (icon == nullptr || image == nullptr) {
    PlatSetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (index >= icon->imageCount) {
    PlatSetLastError(ERROR_NO_MORE_ITEMS);
    return 0;
  }
  *image = icon->images[index];
  return 1;
}

PLATICON PlatIconLoadImageResource(PLATMODULE module, const char *name) {
  PLATRESOURCE resource =
      PlatResourceFind(module, PlatResourceId(PLAT_RT_ICON), name, PLAT_LANG_NEUTRAL);
  if (resource == nullptr) return nullptr;
  PLATRESOURCEDATA data = PlatResourceLoad(module, resource);
  const void *bytes = data != nullptr ? PlatResourceLock(data) : nullptr;
  if (bytes == nullptr) return nullptr;
  return PlatIconFromImage(bytes, PlatResourceSize(module, resource));
}
