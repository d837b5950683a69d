// What the replacement tests of both backends share: files read and written whole, a
// directory's listing, and one replacement from begin to commit.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "platform/PlatFile.h"
#include "platform/PlatFileReplace.h"

inline std::string ReadAll(const std::string &native) {
  std::ifstream in(native, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteAll(const std::string &native, const std::string &content) {
  std::ofstream(native, std::ios::binary) << content;
}

// The names in a directory, temporary files included.
inline std::set<std::string> Listing(const std::string &native) {
  std::set<std::string> names;
  for (const std::filesystem::directory_entry &entry :
       std::filesystem::directory_iterator(native)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Begins, writes content and commits; 1, or 0 with the last error of the step that failed.
inline int Replace(const char *base, const std::string &name, uint32_t flags,
                   const std::string &content) {
  PLATREPLACEMENT *replacement = PlatFileReplaceBegin(base, name.c_str(), flags);
  if (!replacement) return 0;
  uint32_t written = 0;
  if (!PlatFileWrite(PlatFileReplaceFile(replacement), content.data(), (uint32_t)content.size(),
                     &written)) {
    PlatFileReplaceAbort(replacement);
    return 0;
  }
  return PlatFileReplaceCommit(replacement);
}

// Binary content of a given length that no shifted copy matches.
inline std::string Pattern(size_t length) {
  std::string bytes(length, '\0');
  for (size_t i = 0; i < length; ++i) bytes[i] = (char)((i * 7 + i / 251) % 256);
  return bytes;
}
