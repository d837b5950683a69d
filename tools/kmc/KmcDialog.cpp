// The dialog-source compiler: reads the text form of a dialog (the window, then its controls in
// tab order, positions in dialog units, styles by name) and lays it out in the binary template
// that the dialog manager parses (docs/dialog-template.md).
#include "tools/kmc/Kmc.h"

namespace {

constexpr uint32_t kMaxItems = 64;  // what the dialog manager's parser accepts
// The largest length that fits the 16-bit count PutText writes before each text.
constexpr uint32_t kMaxText = 0xFFFF;
constexpr uint32_t kVersion = 1;

constexpr uint32_t kChildVisible = 0x40000000 | 0x10000000;  // WS_CHILD | WS_VISIBLE
constexpr uint32_t kDsSetFont = 0x00000040;

// Values are not unique: DS_SETFONT and ES_AUTOVSCROLL are both 0x40, since the low bits mean
// different things to different window classes. The table can therefore be searched by name but
// not by value.
struct STYLENAME {
  const char *name;
  uint32_t value;
};

// The names a source may use, with the values of the system the templates come from.
const STYLENAME kStyles[] = {
    {"WS_POPUP", 0x80000000},      {"WS_CHILD", 0x40000000},      {"WS_VISIBLE", 0x10000000},
    {"WS_DISABLED", 0x08000000},   {"WS_CAPTION", 0x00C00000},    {"WS_BORDER", 0x00800000},
    {"WS_VSCROLL", 0x00200000},    {"WS_GROUP", 0x00020000},      {"WS_TABSTOP", 0x00010000},
    {"DS_SETFONT", 0x00000040},    {"DS_MODALFRAME", 0x00000080}, {"DS_CENTER", 0x00000800},
    {"BS_PUSHBUTTON", 0x00000000}, {"BS_DEFPUSHBUTTON", 0x00000001},
    {"BS_GROUPBOX", 0x00000007},   {"ES_MULTILINE", 0x00000004},  {"ES_AUTOVSCROLL", 0x00000040},
    {"ES_READONLY", 0x00000800},   {"SS_LEFT", 0x00000000},
};

// A control kind: its class and the style bits it stands for.
struct KIND {
  const char *word;
  // The three button kinds share 0x0080 and differ only in their style bits.
  uint16_t controlClass;
  uint32_t style;
};

const KIND kKinds[] = {
    {"pushbutton", 0x0080, 0x00000000},
    {"defpushbutton", 0x0080, 0x00000001},
    {"groupbox", 0x0080, 0x00000007},
    {"edit", 0x0081, 0x00000000},
    {"ltext", 0x0082, 0x00000000},
};

// A decimal number, with an optional minus sign, from min to max.
bool ParseSigned(const KMCCOLUMN &token, int32_t min, int32_t max, int32_t *value) {
  *value = 0;
  // A number in quotes is refused, so a text put in the wrong column is reported and not read as a
  // number.
  if (token.quoted || token.text.empty()) return false;
  bool negative = token.text[0] == '-';
  size_t i = negative ? 1 : 0;
  // A lone minus sign has no digits to read.
  if (i == token.text.size()) return false;
  int64_t result = 0;
  for (; i < token.text.size(); ++i) {
    char c = token.text[i];
    if (c < '0' || c > '9') return false;
    result = result * 10 + (c - '0');
    // Stopping just past 2^31 keeps the 64-bit sum from overflowing however many digits follow.
    // The value 2147483648 itself still passes here, because with a minus sign it is a valid
    // int32_t; the range check below settles the rest.
    if (result > 0x80000000LL) return false;
  }
  if (negative) result = -result;
  if (result < min || result > max) return false;
  *value = static_cast<int32_t>(result);
  return true;
}

// x y cx cy from tokens[first] on: positions may be negative, sizes may not.
bool ParseBox(const std::vector<KMCCOLUMN> &tokens, size_t first, int16_t *x, int16_t *y,
              int16_t *cx, int16_t *cy, std::string *problem) {
  // The names and the fields run in the same order as the columns, so index k picks the column,
  // its target and its name in the error.
  const char *names[] = {"x", "y", "width", "height"};
  int16_t *fields[] = {x, y, cx, cy};
  for (size_t k = 0; k < 4; ++k) {
    int32_t value;
    // Columns 2 and 3 are the width and height, whose lower limit is 0: "10 -5 50 14" is accepted,
    // "10 5 -50 14" is not. The caller must already have checked that four columns exist from
    // first on.
    bool size = k >= 2;
    if (!ParseSigned(tokens[first + k], size ? 0 : -32768, 32767, &value)) {
      *problem = std::string(names[k]) + " '" + tokens[first + k].text + "' is not a number from " +
                 (size ? "0" : "-32768") + " to 32767";
      return false;
    }
    *fields[k] = static_cast<int16_t>(value);
  }
  return true;
}

// Style columns from tokens[first] on, OR'ed into *style; "-NAME" takes the bits away again, so
// that a control can start hidden (-WS_VISIBLE). A number (0x...) stands for its bits.
bool ParseStyles(const std::vector<KMCCOLUMN> &tokens, size_t first, uint32_t *style,
                 std::string *problem) {
  // Columns apply from left to right, so a later one wins over an earlier one. When first equals
  // the number of columns nothing is changed, which is how a control without styles passes.
  for (size_t i = first; i < tokens.size(); ++i) {
    const KMCCOLUMN &token = tokens[i];
    std::string name = token.text;
    bool remove = !name.empty() && name[0] == '-';
    if (remove) name.erase(0, 1);
    // A separate flag is needed because 0 is a proper result: BS_PUSHBUTTON and SS_LEFT are known
    // names with no bits.
    bool found = false;
    uint32_t bits = 0;
    // A quoted column matches nothing and is reported as an unknown style.
    if (!token.quoted) {
      for (const STYLENAME &known : kStyles) {
        if (name == known.name) {
          bits = known.value;
          found = true;
        }
      }
      // Numbers are tried only when no name matched, and the length test turns away a bare "0x".
      // The minus sign is gone by now, so "-0x10000000" clears that bit just as -WS_VISIBLE does.
      if (!found && name.size() > 2 && name[0] == '0' && (name[1] == 'x' || name[1] == 'X')) {
        found = KmcParseNumber(name, 0xFFFFFFFFu, &bits);
      }
    }
    if (!found) {
      *problem = "unknown style '" + token.text + "'";
      return false;
    }
    if (remove) {
      *style &= ~bits;
    } else {
      *style |= bits;
    }
  }
  return true;
}

// Low byte first; bits above the lowest 16 are dropped, so callers check their ranges beforehand.
void Put16(KMCBYTES *out, uint32_t value) {
  out->push_back(static_cast<unsigned char>(value));
  out->push_back(static_cast<unsigned char>(value >> 8));
}

// The low half goes first, so 0x50000001 is written as 01 00 00 50.
void Put32(KMCBYTES *out, uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}

// Written as a 16-bit length, the bytes and a closing zero that the length leaves out: "OK"
// becomes 02 00 4F 4B 00, and an empty text three zero bytes. A text longer than kMaxText would
// have its length cut, so KmcDialogBuild refuses it before writing.
void PutText(KMCBYTES *out, const std::string &text) {
  Put16(out, static_cast<uint32_t>(text.size()));
  out->insert(out->end(), text.begin(), text.end());
  out->push_back(0);
}

}  // namespace

// Reads one line at a time: the 'dialog' line first, then style, caption and font in whatever
// order, then the controls. It stops at the first error, and *dialog may then be partly filled, so
// it is of use only after a true result.
bool KmcDialogParse(const std::string &text, const std::string &origin, KMCDIALOG *dialog,
                    std::string *error) {
  *dialog = KMCDIALOG();
  // These record which header lines were seen; the values alone could not tell, since a caption
  // may be given as an empty text.
  bool haveDialog = false, haveStyle = false, haveCaption = false, haveFont = false;
  int lineNumber = 0;
  size_t start = 0;
  std::string line;
  while (KmcNextLine(text, &start, &line)) {
    ++lineNumber;
    size_t first = line.find_first_not_of(" \t");
    // Comments are dropped before the line is split, so an unclosed quote in one does no harm.
    // What goes on holds a character that is not blank, so tokens[0] exists.
    if (first == std::string::npos || line[first] == ';') continue;
    std::vector<KMCCOLUMN> tokens;
    std::string problem;
    if (!KmcColumns(line, true, &tokens, &problem)) {
      *error = KmcWhere(origin, lineNumber) + problem;
      return false;
    }
    // A quoted first column becomes an empty word, which matches no keyword: "edit" in quotes does
    // not start a control.
    const std::string &word = tokens[0].quoted ? std::string() : tokens[0].text;
    std::string where = KmcWhere(origin, lineNumber);

    if (word == "dialog") {
      if (haveDialog) {
        *error = where + "a second 'dialog' line";
        return false;
      }
      if (tokens.size() != 5) {
        *error = where + "expected: dialog x y width height";
        return false;
      }
      if (!ParseBox(tokens, 1, &dialog->x, &dialog->y, &dialog->cx, &dialog->cy, &problem)) {
        *error = where + problem;
        return false;
      }
      haveDialog = true;
      continue;
    }
    // Only the first line that is neither blank nor a comment can fail here, as every other path
    // needs the 'dialog' line first.
    if (!haveDialog) {
      *error = where + "the source must begin with the 'dialog' line";
      return false;
    }

    // Once a control is stored the header is closed; the header lines keep free order among
    // themselves.
    bool header = word == "style" || word == "caption" || word == "font";
    if (header && !dialog->items.empty()) {
      *error = where + "'" + word + "' must come before the first control";
      return false;
    }
    if (word == "style") {
      if (haveStyle || tokens.size() < 2) {
        *error = where + (haveStyle ? "a second 'style' line" : "expected: style NAME...");
        return false;
      }
      if (!ParseStyles(tokens, 1, &dialog->style, &problem)) {
        *error = where + problem;
        return false;
      }
      haveStyle = true;
      continue;
    }
    if (word == "caption") {
      // The quotes are required even for a single word, and an empty caption in quotes is
      // accepted.
      if (haveCaption || tokens.size() != 2 || !tokens[1].quoted) {
        *error = where + (haveCaption ? "a second 'caption' line" : "expected: caption \"TEXT\"");
        return false;
      }
      dialog->caption = tokens[1].text;
      haveCaption = true;
      continue;
    }
    if (word == "font") {
      int32_t points;
      if (haveFont || tokens.size() != 3 || !tokens[2].quoted) {
        *error = where + (haveFont ? "a second 'font' line" : "expected: font POINTS \"NAME\"");
        return false;
      }
      // The upper limit is what the 16-bit point size can hold, so the cast below loses nothing.
      if (!ParseSigned(tokens[1], 1, 0xFFFF, &points)) {
        *error = where + "point size '" + tokens[1].text + "' is not a number from 1 to 65535";
        return false;
      }
      if (tokens[2].text.empty()) {
        *error = where + "the font name is empty";
        return false;
      }
      dialog->pointSize = static_cast<uint16_t>(points);
      dialog->font = tokens[2].text;
      haveFont = true;
      continue;
    }

    // The header words have all left the loop by now, so whatever remains must be a control kind.
    const KIND *kind = nullptr;
    for (const KIND &known : kKinds) {
      if (word == known.word) kind = &known;
    }
    if (kind == nullptr) {
      *error = where + "unknown line '" + tokens[0].text +
               "' (dialog, style, caption, font, or a control: pushbutton defpushbutton "
               "groupbox edit ltext)";
      return false;
    }
    // The columns are kind, id, x, y, width, height and text, seven in all, with styles from index
    // 7 on. This check is what lets the code below index up to 6 freely.
    if (tokens.size() < 7 || !tokens[6].quoted) {
      *error = where + "expected: " + kind->word + " id x y width height \"TEXT\" [STYLE...]";
      return false;
    }
    // Tested before the control is added, so the 64th is taken and the 65th refused.
    if (dialog->items.size() == kMaxItems) {
      *error = where + "more than " + std::to_string(kMaxItems) + " controls";
      return false;
    }
    KMCDIALOGITEM item;
    item.controlClass = kind->controlClass;
    // Set before ParseStyles runs, so that the source can take these bits away: a defpushbutton
    // starts as 0x50000001, and -WS_VISIBLE leaves 0x40000001.
    item.style = kChildVisible | kind->style;
    // Kept for later messages, about a repeated id here and about a text that is too long in
    // KmcDialogBuild.
    item.line = lineNumber;
    item.text = tokens[6].text;
    int32_t id;
    // 0xFFFF is reserved for controls without an id, which is why a number may go no higher than
    // 0xFFFE. The repeat check below passes over it, so many controls may say 'none'.
    if (!tokens[1].quoted && tokens[1].text == "none") {
      item.id = 0xFFFF;
    } else if (ParseSigned(tokens[1], 0, 0xFFFE, &id)) {
      item.id = static_cast<uint16_t>(id);
    } else {
      *error = where + "id '" + tokens[1].text + "' is not a number from 0 to 65534 or 'none'";
      return false;
    }
    if (!ParseBox(tokens, 2, &item.x, &item.y, &item.cx, &item.cy, &problem) ||
        !ParseStyles(tokens, 7, &item.style, &problem)) {
      *error = where + problem;
      return false;
    }
    if (item.text.size() > kMaxText) {
      *error = where + "the text is longer than 65535 bytes";
      return false;
    }
    // Two controls with one id would leave the second out of every lookup by id.
    for (const KMCDIALOGITEM &other : dialog->items) {
      if (item.id != 0xFFFF && other.id == item.id) {
        *error = where + "id " + std::to_string(item.id) + " was given already on line " +
                 std::to_string(other.line);
        return false;
      }
    }
    dialog->items.push_back(item);
  }
  // Reached with an empty source, or one that holds only blank lines and comments.
  if (!haveDialog) {
    *error = origin + ": the source has no 'dialog' line";
    return false;
  }
  // The manager takes the font from the template only when the style says it is there.
  if (((dialog->style & kDsSetFont) != 0) != haveFont) {
    *error = origin + ": " +
             (haveFont ? "a 'font' line needs DS_SETFONT in the style"
                       : "DS_SETFONT needs a 'font' line");
    return false;
  }
  return true;
}

// Checks everything before the first byte is written, so a failure leaves *bytes empty. The limits
// on the font name and caption are tested here and not in KmcDialogParse.
bool KmcDialogBuild(const KMCDIALOG &dialog, KMCBYTES *bytes, std::string *error) {
  bytes->clear();
  if (dialog.items.size() > kMaxItems) {
    *error = "a dialog holds more than " + std::to_string(kMaxItems) + " controls";
    return false;
  }
  if (dialog.font.size() > kMaxText || dialog.caption.size() > kMaxText) {
    *error = "the dialog's font name or caption is longer than 65535 bytes";
    return false;
  }
  for (const KMCDIALOGITEM &item : dialog.items) {
    if (item.text.size() > kMaxText) {
      *error = "the text of the control of line " + std::to_string(item.line) +
               " is longer than 65535 bytes";
      return false;
    }
  }
  // Pushed character by character, so the mark takes four bytes with no closing zero.
  for (char c : std::string("KDLG")) bytes->push_back(static_cast<unsigned char>(c));
  Put16(bytes, kVersion);
  Put16(bytes, static_cast<uint32_t>(dialog.items.size()));
  Put32(bytes, dialog.style);
  // Negative positions are stored in two's complement: -5 becomes 0xFFFB, written as FB FF.
  Put16(bytes, static_cast<uint16_t>(dialog.x));
  Put16(bytes, static_cast<uint16_t>(dialog.y));
  Put16(bytes, static_cast<uint16_t>(dialog.cx));
  Put16(bytes, static_cast<uint16_t>(dialog.cy));
  Put16(bytes, dialog.pointSize);
  // Written even when the dialog has no font, as an empty text, so the fields keep one fixed
  // order.
  PutText(bytes, dialog.font);
  PutText(bytes, dialog.caption);
  for (const KMCDIALOGITEM &item : dialog.items) {
    // Each control takes 16 bytes of fixed fields and then its text, so one labelled "OK" takes
    // 21. There is no padding between controls, and their order is that of the source, which is
    // the tab order.
    Put32(bytes, item.style);
    Put16(bytes, item.controlClass);
    Put16(bytes, item.id);
    Put16(bytes, static_cast<uint16_t>(item.x));
    Put16(bytes, static_cast<uint16_t>(item.y));
    Put16(bytes, static_cast<uint16_t>(item.cx));
    Put16(bytes, static_cast<uint16_t>(item.cy));
    PutText(bytes, item.text);
  }
  return true;
}
