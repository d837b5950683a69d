// Programs that cannot be started, on both systems: each gives its code, clears the handle and
// starts nothing. Each system's fixture (PlatProcessStartFixture.h) makes the programs its own
// way and adds what it alone refuses; what a started program sees, exit codes and waits are
// tested per backend (PlatProcessStartPosixTest.cpp, win32/PlatProcessStartWin32Test.cpp).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "TempDir.h"
#include "ToolRun.h"
#include "platform/PlatError.h"
#include "platform/PlatProcess.h"
#include "tests/platform/PlatProcessStartFixture.h"

TEST(PlatProcessStart, ProgramsThatCannotBeStarted) {
  TempDir temp;
  const std::string fine = std::string("fine") + kProgramEnding;
  const std::string noise = std::string("noise") + kProgramEnding;
  const std::string missingFile = std::string("missing") + kProgramEnding;
  const std::string missingDir = "missing\\" + fine;
  const std::string underFile = fine + "\\" + fine;
  PlaceProgram(temp.Native(fine));
  std::filesystem::create_directories(temp.Native("folder"));
  std::string bytes = Pattern(4096, 7);
  bytes[0] = 'x';  // neither "#!", an executable's magic number nor "MZ"
  WriteProgram(temp.Native(noise), bytes);
  std::vector<STARTFAILURE> cases = {
      {"null path", nullptr, ".", ERROR_INVALID_PARAMETER},
      {"null directory", fine.c_str(), nullptr, ERROR_INVALID_PARAMETER},
      {"empty path", "", ".", ERROR_INVALID_PARAMETER},
      {"empty directory", fine.c_str(), "", ERROR_INVALID_PARAMETER},
      {"missing file", missingFile.c_str(), ".", ERROR_FILE_NOT_FOUND},
      {"missing directory", missingDir.c_str(), ".", ERROR_PATH_NOT_FOUND},
      {"a file as a directory", underFile.c_str(), ".", ERROR_PATH_NOT_FOUND},
      {"a directory", "folder", ".", ERROR_ACCESS_DENIED},
      {"random bytes", noise.c_str(), ".", ERROR_BAD_EXE_FORMAT},
      {"missing working directory", fine.c_str(), "no work", ERROR_DIRECTORY},
      {"a file as working directory", fine.c_str(), fine.c_str(), ERROR_DIRECTORY},
  };
  for (const STARTFAILURE &c : SystemStartFailures(temp)) cases.push_back(c);
  // A name inside the directory in the system's form; null and "" stay as they are.
  auto inside = [&temp](const char *name) -> std::string {
    if (!name || !*name) return "";
    return std::string(name) == "." ? temp.System() : temp.System(name);
  };
  for (const STARTFAILURE &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = inside(c.path), directory = inside(c.directory);
    int stale = 0;
    PLATPROCESS *process = reinterpret_cast<PLATPROCESS *>(&stale);  // must be cleared
    PlatSetLastError(0xDEAD);
    EXPECT_EQ(PlatProcessStart(c.path ? path.c_str() : nullptr,
                               c.directory ? directory.c_str() : nullptr, &process),
              0);
    EXPECT_EQ(process, nullptr);
    EXPECT_EQ(PlatGetLastError(), c.error);
  }
  PlatSetLastError(0xDEAD);
  EXPECT_EQ(PlatProcessStart(temp.System(fine).c_str(), temp.System().c_str(), nullptr), 0);
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_PARAMETER);
}

// Programs beneath a directory that cannot be started, on both systems: the codes of the lookup
// beneath it (PlatBeneath.h) and of the start, the handle cleared, nothing started.
// Without a process, the exit code and the wait refuse the call.
TEST(PlatProcessStart, NoProcessIsAnInvalidParameter) {
  uint32_t code = 1;
  EXPECT_EQ(PlatProcessExitCode(nullptr, &code), 0);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(PlatProcessWait(nullptr, 0), 0);
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(PlatProcessStartBeneath, ProgramsThatCannotBeStarted) {
  TempDir temp;
  const std::string base = temp.System("base");
  const std::string fine = std::string("fine") + kProgramEnding;
  const std::string noise = std::string("noise") + kProgramEnding;
  PlaceProgram(temp.Native("base/" + fine));
  PlaceProgram(temp.Native(fine));  // beside the base, not beneath it
  std::filesystem::create_directories(temp.Native("base/folder"));
  std::string bytes = Pattern(4096, 7);
  bytes[0] = 'x';
  WriteProgram(temp.Native("base/" + noise), bytes);
  const std::string missing = std::string("missing") + kProgramEnding;
  const std::string underMissing = "missing\\" + fine;
  const std::string climbing = "..\\" + fine;
  const std::string missingBase = temp.System("no base");
  struct {
    const char *what;
    const char *base;
    const char *name;
    uint32_t error;
  } const cases[] = {
      {"null base", nullptr, fine.c_str(), ERROR_INVALID_PARAMETER},
      {"null name", base.c_str(), nullptr, ERROR_INVALID_PARAMETER},
      {"empty name", base.c_str(), "", ERROR_INVALID_PARAMETER},
      {"missing base", missingBase.c_str(), fine.c_str(), ERROR_PATH_NOT_FOUND},
      {"missing file", base.c_str(), missing.c_str(), ERROR_FILE_NOT_FOUND},
      {"missing directory", base.c_str(), underMissing.c_str(), ERROR_PATH_NOT_FOUND},
      {"a directory", base.c_str(), "folder", ERROR_ACCESS_DENIED},
      {"a program above the base", base.c_str(), climbing.c_str(), ERROR_ACCESS_DENIED},
      {"random bytes", base.c_str(), noise.c_str(), ERROR_BAD_EXE_FORMAT},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    int stale = 0;
    PLATPROCESS *process = reinterpret_cast<PLATPROCESS *>(&stale);  // must be cleared
    PlatSetLastError(0xDEAD);
    EXPECT_EQ(PlatProcessStartBeneath(c.base, c.name, &process), 0);
    EXPECT_EQ(process, nullptr);
    EXPECT_EQ(PlatGetLastError(), c.error);
  }
  PlatSetLastError(0xDEAD);
  EXPECT_EQ(PlatProcessStartBeneath(base.c_str(), fine.c_str(), nullptr), 0);
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_PARAMETER);
}
