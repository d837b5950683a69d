// The system's facts on Linux: error texts are the C library's texts of the errno that a code
// stands for, and libraries are shared objects.
#pragma once
#include <errno.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "platform/PlatError.h"

// The text of code; empty for a code the tests do not use.
inline std::string SystemText(uint32_t code) {
  static const struct {
    uint32_t code;
    int errnoValue;
  } kErrnos[] = {
      {ERROR_FILE_NOT_FOUND, ENOENT},
      {ERROR_ACCESS_DENIED, EACCES},
      {ERROR_NOT_ENOUGH_MEMORY, ENOMEM},
  };
  for (const auto &known : kErrnos) {
    if (known.code == code) return std::string(strerror(known.errnoValue)) + "\r\n";
  }
  return "";
}

constexpr const char kNoSuchLibrary[] = "libkiln-none.so.9";
constexpr const char kLibraryWithoutCrypto[] = "libz.so.1";
