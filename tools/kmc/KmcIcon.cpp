// The icon-source compiler: reads a picture drawn in characters (a palette of characters to RGBA
// colours, then the rows of each image) and lays it out in the icon image layout that the
// dialog manager reads (docs/dialog-template.md).
#include "tools/kmc/Kmc.h"

namespace {

// KmcIconParse and KmcIconBuild both hold to this limit.
constexpr uint32_t kMaxImages = 8;  // what the dialog manager's reader accepts
constexpr uint32_t kMaxSide = 256;
constexpr uint32_t kVersion = 1;

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// A text of blanks alone gives an empty string; the early return also keeps npos out of the
// arithmetic below.
std::string Trim(const std::string &text) {
  size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// Splits at blanks only, with no quoting, unlike KmcColumns: here a double quote is a character
// like any other and may itself be given a colour.
std::vector<std::string> Words(const std::string &line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (true) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i == line.size()) return words;
    size_t end = i;
    while (end < line.size() && !IsBlank(line[end])) ++end;
    words.push_back(line.substr(i, end - i));
    i = end;
  }
}

// Returns -1 for anything else, which ParseColour takes as a refusal.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// RRGGBB (opaque) or RRGGBBAA.
bool ParseColour(const std::string &text, unsigned char rgba[4]) {
  // Both allowed lengths are even, so reading text[i + 1] below stays inside the text.
  if (text.size() != 6 && text.size() != 8) return false;
  // The opaque default stays for six digits and is overwritten by the fourth pair when there are
  // eight: "FF8000" gives 255, 128, 0, 255.
  rgba[3] = 0xFF;
  for (size_t i = 0; i < text.size(); i += 2) {
    int high = HexDigit(text[i]), low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) return false;
    rgba[i / 2] = static_cast<unsigned char>(high * 16 + low);
  }
  return true;
}

void Put16(KMCBYTES *out, uint32_t value) {
  out->push_back(static_cast<unsigned char>(value));
  out->push_back(static_cast<unsigned char>(value >> 8));
}

}  // namespace

// Works in two states, chosen by rowsLeft: at 0 a line is a color or image line, a comment or
// blank; above 0 it is a row of the last image. Colours are looked up as each row is read, so a
// character must be defined before its first use, though more colours may follow between images.
bool KmcIconParse(const std::string &text, const std::string &origin,
                  std::vector<KMCICONIMAGE> *images, std::string *error) {
  images->clear();
  // All three tables are indexed by the character as an unsigned byte, so each of the 256 values
  // has a slot and a byte above 0x7F never gives a negative index.
  bool defined[256] = {};
  unsigned char palette[256][4] = {};
  int definedLine[256] = {};
  uint32_t rowsLeft = 0;  // rows the current image still needs
  int lineNumber = 0;
  size_t start = 0;
  std::string line;
  while (KmcNextLine(text, &start, &line)) {
    ++lineNumber;
    std::string where = KmcWhere(origin, lineNumber);
    if (rowsLeft > 0) {
      // Inside an image every line is a row, so that any character may be a colour.
      KMCICONIMAGE &image = images->back();
      // Rows may be indented or have blanks after them. That works because a blank can never be a
      // colour's character.
      std::string row = Trim(line);
      // A blank line inside an image counts as a row of width 0 and fails here, as the width is at
      // least 1.
      if (row.size() != image.width) {
        *error = where + "a row of image " + std::to_string(images->size()) + " must be " +
                 std::to_string(image.width) + " characters wide, found " +
                 std::to_string(row.size());
        return false;
      }
      for (size_t column = 0; column < row.size(); ++column) {
        unsigned char c = static_cast<unsigned char>(row[column]);
        if (!defined[c]) {
          *error = where + "column " + std::to_string(column + 1) + ": '" + row.substr(column, 1) +
                   "' has no colour";
          return false;
        }
        // Each character adds four bytes, so a full row of 16 adds 64, and the finished image
        // holds width * height * 4 bytes, the count KmcIconBuild checks.
        image.rgba.insert(image.rgba.end(), palette[c], palette[c] + 4);
      }
      --rowsLeft;
      continue;
    }
    std::string trimmed = Trim(line);
    // ';' starts a comment only between images; within rows it may stand for a colour. A trimmed
    // line that passes has at least one word, so words[0] exists.
    if (trimmed.empty() || trimmed[0] == ';') continue;
    std::vector<std::string> words = Words(trimmed);
    if (words[0] == "color") {
      if (words.size() != 3 || words[1].size() != 1) {
        *error = where + "expected: color CHARACTER RRGGBB[AA]";
        return false;
      }
      unsigned char c = static_cast<unsigned char>(words[1][0]);
      // Starts at 0x21 and not at 0x20, because Trim and Words would swallow a space.
      if (c < 0x21 || c > 0x7E) {
        *error = where + "a colour's character must be printable ASCII";
        return false;
      }
      // A second definition is refused even if the colour is the same.
      if (defined[c]) {
        *error = where + "'" + words[1] + "' was given a colour already on line " +
                 std::to_string(definedLine[c]);
        return false;
      }
      if (!ParseColour(words[2], palette[c])) {
        *error = where + "colour '" + words[2] + "' is not RRGGBB or RRGGBBAA in hexadecimal";
        return false;
      }
      defined[c] = true;
      definedLine[c] = lineNumber;
      continue;
    }
    if (words[0] == "image") {
      uint32_t width = 0, height = 0;
      // Zero is refused because an image without rows or columns has no pixels; the limit of 256
      // fits the 16-bit fields.
      if (words.size() != 3 || !KmcParseNumber(words[1], kMaxSide, &width) ||
          !KmcParseNumber(words[2], kMaxSide, &height) || width == 0 || height == 0) {
        *error = where + "expected: image WIDTH HEIGHT, each from 1 to " +
                 std::to_string(kMaxSide);
        return false;
      }
      // Tested before adding, so the eighth image is taken and the ninth refused.
      if (images->size() == kMaxImages) {
        *error = where + "more than " + std::to_string(kMaxImages) + " images";
        return false;
      }
      KMCICONIMAGE image;
      image.width = static_cast<uint16_t>(width);
      image.height = static_cast<uint16_t>(height);
      image.line = lineNumber;
      image.rgba.reserve(width * height * 4);
      images->push_back(image);
      // Switches the loop to reading rows, starting with the very next line.
      rowsLeft = height;
      continue;
    }
    *error = where + "unknown line '" + words[0] + "' (color, image, or ';' for a comment)";
    return false;
  }
  // The source ended inside an image. The error names the line of its 'image' line, which shows
  // where the unfinished picture begins.
  if (rowsLeft > 0) {
    *error = KmcWhere(origin, images->back().line) + "image " + std::to_string(images->size()) +
             " lacks " + std::to_string(rowsLeft) + " of its " +
             std::to_string(images->back().height) + " rows";
    return false;
  }
  if (images->empty()) {
    *error = origin + ": the source has no image";
    return false;
  }
  return true;
}

// Does not rely on KmcIconParse: the number of images, their sizes and their pixel counts are
// checked before the first byte is written, so a failure leaves *bytes empty.
bool KmcIconBuild(const std::vector<KMCICONIMAGE> &images, KMCBYTES *bytes, std::string *error) {
  bytes->clear();
  if (images.empty() || images.size() > kMaxImages) {
    *error = "an icon holds from 1 to " + std::to_string(kMaxImages) + " images";
    return false;
  }
  for (const KMCICONIMAGE &image : images) {
    // The cast makes the product size_t before it is compared with the size of the pixel data.
    if (image.width == 0 || image.height == 0 || image.width > kMaxSide ||
        image.height > kMaxSide ||
        image.rgba.size() != static_cast<size_t>(image.width) * image.height * 4) {
      *error = "the image of line " + std::to_string(image.line) +
               " has a bad size or the wrong number of pixels";
      return false;
    }
  }
  for (char c : std::string("KICO")) bytes->push_back(static_cast<unsigned char>(c));
  Put16(bytes, kVersion);
  Put16(bytes, static_cast<uint32_t>(images.size()));
  for (const KMCICONIMAGE &image : images) {
    // No length is stored for the pixels; a reader works it out from the width and height, so 16
    // by 16 means 1024 bytes, rows from the top in source order.
    Put16(bytes, image.width);
    Put16(bytes, image.height);
    bytes->insert(bytes->end(), image.rgba.begin(), image.rgba.end());
  }
  return true;
}
