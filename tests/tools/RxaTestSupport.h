// What the rxa tool's tests share: a work directory of the test's own in which rxa runs.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"
#include "tests/support/ToolRun.h"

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

  // The directory the commands run in, apart from where their output is caught.
  std::string Work() {
    const std::string work = dir_.Native("work");
    std::filesystem::create_directories(work);
    return work;
  }
  std::string At(const std::string &name) { return Work() + "/" + name; }

  TempDir dir_;
};
