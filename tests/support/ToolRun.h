// Running a command-line tool end to end from a test, with what it printed to standard output
// and standard error caught in files under a scratch directory, and its exit status. Starting a
// program is the system's own business, so each system has a file of its own
// (tests/support/posix/ProgramRun.h, tests/support/win32/ProgramRun.h), both with
//   RunProgram(program, args, scratch, directory)
// which starts program with exactly args (no shell between), in directory when one is given,
// and RunProgramBytes, the same with standard output exactly as written (RunProgram gives text
// with "\n" line ends, which on Windows means taking the CR off each CR LF).
// The Linux one adds RunShell and CommandLine for tests that need a shell's command line.
#pragma once
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "kiln/err/KErr.h"

struct Result {
  int exit;
  std::string out;
  std::string err;
};

// The text of code as a tool prints it: the message without its line end.
inline std::string CodeText(uint32_t code) {
  char text[512];
  if (!KErrCodeText(code, text, sizeof text)) return "";
  std::string line = text;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

// Every file below root, as paths relative to it with slashes on either system (directories with
// a trailing slash), sorted.
inline std::vector<std::string> Tree(const std::string &root) {
  std::vector<std::string> files;
  std::error_code ignored;
  for (auto &entry : std::filesystem::recursive_directory_iterator(root, ignored)) {
    files.push_back(std::filesystem::relative(entry.path(), root).generic_string() +
                    (entry.is_directory() ? "/" : ""));
  }
  std::sort(files.begin(), files.end());
  return files;
}

// text as one word for /bin/sh (the Linux tests' commands, and the Linux programs the Windows
// tests start through a shell).
inline std::string Quote(const std::string &text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

#ifdef _WIN32
#include "tests/support/win32/ProgramRun.h"
#else
#include "tests/support/posix/ProgramRun.h"
#endif
