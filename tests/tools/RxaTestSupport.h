// What the rxa tool's tests share: a work directory of the test's own in which rxa runs, and the
// signing tests' steps, and trees of files for make-patch.
#pragma once
#include <gtest/gtest.h>
#include <stdint.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/PlatError.h"
#include "tests/support/TempDir.h"
#include "tests/support/ToolRun.h"

// Where the two systems answer rxa differently. A path through a directory that is not there:
// Linux has one code for a missing file and a missing directory, Windows tells them apart. A
// file's name: on Linux it may hold a colon or a backslash, on Windows neither.
#ifdef _WIN32
constexpr uint32_t kMissingDirectoryCode = ERROR_PATH_NOT_FOUND;
constexpr bool kNamesMayHoldColonsAndBackslashes = false;
#else
constexpr uint32_t kMissingDirectoryCode = ERROR_FILE_NOT_FOUND;
constexpr bool kNamesMayHoldColonsAndBackslashes = true;
#endif

class RxaFixture : public ::testing::Test {
 protected:
#ifndef _WIN32
  // Runs command with /bin/sh in the work directory and collects what it printed.
  Result Shell(const std::string &command) { return RunShell(command, dir_.Path(), Work()); }
#endif

  // Runs rxa with args (no shell) in the work directory.
  Result Rxa(const std::vector<std::string> &args) {
    return RunProgram(RXA_PATH, args, dir_.Path(), Work());
  }

  // The same with standard output exactly as rxa wrote it, for the bytes that cat prints.
  Result RxaBytes(const std::vector<std::string> &args) {
    return RunProgramBytes(RXA_PATH, args, dir_.Path(), Work());
  }

  // The directory the commands run in, apart from where their output is caught.
  std::string Work() {
    const std::string work = dir_.Native("work");
    std::filesystem::create_directories(work);
    return work;
  }
  std::string At(const std::string &name) { return Work() + "/" + name; }

  TempDir dir_;
};

// The signing tests: key pairs made by rxa, damaged archives and verdicts.
class RxaSignFixture : public RxaFixture {
 protected:
  // A key pair k.pem and k.pub made by rxa itself.
  void Keygen(const std::string &name = "k") {
    Result r = Rxa({"keygen", "-o", name});
    ASSERT_EQ(r.exit, 0) << r.err;
  }

  // Replaces the byte at at of the file name by its complement.
  void Flip(const std::string &name, uint64_t at) {
    std::string bytes = ReadAll(At(name));
    ASSERT_LT(at, bytes.size());
    bytes[at] = (char)~bytes[at];
    WriteAll(At(name), bytes);
  }

  // The printed verdict of rxa verify, checking that a verdict goes with its exit status.
  std::string Verdict(const std::vector<std::string> &args) {
    std::vector<std::string> line{"verify"};
    line.insert(line.end(), args.begin(), args.end());
    Result r = Rxa(line);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit, r.out == "KARCHIVE_AUTH_VERIFIED\n" ? 0 : 1) << r.out;
    return r.out;
  }
};

// Files of a tree: a path with slashes, and its contents.
typedef std::vector<std::pair<std::string, std::string>> FILES;

inline void MakeTree(const std::string &root, const FILES &files) {
  std::filesystem::create_directories(root);
  for (const auto &file : files) {
    const std::filesystem::path path = std::filesystem::path(root) / file.first;
    if (file.first.back() == '/') {
      std::filesystem::create_directories(path);
      continue;
    }
    std::filesystem::create_directories(path.parent_path());
    WriteAll(path.string(), file.second);
  }
}
