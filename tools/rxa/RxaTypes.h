// The types every part of rxa speaks in: bytes, and a failure as the system's error number with
// a line naming what is wrong. rxa is a tool and uses the standard library.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

typedef std::vector<uint8_t> RXABYTES;

struct RXAERROR {
  uint32_t code = 0;  // ERROR_INVALID_PARAMETER, ERROR_ALREADY_EXISTS, ...
  std::string text;   // what is wrong, without the code's own text
};

// Fills *error (when given) with code and text, and returns false: how every failure of rxa's
// calls ends (defined in RxaFile.cpp). RxaFailErrno takes an errno value, turned into the
// system's error number.
bool RxaFail(RXAERROR *error, uint32_t code, const std::string &text);
bool RxaFailErrno(RXAERROR *error, int errnoValue, const std::string &text);
