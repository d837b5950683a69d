// One argument of a Windows command line, for the test programs that start others.
#pragma once
#include <stddef.h>

#include <string>

// arg as one argument of a command line, as the C runtime's parser reads it back: quoted, with
// a quote escaped by a backslash and the backslashes before a quote (or the closing one)
// doubled; other backslashes are taken as they stand.
inline std::string CommandLineArgument(const std::string &arg) {
  std::string quoted = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  return quoted + "\"";
}
