// The confinement tests' fixture of the system they are built for: StagerConfinement, a stager
// sandbox with files outside the game directory that no run may touch (read back byte for byte
// afterwards), among them a program that the patch must never start, named as the system's
// programs are (kToolName).
#pragma once
#include <string>

#include "tests/support/StagerRunFixture.h"

namespace stager_run {

#ifdef _WIN32
const char kToolName[] = "tool.exe";
#else
const char kToolName[] = "tool.sh";
#endif

class StagerConfinement : public StagerRun {
 protected:
  void SetUp() override {
    StagerRun::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    outside_ = At("outside");
    MakeOutside();
  }

  // The files outside the game directory, made afresh.
  void MakeOutside() {
#ifdef _WIN32
    RunLinux({"/bin/rm", "-rf", UnixPath(outside_)});
#endif
    const fs::path outside = outside_;
    fs::create_directories(outside / "dir");
    WriteAll((outside / "file.txt").string(), "outside file\n");
    WriteAll((outside / "dir" / "old.txt").string(), "outside old\n");
    // A program outside that the patch must never start.
    const std::string tool = (outside / kToolName).string();
#ifdef _WIN32
    fs::copy_file(MARK_PROGRAM, tool);
#else
    WriteAll(tool, "#!/bin/sh\necho outside >> " + Quote(Marks()) + "\n");
    chmod(tool.c_str(), 0755);
#endif
    outsideBefore_ = Contents(outside_);
  }

  // Makes the directory dir and those above it, however long its path.
  void MakeDirectories(const std::string &dir) {
#ifdef _WIN32
    // Made from Linux: Windows makes no directory whose path leaves no room for a file name.
    Result made = RunLinux({"/bin/mkdir", "-p", UnixPath(dir)});
    ASSERT_EQ(made.exit, 0) << made.err;
#else
    fs::create_directories(dir);
#endif
  }

#ifndef _WIN32
  void Link(const std::string &target, const std::string &name) {
    fs::create_symlink(target, game_ + "/" + name);
  }
#endif

  std::string outside_;
  CONTENTS outsideBefore_;
};

inline std::string CreateLine(const std::string &path, uint32_t code) {
  return "ERROR: unable to create file '" + path + "'\n" + CodeText(code) + "\n\n";
}

}  // namespace stager_run
