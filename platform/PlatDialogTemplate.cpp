// Dialog templates: the binary layout that kmc writes from a dialog source (docs/dialog-template.md)
// read into a PLATDIALOGTEMPLATE, and the conversion of dialog units to pixels. The bytes are
// untrusted: every length is checked against what is left before anything is read. Finding a
// template among the program's resources is each backend's PlatDialogTemplateLoad.cpp (win32/'s
// reads the system's templates).
#include <string.h>

#include "platform/PlatDialog.h"
#include "platform/PlatDialogInternal.h"
#include "platform/PlatError.h"
#include "platform/PlatResource.h"

namespace {

constexpr uint16_t kVersion = 1;
constexpr uint16_t kButtonTypeMask = 0x000F;
constexpr uint32_t kStaticTypeMask = 0x0000001F;

// A cursor over the bytes; every read fails, rather than runs past the end, once they are used
// up.
struct READER {
  const unsigned char *bytes;
  uint32_t size;
  uint32_t at;
};

bool Take(READER *reader, uint32_t count, const unsigned char **start) {
  if (reader->size - reader->at < count) return false;
  *start = reader->bytes + reader->at;
  reader->at += count;
  return true;
}

bool Read16(READER *reader, uint16_t *value) {
  const unsigned char *p;
  if (!Take(reader, 2, &p)) return false;
  *value = static_cast<uint16_t>(p[0] | (p[1] << 8));
  return true;
}

bool ReadSigned16(READER *reader, int16_t *value) {
  uint16_t raw;
  if (!Read16(reader, &raw)) return false;
  *value = static_cast<int16_t>(raw);
  return true;
}

bool Read32(READER *reader, uint32_t *value) {
  uint16_t low, high;
  if (!Read16(reader, &low) || !Read16(reader, &high)) return false;
  *value = static_cast<uint32_t>(low) | (static_cast<uint32_t>(high) << 16);
  return true;
}

// A text is its 16-bit length, its bytes and a NUL. A NUL inside the bytes would make the text
// the caller sees shorter than the one the template holds, so it counts as damage too.
bool ReadText(READER *reader, const char **text) {
  uint16_t length;
  const unsigned char *start;
  if (!Read16(reader, &length) || !Take(reader, static_cast<uint32_t>(length) + 1, &start)) {
    return false;
  }
  if (start[length] != 0 || memchr(start, 0, length) != nullptr) return false;
  *text = reinterpret_cast<const char *>(start);
  return true;
}

bool ReadBox(READER *reader, int16_t *x, int16_t *y, int16_t *cx, int16_t *cy) {
  return ReadSigned16(reader, x) && ReadSigned16(reader, y) && ReadSigned16(reader, cx) &&
         ReadSigned16(reader, cy) && *cx >= 0 && *cy >= 0;
}

// The kinds the manager can show: push buttons, default push buttons, group boxes, edit boxes
// and left-aligned statics.
bool KnownKind(uint16_t controlClass, uint32_t style) {
  switch (controlClass) {
    case PLAT_CLASS_BUTTON: {
      uint32_t type = style & kButtonTypeMask;
      return type == PLAT_BS_PUSHBUTTON || type == PLAT_BS_DEFPUSHBUTTON ||
             type == PLAT_BS_GROUPBOX;
    }
    case PLAT_CLASS_EDIT:
      return true;
    case PLAT_CLASS_STATIC:
      return (style & kStaticTypeMask) == PLAT_SS_LEFT;
    default:
      return false;
  }
}

bool Parse(READER *reader, PLATDIALOGTEMPLATE *dialog) {
  const unsigned char *signature;
  uint16_t version, count;
  if (!Take(reader, 4, &signature) || memcmp(signature, "KDLG", 4) != 0 ||
      !Read16(reader, &version) || version != kVersion || !Read16(reader, &count) ||
      count > PLAT_DIALOG_MAX_ITEMS || !Read32(reader, &dialog->style) ||
      !ReadBox(reader, &dialog->x, &dialog->y, &dialog->cx, &dialog->cy) ||
      !Read16(reader, &dialog->pointSize) || !ReadText(reader, &dialog->font) ||
      !ReadText(reader, &dialog->caption)) {
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    PLATDIALOGITEMTEMPLATE *item = &dialog->items[i];
    if (!Read32(reader, &item->style) || !Read16(reader, &item->controlClass) ||
        !Read16(reader, &item->id) || !ReadBox(reader, &item->x, &item->y, &item->cx, &item->cy) ||
        !ReadText(reader, &item->text) || !KnownKind(item->controlClass, item->style)) {
      return false;
    }
  }
  dialog->itemCount = count;
  // Bytes after the last control mean that the count or a length does not say what the writer
  // meant.
  return reader->at == reader->size;
}

// The nearest integer, halves away from zero, through 64 bits so that no product overflows.
int32_t Scale(int32_t units, int32_t factor, int32_t divisor) {
  int64_t product = static_cast<int64_t>(units) * factor;
  int64_t half = divisor / 2;
  int64_t result = product >= 0 ? (product + half) / divisor : -((-product + half) / divisor);
  if (result > INT32_MAX || result < INT32_MIN) return -1;
  return static_cast<int32_t>(result);
}

}  // namespace

int PlatDialogTemplateParse(const void *bytes, uint32_t size, PLATDIALOGTEMPLATE *dialog) {
  if (dialog != nullptr) memset(dialog, 0, sizeof *dialog);
  if (bytes == nullptr || dialog == nullptr) {
    PlatSetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  READER reader = {static_cast<const unsigned char *>(bytes), size, 0};
  if (!Parse(&reader, dialog)) {
    memset(dialog, 0, sizeof *dialog);
    PlatSetLastError(ERROR_INVALID_DATA);
    return 0;
  }
  return 1;
}

int32_t PlatDialogUnitsToPixelsX(int32_t units, const PLATDIALOGMETRICS *metrics) {
  if (metrics == nullptr) {
    PlatSetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return Scale(units, metrics->charWidth, 4);
}

int32_t PlatDialogUnitsToPixelsY(int32_t units, const PLATDIALOGMETRICS *metrics) {
  if (metrics == nullptr) {
    PlatSetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return Scale(units, metrics->charHeight, 8);
}

int PlatDialogTemplateLoadResource(PLATMODULE module, const char *name,
                                   PLATDIALOGTEMPLATE *dialog) {
  if (dialog != nullptr) memset(dialog, 0, sizeof *dialog);
  if (dialog == nullptr) {
    PlatSetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  PLATRESOURCE resource =
      PlatResourceFind(module, PlatResourceId(PLAT_RT_DIALOG), name, PLAT_LANG_NEUTRAL);
  if (resource == nullptr) return 0;
  PLATRESOURCEDATA data = PlatResourceLoad(module, resource);
  const void *bytes = data != nullptr ? PlatResourceLock(data) : nullptr;
  if (bytes == nullptr) return 0;
  return PlatDialogTemplateParse(bytes, PlatResourceSize(module, resource), dialog);
}
