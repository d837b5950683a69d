// Files as a test reads and writes them: whole, in binary; content that differs from seed to
// seed; and a path in the system's form.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <fstream>
#include <iterator>
#include <string>

#include "PatternFill.h"

// The bytes of the file at path, all of them; empty when it cannot be read.
inline std::string ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Makes the file at path hold contents alone.
inline void WriteAll(const std::string &path, const std::string &contents) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
}

// count bytes that differ from seed to seed, and in which no shifted copy matches.
inline std::string Pattern(size_t count, uint32_t seed) {
  std::string bytes(count, '\0');
  if (count) FillPattern(reinterpret_cast<uint8_t *>(&bytes[0]), count, seed);
  return bytes;
}

// path with backslash separators, as the backends give and take names.
inline std::string SystemForm(std::string path) {
  for (char &c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}
