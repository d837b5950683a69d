// Whole-file reading for the compiler, with the standard library's streams only, and writing
// through the tools' file layer (tools/common/ToolFile.h).
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "tools/common/ToolFile.h"
#include "tools/kmc/Kmc.h"

// Opened in binary mode so that the bytes arrive unchanged. After a failed read *contents may hold
// the part that was read.
bool KmcFileRead(const std::string &path, std::string *contents, std::string *error) {
  contents->clear();
  FILE *file = fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *error = "cannot open " + path + ": " + strerror(errno);
    return false;
  }
  char chunk[65536];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) contents->append(chunk, got);
  // fread returns 0 both at the end and on an error; only ferror tells them apart.
  bool failed = ferror(file) != 0;
  // Saved first, since fclose may change errno.
  int savedErrno = errno;
  fclose(file);
  if (failed) {
    *error = "cannot read " + path + ": " + strerror(savedErrno);
    return false;
  }
  return true;
}

bool KmcFileWriteAtomic(const std::string &path, const std::string &contents, std::string *error) {
  TOOLFILEERROR failure;
  if (ToolFileWrite(path, "kmc", contents.data(), contents.size(), TOOL_FILE_PLAIN, true,
                    &failure)) {
    return true;
  }
  // Making the temporary and giving it its mode are both its creation.
  const char *what = failure.step == TOOL_STEP_PLACE ? "cannot replace "
                     : failure.step == TOOL_STEP_CREATE || failure.step == TOOL_STEP_MODE
                         ? "cannot create "
                         : "cannot write ";
  *error = what + failure.file + ": " + strerror(failure.errnoValue);
  return false;
}

// *start moves past the newline, so "a\n\nb" gives "a", "" and "b", while a final newline adds no
// empty line. One '\r' before the newline is dropped.
bool KmcNextLine(const std::string &text, size_t *start, std::string *line) {
  if (*start >= text.size()) return false;
  size_t end = text.find('\n', *start);
  if (end == std::string::npos) end = text.size();
  *line = text.substr(*start, end - *start);
  *start = end + 1;
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return true;
}
