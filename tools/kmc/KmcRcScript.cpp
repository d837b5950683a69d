// The resources in the forms that Windows itself reads, for the Windows build: the dialog as the
// system's dialog template (what DialogBoxParam takes), the icon as icon images with the group
// directory that LoadIcon looks up, and an .rc script that hands each resource's bytes to windres
// with the generic "NAME TYPE FILE" statement, so that windres copies them unchanged.
//
// Layouts (little-endian; offsets from the resource's first byte):
//
//   Dialog template: style (4), extended style (4, always 0), control count (2), x y width
//   height (2 each), menu (2, 0: none), class (2, 0: the system's dialog class), caption
//   (UTF-16, NUL-terminated), and with DS_SETFONT the point size (2) and the font name (UTF-16,
//   NUL-terminated). Each control starts on a 4-byte boundary: style (4), extended style (4),
//   x y width height (2 each), id (2), 0xFFFF and the class atom (2 + 2), text (UTF-16,
//   NUL-terminated), creation data size (2, always 0).
//
//   Icon image (type 3): a 40-byte bitmap header (size 40, width, twice the height, 1 plane,
//   32 bits, no compression, the size of the pixels and mask), the pixels bottom row first as
//   blue, green, red, alpha, then the 1-bit mask (set: transparent), bottom row first, each row
//   padded to 4 bytes.
//
//   Icon group (type 14): reserved (2, 0), type (2, 1: icons), count (2), then per image its
//   width and height (1 each, 0 for 256), colour count (1, 0), reserved (1, 0), planes (2, 1),
//   bits (2, 32), image size (4) and the id of its type-3 resource (2).
#include <stdio.h>

#include <algorithm>

#include "tools/kmc/Kmc.h"

namespace {

constexpr uint32_t kDsSetFont = 0x00000040;
constexpr uint16_t kTypeIcon = 3;
constexpr uint16_t kTypeGroupIcon = 14;

void Put16(KMCBYTES *out, uint32_t value) {
  out->push_back(static_cast<unsigned char>(value));
  out->push_back(static_cast<unsigned char>(value >> 8));
}

void Put32(KMCBYTES *out, uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}

// The template's texts are UTF-16. The sources' texts are 8-bit with no code page of their own,
// so only ASCII, which reads the same in every code page, is carried over.
bool PutWide(KMCBYTES *out, const std::string &text, const std::string &what,
             std::string *error) {
  for (unsigned char c : text) {
    if (c >= 0x80) {
      *error = what + " holds a byte above 0x7F; a Windows template takes ASCII texts only";
      return false;
    }
    Put16(out, c);
  }
  Put16(out, 0);
  return true;
}

void Align4(KMCBYTES *out) {
  while (out->size() % 4 != 0) out->push_back(0);
}

// The words windres reads as its own in a resource statement; a type of that name would be
// misread, so it has to be given by id.
const char *const kRcWords[] = {
    "ACCELERATORS", "ANICURSOR", "ANIICON",    "BEGIN",       "BITMAP",      "CAPTION",
    "CHARACTERISTICS", "CLASS",  "CURSOR",     "DIALOG",      "DIALOGEX",    "DISCARDABLE",
    "DLGINCLUDE",   "END",       "EXSTYLE",    "FIXED",       "FONT",        "FONTDIR",
    "HTML",         "ICON",      "IMPURE",     "LANGUAGE",    "LOADONCALL",  "MANIFEST",
    "MENU",         "MENUEX",    "MESSAGETABLE", "MOVEABLE",  "NONSHARED",   "PLUGPLAY",
    "PRELOAD",      "PURE",      "RCDATA",     "SHARED",      "STRINGTABLE", "STYLE",
    "TOOLBAR",      "VERSION",   "VERSIONINFO", "VXD",
};

std::string Upper(const std::string &text) {
  std::string out = text;
  for (char &c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool IsRcIdentifier(const std::string &text) {
  if (text.empty() || (text[0] >= '0' && text[0] <= '9')) return false;
  for (char c : text) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '_';
    if (!plain) return false;
  }
  for (const char *word : kRcWords) {
    if (Upper(text) == word) return false;
  }
  return true;
}

// windres joins two quoted strings that follow each other into one, so only the name may be
// quoted: the type is an id or a bare word, and the file (always quoted) comes after it.
bool TypeColumn(const KMCKEY &type, std::string *column, std::string *problem) {
  if (type.id != 0) {
    *column = std::to_string(type.id);
    return true;
  }
  if (!IsRcIdentifier(type.name)) {
    *problem = "type '" + type.name +
               "' cannot be written for windres (letters, digits and '_', not one of its "
               "words); give the type as an id";
    return false;
  }
  *column = type.name;
  return true;
}

bool PrintableForRc(const std::string &text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') return false;
  }
  return true;
}

bool NameColumn(const KMCKEY &name, std::string *column, std::string *problem) {
  if (name.id != 0) {
    *column = std::to_string(name.id);
    return true;
  }
  if (!PrintableForRc(name.name)) {
    *problem = "name '" + name.name +
               "' holds a quote, a backslash or a byte that windres cannot take";
    return false;
  }
  *column = "\"" + name.name + "\"";
  return true;
}

KMCRCRESOURCE Resource(const KMCRESOURCE &from, const KMCKEY &type, const KMCKEY &name) {
  KMCRCRESOURCE resource;
  resource.type = type;
  resource.name = name;
  resource.language = from.language;
  resource.line = from.line;
  return resource;
}

KMCKEY IdKey(uint16_t id) {
  KMCKEY key;
  key.id = id;
  return key;
}

}  // namespace

bool KmcDialogBuildWin32(const KMCDIALOG &dialog, KMCBYTES *bytes, std::string *error) {
  bytes->clear();
  if (dialog.items.size() > 0xFFFF) {
    *error = "a dialog holds more controls than its count can give";
    return false;
  }
  Put32(bytes, dialog.style);
  Put32(bytes, 0);
  Put16(bytes, static_cast<uint32_t>(dialog.items.size()));
  Put16(bytes, static_cast<uint16_t>(dialog.x));
  Put16(bytes, static_cast<uint16_t>(dialog.y));
  Put16(bytes, static_cast<uint16_t>(dialog.cx));
  Put16(bytes, static_cast<uint16_t>(dialog.cy));
  Put16(bytes, 0);  // no menu
  Put16(bytes, 0);  // the system's dialog class
  if (!PutWide(bytes, dialog.caption, "the caption", error)) return false;
  if ((dialog.style & kDsSetFont) != 0) {
    Put16(bytes, dialog.pointSize);
    if (!PutWide(bytes, dialog.font, "the font name", error)) return false;
  }
  for (const KMCDIALOGITEM &item : dialog.items) {
    Align4(bytes);
    Put32(bytes, item.style);
    Put32(bytes, 0);
    Put16(bytes, static_cast<uint16_t>(item.x));
    Put16(bytes, static_cast<uint16_t>(item.y));
    Put16(bytes, static_cast<uint16_t>(item.cx));
    Put16(bytes, static_cast<uint16_t>(item.cy));
    Put16(bytes, item.id);
    Put16(bytes, 0xFFFF);  // the class follows as an atom
    Put16(bytes, item.controlClass);
    if (!PutWide(bytes, item.text, "the text of the control of line " + std::to_string(item.line),
                 error)) {
      return false;
    }
    Put16(bytes, 0);  // no creation data
  }
  return true;
}

bool KmcIconImageWin32(const KMCICONIMAGE &image, KMCBYTES *bytes, std::string *error) {
  bytes->clear();
  uint32_t width = image.width, height = image.height;
  if (width == 0 || height == 0 || width > 256 || height > 256 ||
      image.rgba.size() != static_cast<size_t>(width) * height * 4) {
    *error = "the image of line " + std::to_string(image.line) +
             " has a bad size or the wrong number of pixels";
    return false;
  }
  uint32_t maskRow = ((width + 31) / 32) * 4;
  uint32_t imageSize = width * height * 4 + maskRow * height;
  Put32(bytes, 40);
  Put32(bytes, width);
  Put32(bytes, height * 2);  // the pixels and the mask, one above the other
  Put16(bytes, 1);
  Put16(bytes, 32);
  Put32(bytes, 0);
  Put32(bytes, imageSize);
  for (int k = 0; k < 4; ++k) Put32(bytes, 0);  // resolution and palette: unused at 32 bits
  for (uint32_t row = height; row-- > 0;) {
    const unsigned char *p = &image.rgba[static_cast<size_t>(row) * width * 4];
    for (uint32_t x = 0; x < width; ++x, p += 4) {
      const unsigned char pixel[4] = {p[2], p[1], p[0], p[3]};
      bytes->insert(bytes->end(), pixel, pixel + 4);
    }
  }
  // The mask serves systems that draw without the alpha channel: a pixel with no alpha at all
  // is transparent there too.
  for (uint32_t row = height; row-- > 0;) {
    KMCBYTES bits(maskRow, 0);
    const unsigned char *p = &image.rgba[static_cast<size_t>(row) * width * 4];
    for (uint32_t x = 0; x < width; ++x) {
      if (p[x * 4 + 3] == 0) {
        bits[x / 8] = static_cast<unsigned char>(bits[x / 8] | (0x80 >> (x % 8)));
      }
    }
    bytes->insert(bytes->end(), bits.begin(), bits.end());
  }
  return true;
}

bool KmcRcResources(const std::vector<KMCRESOURCE> &resources,
                    std::vector<KMCRCRESOURCE> *out, std::string *error) {
  out->clear();
  // Icon images get type-3 ids of their own; those the manifest gives raw stay theirs.
  std::vector<uint16_t> takenIconIds;
  for (const KMCRESOURCE &resource : resources) {
    if (resource.form != KMC_FORM_ICON && resource.type.id == kTypeIcon && resource.name.id != 0) {
      takenIconIds.push_back(resource.name.id);
    }
  }
  uint32_t nextIconId = 1;

  for (const KMCRESOURCE &resource : resources) {
    std::string contents;
    if (!KmcFileRead(resource.path, &contents, error)) return false;
    KMCRCRESOURCE compiled = Resource(resource, resource.type, resource.name);
    switch (resource.form) {
      case KMC_FORM_RAW:
        compiled.bytes.assign(contents.begin(), contents.end());
        break;
      case KMC_FORM_MESSAGES:
        // The message table's layout is the system's own, so the bytes are the same as those
        // the Linux build serves itself.
        if (!KmcCompile(resource.form, contents, resource.path, &compiled.bytes, error)) {
          return false;
        }
        break;
      case KMC_FORM_DIALOG: {
        KMCDIALOG dialog;
        if (!KmcDialogParse(contents, resource.path, &dialog, error)) return false;
        if (!KmcDialogBuildWin32(dialog, &compiled.bytes, error)) {
          *error = resource.path + ": " + *error;
          return false;
        }
        break;
      }
      case KMC_FORM_ICON: {
        if (resource.type.id != kTypeIcon && resource.type.id != kTypeGroupIcon) {
          *error = "line " + std::to_string(resource.line) +
                   " of the manifest: an icon source makes an icon group on Windows, so its "
                   "type must be icon or group_icon";
          return false;
        }
        std::vector<KMCICONIMAGE> images;
        if (!KmcIconParse(contents, resource.path, &images, error)) return false;
        compiled.type = IdKey(kTypeGroupIcon);
        KMCBYTES &group = compiled.bytes;
        Put16(&group, 0);
        Put16(&group, 1);
        Put16(&group, static_cast<uint32_t>(images.size()));
        for (const KMCICONIMAGE &image : images) {
          while (std::find(takenIconIds.begin(), takenIconIds.end(), nextIconId) !=
                 takenIconIds.end()) {
            ++nextIconId;
          }
          if (nextIconId > 0xFFFF) {
            *error = "more icon images than type-3 ids";
            return false;
          }
          KMCRCRESOURCE picture = Resource(resource, IdKey(kTypeIcon),
                                           IdKey(static_cast<uint16_t>(nextIconId)));
          if (!KmcIconImageWin32(image, &picture.bytes, error)) {
            *error = resource.path + ": " + *error;
            return false;
          }
          group.push_back(static_cast<unsigned char>(image.width & 0xFF));  // 256 is stored as 0
          group.push_back(static_cast<unsigned char>(image.height & 0xFF));
          group.push_back(0);
          group.push_back(0);
          Put16(&group, 1);
          Put16(&group, 32);
          Put32(&group, static_cast<uint32_t>(picture.bytes.size()));
          Put16(&group, nextIconId);
          ++nextIconId;
          out->push_back(picture);
        }
        break;
      }
    }
    out->push_back(compiled);
  }
  // Windows keeps one resource per type, name and language; an image id that collides with a
  // group or raw resource given elsewhere would hide one of them.
  for (size_t i = 0; i < out->size(); ++i) {
    for (size_t k = i + 1; k < out->size(); ++k) {
      const KMCRCRESOURCE &a = (*out)[i], &b = (*out)[k];
      bool sameType = a.type.id == b.type.id &&
                      (a.type.id != 0 || Upper(a.type.name) == Upper(b.type.name));
      bool sameName = a.name.id == b.name.id &&
                      (a.name.id != 0 || Upper(a.name.name) == Upper(b.name.name));
      if (sameType && sameName && a.language == b.language) {
        *error = "manifest lines " + std::to_string(a.line) + " and " + std::to_string(b.line) +
                 " give Windows the same type, name and language";
        return false;
      }
    }
  }
  return true;
}

bool KmcEmitRc(const std::vector<KMCRCRESOURCE> &resources,
               const std::vector<std::string> &files, const std::string &origin,
               std::string *rc, std::string *error) {
  rc->clear();
  if (files.size() != resources.size()) {
    *error = "one file is needed for each resource";
    return false;
  }
  std::string out = "// Generated by kmc from " + origin +
                    ". Edit the manifest, not this file.\n"
                    "// Each resource's bytes lie in the file it names, written by kmc with "
                    "this script.\n";
  for (size_t i = 0; i < resources.size(); ++i) {
    const KMCRCRESOURCE &resource = resources[i];
    std::string type, name, problem;
    if (!TypeColumn(resource.type, &type, &problem) ||
        !NameColumn(resource.name, &name, &problem)) {
      *error = "manifest line " + std::to_string(resource.line) + ": " + problem;
      return false;
    }
    std::string path;
    for (unsigned char c : files[i]) {
      if (c == '"' || c < 0x20 || c == 0x7F) {
        *error = "file " + files[i] + ": a quote or a control character cannot be written for "
                 "windres";
        return false;
      }
      if (c == '\\') path += '\\';  // windres reads escapes in its strings
      path += static_cast<char>(c);
    }
    char language[32];
    snprintf(language, sizeof language, "LANGUAGE 0x%02X, 0x%02X", resource.language & 0x3FFu,
             static_cast<unsigned>(resource.language) >> 10);
    // A LANGUAGE line before every resource also keeps two quoted strings from meeting.
    out += std::string("\n") + language + "\n" + name + " " + type + " \"" + path + "\"\n";
  }
  *rc = out;
  return true;
}
