// The system's dialog template, the layout that DialogBoxParamA reads and that kmc writes for the
// Windows build (tools/kmc/KmcRcScript.cpp), rewritten in the manager's layout
// (docs/dialog-template.md), so that one parser, PlatDialogTemplateParse, hands out the
// templates of both builds and applies the same rules to them. The bytes are untrusted: every
// field is read through a cursor that fails at the end, and a text is counted up to its
// terminator before it is used.
//
// The system's layout (little-endian; offsets from the first byte):
//
//   style (4), extended style (4), control count (2), x, y, width, height (2 each);
//   menu, window class: each 0x0000 (none), or 0xFFFF and a 16-bit ordinal, or a UTF-16 text
//   with its terminator; the caption (UTF-16 text); with DS_SETFONT the point size (2) and the
//   font's name (UTF-16 text).
//   Each control, on a 4-byte boundary: style (4), extended style (4), x, y, width, height
//   (2 each), id (2); its class: 0xFFFF and the class atom, or the class's name as a text; its
//   text: 0xFFFF and a resource ordinal, or a text; then the size of its creation data (2) and
//   that many bytes.
//
// Refused as ERROR_INVALID_DATA, besides damage (a field or a text that runs past the end, more
// than 64 controls, anything after the last control but the zeros that pad it to a 4-byte
// boundary): what the manager cannot show, which is an extended template (DLGTEMPLATEEX), a
// menu, a window class of the template's own, a control class named other than Button, Edit or
// Static, and a control whose text is a resource ordinal (a picture). The parser then refuses
// the kinds of control it does not know, as it does for the Linux build's templates.
#include <stdlib.h>
#include <string.h>

#include "platform/PlatDialog.h"
#include "platform/PlatError.h"

#include "platform/win32/PlatDialogBoxInternal.h"

namespace {

// No template comes near this; it keeps the size of the converted copy in 32 bits.
constexpr uint32_t kMaxSize = 16u << 20;
constexpr uint16_t kOrdinal = 0xFFFF;
// An extended template opens with its version (1) and 0xFFFF where a plain one has its style.
constexpr uint32_t kExtendedOpening = 0xFFFF0001;
constexpr uint16_t kVersion = 1;  // of the manager's layout
constexpr uint16_t kMaxTextLength = 0xFFFF;

struct READER {
  const unsigned char *bytes;
  uint32_t size;
  uint32_t at;
};

bool Read16(READER *reader, uint16_t *value) {
  if (reader->size - reader->at < 2) return false;
  const unsigned char *p = reader->bytes + reader->at;
  *value = static_cast<uint16_t>(p[0] | (p[1] << 8));
  reader->at += 2;
  return true;
}

bool Read32(READER *reader, uint32_t *value) {
  uint16_t low, high;
  if (!Read16(reader, &low) || !Read16(reader, &high)) return false;
  *value = static_cast<uint32_t>(low) | (static_cast<uint32_t>(high) << 16);
  return true;
}

// A UTF-16 text: where its units start and how many there are before the terminator.
struct TEXT {
  uint32_t start;
  uint32_t units;
};

bool ReadText(READER *reader, TEXT *text) {
  text->start = reader->at;
  text->units = 0;
  for (;;) {
    uint16_t unit;
    if (!Read16(reader, &unit)) return false;
    if (unit == 0) return true;
    ++text->units;
  }
}

// A field that is none, an ordinal or a text.
enum FIELDKIND { FIELD_NONE, FIELD_ORDINAL, FIELD_TEXT };

struct FIELD {
  FIELDKIND kind;
  uint16_t ordinal;
  TEXT text;
};

bool ReadField(READER *reader, FIELD *field) {
  uint32_t start = reader->at;
  uint16_t first;
  if (!Read16(reader, &first)) return false;
  if (first == 0) {
    field->kind = FIELD_NONE;
    return true;
  }
  if (first == kOrdinal) {
    field->kind = FIELD_ORDINAL;
    return Read16(reader, &field->ordinal);
  }
  field->kind = FIELD_TEXT;
  reader->at = start;
  return ReadText(reader, &field->text);
}

uint16_t UnitAt(const READER *reader, const TEXT &text, uint32_t index) {
  const unsigned char *p = reader->bytes + text.start + 2 * index;
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Whether text is name, ASCII letters compared without regard to case.
bool TextIs(const READER *reader, const TEXT &text, const char *name) {
  uint32_t length = static_cast<uint32_t>(strlen(name));
  if (text.units != length) return false;
  for (uint32_t i = 0; i < length; ++i) {
    uint16_t unit = UnitAt(reader, text, i);
    if (unit >= 'A' && unit <= 'Z') unit = static_cast<uint16_t>(unit - 'A' + 'a');
    char wanted = name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] - 'A' + 'a')
                                                   : name[i];
    if (unit != static_cast<unsigned char>(wanted)) return false;
  }
  return true;
}

// The class atom of a control's class field.
bool ClassAtom(const READER *reader, const FIELD &field, uint16_t *atom) {
  if (field.kind == FIELD_ORDINAL) {
    *atom = field.ordinal;
    return true;
  }
  if (field.kind != FIELD_TEXT) return false;
  if (TextIs(reader, field.text, "button")) *atom = PLAT_CLASS_BUTTON;
  else if (TextIs(reader, field.text, "edit")) *atom = PLAT_CLASS_EDIT;
  else if (TextIs(reader, field.text, "static")) *atom = PLAT_CLASS_STATIC;
  else return false;
  return true;
}

// The converted copy, in a buffer sized from the input (see PlatDialogTemplateFromSystem); a
// write that would not fit fails instead of running past it.
struct WRITER {
  unsigned char *bytes;
  uint32_t capacity;
  uint32_t at;
};

bool Put(WRITER *writer, const void *bytes, uint32_t count) {
  if (writer->capacity - writer->at < count) return false;
  memcpy(writer->bytes + writer->at, bytes, count);
  writer->at += count;
  return true;
}

bool Put16(WRITER *writer, uint32_t value) {
  const unsigned char bytes[2] = {static_cast<unsigned char>(value & 0xFF),
                                  static_cast<unsigned char>((value >> 8) & 0xFF)};
  return Put(writer, bytes, 2);
}

bool Put32(WRITER *writer, uint32_t value) {
  return Put16(writer, value & 0xFFFF) && Put16(writer, value >> 16);
}

// A text in the manager's layout (its 16-bit length, its bytes, a NUL) from UTF-16 units, in
// UTF-8 like every text of the program. ASCII passes as it is; an unpaired surrogate becomes
// U+FFFD.
bool PutText(WRITER *writer, const READER *reader, const TEXT &text) {
  uint32_t lengthAt = writer->at;
  if (!Put16(writer, 0)) return false;
  uint32_t start = writer->at;
  for (uint32_t i = 0; i < text.units; ++i) {
    uint16_t unit = UnitAt(reader, text, i);
    if (unit < 0x80) {
      unsigned char c = static_cast<unsigned char>(unit);
      if (!Put(writer, &c, 1)) return false;
      continue;
    }
    WCHAR units[2] = {static_cast<WCHAR>(unit), 0};
    int count = 1;
    // A surrogate pair is one character.
    if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < text.units) {
      uint16_t next = UnitAt(reader, text, i + 1);
      if (next >= 0xDC00 && next < 0xE000) {
        units[1] = static_cast<WCHAR>(next);
        count = 2;
        ++i;
      }
    }
    char converted[8];
    int length = WideCharToMultiByte(CP_UTF8, 0, units, count, converted, sizeof converted,
                                     nullptr, nullptr);
    if (length <= 0) {
      converted[0] = '?';
      length = 1;
    }
    if (!Put(writer, converted, static_cast<uint32_t>(length))) return false;
  }
  uint32_t length = writer->at - start;
  if (length > kMaxTextLength) return false;
  writer->bytes[lengthAt] = static_cast<unsigned char>(length & 0xFF);
  writer->bytes[lengthAt + 1] = static_cast<unsigned char>(length >> 8);
  const unsigned char terminator = 0;
  return Put(writer, &terminator, 1);
}

bool PutEmptyText(WRITER *writer) {
  const unsigned char empty[3] = {0, 0, 0};
  return Put(writer, empty, 3);
}

bool Convert(READER *reader, WRITER *writer) {
  uint32_t style, extendedStyle;
  uint16_t count, box[4];
  if (!Read32(reader, &style) || style == kExtendedOpening || !Read32(reader, &extendedStyle) ||
      !Read16(reader, &count) || count > PLAT_DIALOG_MAX_ITEMS) {
    return false;
  }
  for (uint16_t &value : box) {
    if (!Read16(reader, &value)) return false;
  }
  FIELD menu, windowClass;
  TEXT caption, font = {0, 0};
  uint16_t pointSize = 0;
  if (!ReadField(reader, &menu) || menu.kind != FIELD_NONE || !ReadField(reader, &windowClass) ||
      windowClass.kind != FIELD_NONE || !ReadText(reader, &caption)) {
    return false;
  }
  bool hasFont = (style & PLAT_DS_SETFONT) != 0;
  if (hasFont && (!Read16(reader, &pointSize) || !ReadText(reader, &font))) return false;

  if (!Put(writer, "KDLG", 4) || !Put16(writer, kVersion) || !Put16(writer, count) ||
      !Put32(writer, style)) {
    return false;
  }
  for (uint16_t value : box) {
    if (!Put16(writer, value)) return false;
  }
  if (!Put16(writer, pointSize)) return false;
  bool fontWritten = hasFont ? PutText(writer, reader, font) : PutEmptyText(writer);
  if (!fontWritten || !PutText(writer, reader, caption)) return false;

  for (uint16_t i = 0; i < count; ++i) {
    // The size is at most kMaxSize, so the rounded offset cannot wrap.
    reader->at = (reader->at + 3) & ~3u;
    if (reader->at > reader->size) return false;
    uint32_t itemStyle, itemExtendedStyle;
    uint16_t itemBox[4], id, dataSize;
    FIELD itemClass, itemText;
    if (!Read32(reader, &itemStyle) || !Read32(reader, &itemExtendedStyle)) return false;
    for (uint16_t &value : itemBox) {
      if (!Read16(reader, &value)) return false;
    }
    uint16_t atom;
    if (!Read16(reader, &id) || !ReadField(reader, &itemClass) ||
        !ClassAtom(reader, itemClass, &atom) || !ReadField(reader, &itemText) ||
        itemText.kind == FIELD_ORDINAL || !Read16(reader, &dataSize) ||
        reader->size - reader->at < dataSize) {
      return false;
    }
    reader->at += dataSize;  // creation data: nothing the manager passes on
    if (!Put32(writer, itemStyle) || !Put16(writer, atom) || !Put16(writer, id)) return false;
    for (uint16_t value : itemBox) {
      if (!Put16(writer, value)) return false;
    }
    bool written = itemText.kind == FIELD_TEXT ? PutText(writer, reader, itemText.text)
                                               : PutEmptyText(writer);
    if (!written) return false;
  }

  // A resource compiler may pad the last control to a 4-byte boundary; anything else after it
  // means that a count or a length is not what the writer meant.
  uint32_t left = reader->size - reader->at;
  if (left >= 4) return false;
  for (uint32_t i = 0; i < left; ++i) {
    if (reader->bytes[reader->at + i] != 0) return false;
  }
  return true;
}

}  // namespace

int PlatDialogTemplateFromSystem(const void *bytes, uint32_t size, unsigned char **converted,
                                 uint32_t *convertedSize) {
  if (converted != nullptr) *converted = nullptr;
  if (convertedSize != nullptr) *convertedSize = 0;
  if (bytes == nullptr || converted == nullptr || convertedSize == nullptr) {
    PlatSetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (size > kMaxSize) {
    PlatSetLastError(ERROR_INVALID_DATA);
    return 0;
  }
  // Every field of the manager's layout takes no more than its counterpart in the system's, but
  // for a text's length and terminator (3 bytes for the terminator's 2) and a character that
  // UTF-8 spells with up to 3 bytes (for its 2): twice the input and a little room hold any
  // template.
  WRITER writer = {static_cast<unsigned char *>(malloc(size * 2 + 64)), size * 2 + 64, 0};
  if (writer.bytes == nullptr) {
    PlatSetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  READER reader = {static_cast<const unsigned char *>(bytes), size, 0};
  if (!Convert(&reader, &writer)) {
    free(writer.bytes);
    PlatSetLastError(ERROR_INVALID_DATA);
    return 0;
  }
  *converted = writer.bytes;
  *convertedSize = writer.at;
  return 1;
}
