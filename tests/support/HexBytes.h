// Byte strings written as hex digits in test tables ("00 4b 1a"): blanks between digit pairs
// are passed over.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

typedef std::vector<uint8_t> BYTES;

inline BYTES Hex(const char *text) {
  BYTES bytes;
  std::string digits;
  for (const char *p = text; *p; ++p) {
    if (*p == ' ') continue;
    digits += *p;
    if (digits.size() == 2) {
      bytes.push_back(static_cast<uint8_t>(std::stoul(digits, nullptr, 16)));
      digits.clear();
    }
  }
  return bytes;
}
