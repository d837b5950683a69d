// What the named-event tests of both systems ask of a name.
#pragma once
#include <stdint.h>

#include <string>

#include "platform/PlatError.h"
#include "platform/PlatEvent.h"

// Creates or opens name and returns the last error it left (or ~0 when it gave no handle),
// closing the handle unless *keep receives it.
inline uint32_t Outcome(const std::string &name, PLATEVENT **keep = nullptr) {
  PlatSetLastError(0xDEAD);
  PLATEVENT *event = PlatEventCreateNamed(name.c_str(), false, false);
  uint32_t code = PlatGetLastError();
  if (!event) return ~0u;
  if (keep) *keep = event;
  else PlatEventClose(event);
  return code;
}

