// The column reader that the manifest and the dialog source share: blank-separated columns, a
// column in double quotes taken whole, and the "file:line: " prefix of every error.
#include "tools/kmc/Kmc.h"

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

}  // namespace

// Messages are appended straight to this prefix, which is why it ends in a blank: "a.txt" and 3
// give "a.txt:3: ".
std::string KmcWhere(const std::string &origin, int line) {
  return origin + ":" + std::to_string(line) + ": ";
}

// Returns true only on reaching the end of the line, so a blank line succeeds with no columns.
// With escapes off a backslash is an ordinary character, and a quoted column then cannot hold a
// double quote.
bool KmcColumns(const std::string &line, bool escapes, std::vector<KMCCOLUMN> *columns,
                std::string *problem) {
  columns->clear();
  size_t i = 0;
  while (true) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i == line.size()) return true;
    KMCCOLUMN column;
    // Kept beside the text because the callers treat "5" in quotes differently from a bare 5.
    column.quoted = line[i] == '"';
    if (column.quoted) {
      ++i;
      bool closed = false;
      while (i < line.size()) {
        char c = line[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        if (escapes && c == '\\') {
          if (i == line.size() || (line[i] != '"' && line[i] != '\\')) {
            *problem = "only \\\" and \\\\ may follow a backslash in a text";
            return false;
          }
          c = line[i++];
        } else if (escapes && (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)) {
          *problem = "a text holds a control character";
          return false;
        }
        column.text += c;
      }
      if (!closed) {
        *problem = "a quote is not closed";
        return false;
      }
      // Without this check "a"b would pass as two columns with no blank between them.
      if (i < line.size() && !IsBlank(line[i])) {
        *problem = "a closing quote must end its column";
        return false;
      }
    } else {
      size_t end = i;
      while (end < line.size() && !IsBlank(line[end])) ++end;
      column.text = line.substr(i, end - i);
      i = end;
    }
    columns->push_back(column);
  }
}
