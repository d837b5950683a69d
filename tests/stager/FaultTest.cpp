// Faults under the stager's script run, in-process: reads of the patch archive that fail at a
// chosen call in the archive module's I/O error modes that return (FaultPosixTest.cpp has the
// fatal one), a cryptography library that is not there, and a run log that cannot be written.
// Every case checks the run's result and its log, and that the installation holds what it held
// before the run but for the commands that ran.
#include "FaultFixture.h"

#include "kiln/util/KStr.h"
#include "platform/PlatDialog.h"

using namespace patch_fault_test;

namespace {

uint32_t RetryOnce(const char *name, uint32_t code, uint32_t retry) {
  g_asked.push_back({name ? name : "<null>", code, retry});
  return retry == 0;
}

uint32_t GiveUp(const char *name, uint32_t code, uint32_t retry) {
  g_asked.push_back({name ? name : "<null>", code, retry});
  return 0;
}

// The program's path for the run log's save: a file in the test's directory.
std::string g_executable;
uint32_t FakeExecutable(char *buffer, uint32_t size) {
  if (g_executable.size() + 1 > size) {
    PlatSetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  return KStrCopyBounded(buffer, g_executable.c_str(), size);
}

// Log writes that put out half the text and then fail, or report success after half.
int HalfThenFail(PLATFILE file, const void *data, uint32_t size, uint32_t *written) {
  PlatFileWrite(file, data, size / 2, written);
  PlatSetLastError(ERROR_DISK_FULL);
  return 0;
}
int HalfAndSucceed(PLATFILE file, const void *data, uint32_t size, uint32_t *written) {
  return PlatFileWrite(file, data, size / 2, written);
}

// text as the log stores it: every LF as CR LF.
std::string Logged(const std::string &text) {
  std::string stored;
  for (char c : text) {
    if (c == '\n') stored += '\r';
    stored += c;
  }
  return stored;
}

TEST_F(PatchFault, AFailedReadFailsTheStepThatMetIt) {
  const std::vector<int> steps = ReadSteps();
  ASSERT_FALSE(HasFailure()) << "the run without a fault is not the one the cases build on";
  // The stager's own mode, and a callback that declines the retry: the same outcome.
  struct MODE {
    const char *what;
    uint32_t mode;
    KArchiveIoErrorCallback callback;
  } const modes[] = {
      {"fail", KFILE_IOERR_FAIL, nullptr},
      {"callback that gives up", KFILE_IOERR_CALLBACK, GiveUp},
  };
  for (const MODE &mode : modes) {
    for (uint32_t code : kCodes) {
      for (uint32_t n = 1; n <= steps.size(); ++n) {
        const int step = steps[n - 1];
        SCOPED_TRACE(std::string(mode.what) + ", code " + std::to_string(code) + ", read " +
                     std::to_string(n) + " in the " + kStepNames[step]);
        KArchiveSetIoErrorMode(mode.mode, mode.callback);
        EXPECT_FALSE(RunWithFault(n, code));
        EXPECT_EQ(Log(), Line(step, code));
        EXPECT_EQ(Contents(InstallNative()), Expected(kCommandsBefore[step]));
        EXPECT_FALSE(Exists(Marker())) << "nothing starts after a failed script";
        if (mode.callback) {
          EXPECT_EQ(g_asked, (std::vector<ASKED>{{path_, code, 0}}));
        }
        // Nothing is read after the failure but what closing needs: no later step ran.
        EXPECT_EQ(g_fault.positions.size(), n);
      }
    }
  }
}

TEST_F(PatchFault, ARetryThatSucceedsGivesTheRunWithoutTheFault) {
  const std::vector<int> steps = ReadSteps();
  ASSERT_FALSE(HasFailure()) << "the run without a fault is not the one the cases build on";
  KArchiveSetIoErrorMode(KFILE_IOERR_CALLBACK, RetryOnce);
  for (uint32_t n = 1; n <= steps.size(); ++n) {
    SCOPED_TRACE("read " + std::to_string(n) + " in the " + kStepNames[steps[n - 1]]);
    EXPECT_TRUE(RunWithFault(n, ERROR_READ_FAULT));
    EXPECT_EQ(Log(), "");
    EXPECT_EQ(Contents(InstallNative()), Expected(4));
    EXPECT_EQ(MarkerLines(1), "updater 0\n");
    EXPECT_EQ(g_asked, (std::vector<ASKED>{{path_, ERROR_READ_FAULT, 0}}));
    EXPECT_EQ(g_fault.positions.size(), steps.size() + 1) << "one read more: the retry";
  }
}

TEST_F(PatchFault, AMissingCryptographyLibraryFailsTheCheckBeforeTheScript) {
  const uint32_t loads = PlatCryptoLoadCount();
  PlatCryptoSetLibraryName("libkiln-missing-crypto.so.3");
  EXPECT_FALSE(RunWithFault(0, 0));
  PlatCryptoSetLibraryName(nullptr);
  EXPECT_EQ(Log(), "ERROR: unable to authenticate archive\n\n");
  EXPECT_EQ(Contents(InstallNative()), before_);
  EXPECT_FALSE(Exists(Marker()));
  EXPECT_EQ(PlatCryptoLoadCount(), loads);
  // Only the open read the archive: neither the script nor any file was loaded.
  for (uint64_t position : g_fault.positions) EXPECT_EQ(StepAt(position), kOpen) << position;
}

TEST_F(PatchFault, ALogThatCannotBeWrittenLeavesNoLogFile) {
  const std::vector<int> steps = ReadSteps();
  ASSERT_FALSE(HasFailure()) << "the run without a fault is not the one the cases build on";
  // A run that fails in its second extraction.
  const uint32_t failing =
      (uint32_t)(std::find(steps.begin(), steps.end(), (int)kExtractB) - steps.begin()) + 1;
  g_executable = dir_.System("stager.exe");
  SetExecutablePathFunction(FakeExecutable);
  const std::string logPath = dir_.Native("stager.log");
  struct CASE {
    const char *what;
    LOGWRITEFN write;
    bool fails;  // the run fails
    bool saved;
  } const cases[] = {
      {"the platform's write", nullptr, false, true},
      {"a write that fails half way", HalfThenFail, false, false},
      {"a short write", HalfAndSucceed, false, false},
      {"a failed run, the platform's write", nullptr, true, true},
      {"a failed run, a write that fails half way", HalfThenFail, true, false},
      {"a failed run, a short write", HalfAndSucceed, true, false},
  };
  for (const CASE &c : cases) {
    SCOPED_TRACE(c.what);
    // A failed run shows the error dialog, which on a screen waits for its user.
    if (c.fails && PlatDisplayAvailable()) continue;
    WriteFile(logPath, "the log of an earlier run\r\n");
    EXPECT_EQ(RunWithFault(c.fails ? failing : 0, ERROR_READ_FAULT), c.fails ? 0 : 1);
    const std::string entries = Logged(Log());
    LogSetWriteFunction(c.write);
    FinishRun(c.fails);
    LogSetWriteFunction(nullptr);
    if (c.saved) {
      EXPECT_EQ(ReadAll(logPath), entries + (c.fails ? "RESULT: Stager failed\r\n\r\n"
                                                       : "RESULT: Stager successful\r\n\r\n"));
    } else {
      // Neither a partial log nor the earlier run's, which would pass for this run's.
      EXPECT_FALSE(Exists(logPath));
    }
    // The run's work does not depend on its log.
    EXPECT_EQ(Contents(InstallNative()), Expected(c.fails ? kCommandsBefore[kExtractB] : 4));
  }
}

}  // namespace
