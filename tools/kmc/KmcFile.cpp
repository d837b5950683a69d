// Whole-file reading and writing for the compiler, with the standard library's streams only.
#include <errno.h>
#include <stdio.h>
#include <string.h>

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
  // Beside the target, so that the rename stays within one file system and replaces in one step.
  std::string temporary = path + ".tmp";
  FILE *file = fopen(temporary.c_str(), "wb");
  if (file == nullptr) {
    *error = "cannot create " + temporary + ": " + strerror(errno);
    return false;
  }
  bool written = fwrite(contents.data(), 1, contents.size(), file) == contents.size();
  // fflush stands on the left so that it runs even after a short write.
  written = fflush(file) == 0 && written;
  int savedErrno = errno;
  // The file is closed in every case, but an earlier error keeps its own errno.
  if (fclose(file) != 0 && written) {
    written = false;
    savedErrno = errno;
  }
  if (!written) {
    remove(temporary.c_str());
    *error = "cannot write " + temporary + ": " + strerror(savedErrno);
    return false;
  }
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    savedErrno = errno;
    remove(temporary.c_str());
    *error = "cannot replace " + path + ": " + strerror(savedErrno);
    return false;
  }
  return true;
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
