// The process's error mode on Linux: with PLAT_SEM_FAILCRITICALERRORS a write past the file-size
// limit fails with ERROR_FILE_TOO_LARGE and the process goes on; without it the system's signal
// ends the process. Each case runs in a child of its own, whose limit and signal handling are its
// own.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <string>

#include "platform/PlatError.h"
#include "platform/PlatFile.h"
#include "platform/PlatProcess.h"
#include "tests/support/TempDir.h"

namespace {

// Writes 8 KiB to path under a limit of 4 KiB; exits 0 when the write failed with
// ERROR_FILE_TOO_LARGE, else 1.
void WritePastTheLimit(const std::string &path, uint32_t mode) {
  PlatSetErrorMode(mode);
  struct rlimit limit = {4096, 4096};
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) exit(2);
  PLATFILE file = PlatFileCreate(path.c_str(), PLAT_CREATE_ALWAYS);
  if (file == PLAT_INVALID_FILE) exit(3);
  static const char bytes[8192] = {0};
  uint32_t written = 0;
  const int wrote = PlatFileWrite(file, bytes, sizeof bytes, &written);
  // The first 4 KiB may be written before the write meets the limit; the second write then
  // meets it at once.
  const int again = wrote ? PlatFileWrite(file, bytes, sizeof bytes, &written) : 0;
  exit(!again && PlatGetLastError() == ERROR_FILE_TOO_LARGE ? 0 : 1);
}

TEST(PlatProcessPosix, AWritePastTheFileSizeLimitFailsOnlyInTheFailingMode) {
  TempDir dir;
  const std::string path = dir.Native("big");
  EXPECT_EXIT(WritePastTheLimit(path, PLAT_SEM_FAILCRITICALERRORS), ::testing::ExitedWithCode(0),
              "");
  EXPECT_EXIT(WritePastTheLimit(path, 0), ::testing::KilledBySignal(SIGXFSZ), "");
}

}  // namespace
