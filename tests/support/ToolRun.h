// Running a command-line tool end to end from a test: through /bin/sh, with what it printed to
// standard output and standard error caught in files, and its exit status.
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

#include "kiln/err/KErr.h"

struct Result {
  int exit;
  std::string out;
  std::string err;
};

// text as one word for /bin/sh.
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

inline std::string Slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void Spill(const std::string &path, const std::string &contents) {
  std::ofstream(path, std::ios::binary) << contents;
}

// The text of code as a tool prints it: the message without its line end.
inline std::string CodeText(uint32_t code) {
  char text[512];
  if (!KErrCodeText(code, text, sizeof text)) return "";
  std::string line = text;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

// program and its arguments as one command line.
inline std::string CommandLine(const std::string &program, const std::vector<std::string> &args) {
  std::string command = Quote(program);
  for (const std::string &arg : args) command += " " + Quote(arg);
  return command;
}

// Runs command with /bin/sh (in directory, when one is given), catching its output in files
// under scratch.
inline Result RunShell(const std::string &command, const std::string &scratch,
                       const std::string &directory = "") {
  const std::string out = scratch + "/stdout";
  const std::string err = scratch + "/stderr";
  const std::string line = (directory.empty() ? "" : "cd " + Quote(directory) + " && ") + "(" +
                           command + ") >" + Quote(out) + " 2>" + Quote(err) + "; echo $?";
  FILE *pipe = popen(line.c_str(), "r");
  char status[32] = "";
  if (pipe) {
    if (!fgets(status, sizeof status, pipe)) status[0] = '\0';
    pclose(pipe);
  }
  return {status[0] ? atoi(status) : -1, Slurp(out), Slurp(err)};
}

// count bytes that differ from seed to seed.
inline std::string Pattern(size_t count, uint32_t seed) {
  std::string bytes(count, '\0');
  uint32_t state = seed * 2654435761u + 3;
  for (size_t i = 0; i < count; ++i) {
    state = state * 1103515245u + 12345u;
    bytes[i] = (char)(state >> 16);
  }
  return bytes;
}

// Every file below root, as paths relative to it (directories with a trailing slash), sorted.
inline std::vector<std::string> Tree(const std::string &root) {
  std::vector<std::string> files;
  std::error_code ignored;
  for (auto &entry : std::filesystem::recursive_directory_iterator(root, ignored)) {
    files.push_back(std::filesystem::relative(entry.path(), root).string() +
                    (entry.is_directory() ? "/" : ""));
  }
  std::sort(files.begin(), files.end());
  return files;
}
