// What the start tests of both systems use: a run to the end, a report read back, and to make
// the programs they start, the ending of a program's file name, a program that starts and ends
// at once, a file written as a program, and the programs that only this system cannot start.
// Linux starts shell scripts; Windows starts copies of the build's start helper
// (TEST_START_HELPER).
#pragma once
#include <stdint.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TempDir.h"
#include "ToolRun.h"
#include "platform/PlatError.h"
#include "platform/PlatEvent.h"
#include "platform/PlatProcess.h"
#ifndef _WIN32
#include <sys/stat.h>
#endif

// A program that cannot be started: its path and working directory as names inside the test's
// directory ("." the directory itself; null and "" passed as they are), and the error it gives.
struct STARTFAILURE {
  const char *what;
  const char *path;
  const char *directory;
  uint32_t error;
};

// The "key=value" lines of a report (the start helper's), the last one of each key.
inline std::map<std::string, std::string> Report(const std::string &path) {
  std::map<std::string, std::string> report;
  std::istringstream lines(ReadAll(path));
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t equals = line.find('=');
    if (equals != std::string::npos) report[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return report;
}

// Starts path in directory and waits for it; its exit code, or -1 (with a failure).
inline int64_t RunToEnd(const std::string &path, const std::string &directory) {
  PLATPROCESS *process = nullptr;
  if (!PlatProcessStart(path.c_str(), directory.c_str(), &process)) {
    ADD_FAILURE() << "cannot start " << path << ": " << PlatGetLastError();
    return -1;
  }
  EXPECT_EQ(PlatProcessWait(process, PLAT_WAIT_INFINITE), 1);
  uint32_t code = 0;
  EXPECT_EQ(PlatProcessExitCode(process, &code), 1);
  PlatProcessClose(process);
  return code;
}

#ifdef _WIN32
const char kProgramEnding[] = ".exe";

// The helper as Windows reaches it (the build gives the build machine's path).
inline std::string Helper() {
  std::error_code error;
  return std::filesystem::absolute(TEST_START_HELPER, error).string();
}

// A copy of the helper at path, its directories made.
inline void PlaceHelper(const std::string &path) {
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
  ASSERT_TRUE(std::filesystem::copy_file(Helper(), path,
                                         std::filesystem::copy_options::overwrite_existing, error))
      << path << ": " << error.message();
}

inline void PlaceProgram(const std::string &path) { PlaceHelper(path); }

// A file at path that the system takes for a program by its name.
inline void WriteProgram(const std::string &path, const std::string &contents) {
  WriteAll(path, contents);
}

// What Windows alone refuses: an empty file, and a missing program in a missing working
// directory, where the working directory is looked at first.
inline std::vector<STARTFAILURE> SystemStartFailures(const TempDir &temp) {
  WriteAll(temp.Native("empty.exe"), "");
  return {{"an empty file", "empty.exe", ".", ERROR_BAD_EXE_FORMAT},
          {"both missing", "missing.exe", "no work", ERROR_DIRECTORY}};
}
#else
const char kProgramEnding[] = ".sh";

// A file at path with contents, executable unless mode says otherwise.
inline void WriteProgram(const std::string &path, const std::string &contents,
                         mode_t mode = 0755) {
  WriteAll(path, contents);
  chmod(path.c_str(), mode);
}

inline void PlaceProgram(const std::string &path) { WriteProgram(path, "#!/bin/sh\nexit 0\n"); }

// What Linux alone refuses: a script without its exec bit, and one whose interpreter is missing.
inline std::vector<STARTFAILURE> SystemStartFailures(const TempDir &temp) {
  WriteProgram(temp.Native("plain.sh"), "#!/bin/sh\nexit 0\n", 0644);
  WriteProgram(temp.Native("lost.sh"), "#!/no/such/interpreter\n");
  return {{"no exec bit", "plain.sh", ".", ERROR_ACCESS_DENIED},
          {"missing interpreter", "lost.sh", ".", ERROR_FILE_NOT_FOUND}};
}
#endif
