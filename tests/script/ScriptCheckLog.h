// The log the check pass writes in its tests: the lines gather in CheckLog(), and each line's
// reason reads "[code N]", so that a case says which code the line carries (the stager gives
// the system's texts).
#pragma once
#include <stdarg.h>
#include <stdio.h>
#include <stdint.h>

#include <string>

#include "script/ScriptCheck.h"

inline std::string &CheckLog() {
  static std::string log;
  return log;
}

inline int CheckLogPrint(const char *format, ...) {
  char text[1024];
  va_list arguments;
  va_start(arguments, format);
  vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  CheckLog() += text;
  return 1;
}

inline const char *CheckLogCodeText(uint32_t code) {
  static char text[32];
  snprintf(text, sizeof text, "[code %u]", (unsigned)code);
  return text;
}

inline const SCRIPTCHECKLOG kCheckLog = {CheckLogPrint, CheckLogCodeText};
