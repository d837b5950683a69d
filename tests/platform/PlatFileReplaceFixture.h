// What the replacement tests of both backends share: a directory's listing, and one replacement
// from begin to commit (files read and written whole come from TestFiles.h).
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "TestFiles.h"
#include "platform/PlatFile.h"
#include "platform/PlatFileReplace.h"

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
