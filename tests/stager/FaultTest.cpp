// Faults under the stager's script run, in-process: reads of the patch archive that fail at a
// chosen call in each of the archive module's I/O error modes, a cryptography library that is not
// there, and a run log that cannot be written. Every case checks the run's result and its log,
// and that the installation holds what it held before the run but for the commands that ran.
#include "ScriptTestSupport.h"

#include <algorithm>
#include <map>
#include <set>

#include "kiln/archive/KArchiveInternal.h"
#include "kiln/err/KErr.h"
#include "kiln/util/KStr.h"
#include "platform/PlatCrypto.h"
#include "platform/PlatDialog.h"
#include "platform/PlatError.h"
#include "platform/PlatFile.h"
#include "platform/PlatMessageBox.h"
#include "stager/PathText.h"

using namespace script_test;

namespace {

namespace fs = std::filesystem;

// The platform read under the archive module. It notes where each call starts reading, so that
// a test can tell whose bytes it was after, and the failAt-th call fails with code, having
// delivered nothing.
struct READFAULT {
  uint32_t failAt = 0;  // 0: none fails
  uint32_t code = 0;
  std::vector<uint64_t> positions;
};
READFAULT g_fault;

int FaultyRead(PLATFILE file, void *buffer, uint32_t size, uint32_t *bytesRead) {
  uint64_t position = 0;
  PlatFileSeek(file, 0, PLAT_SEEK_CURRENT, &position);
  g_fault.positions.push_back(position);
  if (g_fault.positions.size() == g_fault.failAt) {
    *bytesRead = 0;
    PlatSetLastError(g_fault.code);
    return 0;
  }
  return PlatFileRead(file, buffer, size, bytesRead);
}

// What the I/O error callback was asked.
struct ASKED {
  std::string name;
  uint32_t code;
  uint32_t retry;
  bool operator==(const ASKED &other) const {
    return name == other.name && code == other.code && retry == other.retry;
  }
};
std::vector<ASKED> g_asked;

uint32_t RetryOnce(const char *name, uint32_t code, uint32_t retry) {
  g_asked.push_back({name ? name : "<null>", code, retry});
  return retry == 0;
}

uint32_t GiveUp(const char *name, uint32_t code, uint32_t retry) {
  g_asked.push_back({name ? name : "<null>", code, retry});
  return 0;
}

// A message box that writes what it was to show into a file (the fatal report's process does
// not live to tell) and answers OK.
std::string g_boxRecord;
int RecordingBox(const char *text, const char *caption, uint32_t) {
  std::ofstream out(g_boxRecord, std::ios::binary | std::ios::app);
  out << (caption ? caption : "") << "\n" << (text ? text : "") << "\n";
  return PLAT_IDOK;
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

// Every file below root with its contents, by its path relative to root; a directory with a
// trailing slash and no contents.
typedef std::map<std::string, std::string> CONTENTS;
CONTENTS Contents(const std::string &root) {
  CONTENTS contents;
  for (const auto &entry : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(entry.path(), root).string();
    if (entry.is_directory()) {
      contents[name + "/"] = "";
    } else {
      contents[name] = ReadFile(entry.path().string());
    }
  }
  return contents;
}

// The steps of the run that read the archive, in their order. The signature check between the
// open and the script reads the archive through a mapping, not through the read under test.
enum STEP { kOpen, kScript, kExtractA, kExtractB, kExtractC, kStepCount };
const char *const kStepNames[kStepCount] = {"open", "script", "Extract a.txt",
                                            "Extract Data\\b.bin", "Extract c.txt"};

// The patch: three extractions, the middle one of several sectors (4096 bytes each), so that a
// read can fail inside it, and a deletion between the second and the third.
constexpr char kPatchScript[] =
    "Extract a.txt\nExtract Data\\b.bin\nDelete old.txt\nExtract c.txt\n";
const char *const kExtracted[] = {"a.txt", "Data\\b.bin", "c.txt"};
const char kNewA[] = "new a\n";
const char kNewC[] = "new c\n";
std::string NewB() {
  std::string bytes(10000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = (char)(i * 7 + i / 251);
  return bytes;
}

// How many of the script's four commands have run when each step meets its failure.
constexpr int kCommandsBefore[kStepCount] = {0, 0, 0, 1, 3};

class PatchFault : public SignedScriptRun {
 protected:
  void SetUp() override {
    SignedScriptRun::SetUp();
    if (IsSkipped()) return;
    g_fault = READFAULT();
    g_asked.clear();
    KArchiveSetReadFunction(FaultyRead);
    BuildPatch();
    MakeInstallation();
    before_ = Contents(InstallNative());
  }

  void TearDown() override {
    KArchiveSetReadFunction(nullptr);
    KArchiveSetIoErrorMode(KFILE_IOERR_FAIL, nullptr);
    PlatCryptoSetLibraryName(nullptr);
    LogSetWriteFunction(nullptr);
    SetExecutablePathFunction(nullptr);
    SignedScriptRun::TearDown();
  }

  // The signed patch archive, with its layout kept so that reads can be told apart by position.
  void BuildPatch() {
    std::vector<RXAINPUT> inputs(4);
    inputs[0].name = "stager.lst";
    inputs[0].data.assign(kPatchScript, kPatchScript + strlen(kPatchScript));
    const std::string contents[] = {kNewA, NewB(), kNewC};
    for (int i = 0; i < 3; ++i) {
      inputs[i + 1].name = kExtracted[i];
      inputs[i + 1].data.assign(contents[i].begin(), contents[i].end());
    }
    RXAOPTIONS options;
    options.signingKey = BuildPem();
    RXABYTES bytes;
    RXAERROR error;
    ASSERT_TRUE(RxaLayoutBuild(inputs, options, &layout_, &error)) << error.text;
    ASSERT_TRUE(RxaLayoutSerialise(layout_, &bytes, &error)) << error.text;
    ASSERT_TRUE(RxaLayoutSign(layout_, options.signingKey, &bytes, &error)) << error.text;
    ASSERT_EQ(layout_.prefix.size(), 0u) << "positions below are counted from the header";
    WriteFile(dir_.Native("patch.rxa"), std::string(bytes.begin(), bytes.end()));
    path_ = dir_.System("patch.rxa");
  }

  // The installation before every run: a target of the first Extract already there, the file
  // the Delete removes, one the script never names, the directory of the second Extract and the
  // updater that a successful run starts.
  void MakeInstallation() {
    fs::remove_all(InstallNative());
    fs::create_directories(InstallNative("Data"));
    WriteFile(InstallNative("a.txt"), "old a\n");
    WriteFile(InstallNative("old.txt"), "old\n");
    WriteFile(InstallNative("keep.txt"), "keep\n");
    Program("QXUPDATE.EXE", "updater");
    fs::remove(Marker());
  }

  // The installation once the first commands of the script's commands have run.
  CONTENTS Expected(int commands) const {
    CONTENTS state = before_;
    if (commands > 0) state["a.txt"] = kNewA;
    if (commands > 1) state["Data/b.bin"] = NewB();
    if (commands > 2) state.erase("old.txt");
    if (commands > 3) state["c.txt"] = kNewC;
    return state;
  }

  // The step whose bytes a read at position is after: a file's stored bytes belong to the step
  // that loads it, the header and the two tables to the open; -1 for anything else.
  int StepAt(uint64_t position) const {
    for (int block = 0; block < 4; ++block) {
      const BLOCKENTRY &entry = layout_.blocks[block];
      const uint64_t end = (uint64_t)entry.dataOffset + entry.storedSize;
      if (position >= entry.dataOffset && position < end) return kScript + block;
    }
    const ARCHIVEHEADER &header = layout_.header;
    if (position == 0 || position == header.hashTableOffset ||
        position == header.blockTableOffset) {
      return kOpen;
    }
    return -1;
  }

  // The line a failed step leaves, the failed read's code in it.
  std::string Line(int step, uint32_t code) const {
    if (step == kOpen) {
      return "ERROR: unable to open patch archive '" + path_ + "'\n" + CodeText(code) + "\n\n";
    }
    // A script that cannot be loaded fails its archive without a line of its own: the run's
    // result line is all the log tells.
    if (step == kScript) return "";
    return "ERROR: unable to load file '" + std::string(kExtracted[step - kExtractA]) +
           "' from patch archive\n" + CodeText(code) + "\n\n";
  }

  // A run in a fresh installation whose failAt-th read fails with code (0: none fails).
  int RunWithFault(uint32_t failAt, uint32_t code) {
    MakeInstallation();
    LogReset();
    g_asked.clear();
    g_fault.positions.clear();
    g_fault.failAt = failAt;
    g_fault.code = code;
    return Run({path_});
  }

  // The step of every read of a run without a fault, in call order; the run itself must be
  // clean, and every step must read, or the cases below would leave a step out.
  std::vector<int> ReadSteps() {
    EXPECT_TRUE(RunWithFault(0, 0));
    EXPECT_EQ(Log(), "");
    EXPECT_EQ(Contents(InstallNative()), Expected(4));
    EXPECT_EQ(MarkerLines(1), "updater 0\n");
    std::vector<int> steps;
    std::set<int> met;
    for (uint64_t position : g_fault.positions) {
      const int step = StepAt(position);
      EXPECT_GE(step, 0) << "a read at " << position << " belongs to no step";
      EXPECT_TRUE(steps.empty() || step >= steps.back()) << "the steps read out of order";
      steps.push_back(step);
      met.insert(step);
    }
    EXPECT_EQ(met, (std::set<int>{kOpen, kScript, kExtractA, kExtractB, kExtractC}));
    EXPECT_GT(std::count(steps.begin(), steps.end(), (int)kExtractB), 1)
        << "the file of several sectors is to be read in more than one piece";
    return steps;
  }

  RXALAYOUT layout_;
  std::string path_;  // the archive, in the system's form
  CONTENTS before_;
};

const uint32_t kCodes[] = {ERROR_READ_FAULT, ERROR_HANDLE_EOF};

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

TEST_F(PatchFault, TheFatalReportNamesTheArchiveAndTheCodeAndEndsTheProcess) {
  const std::vector<int> steps = ReadSteps();
  ASSERT_FALSE(HasFailure()) << "the run without a fault is not the one the cases build on";
  g_boxRecord = dir_.Native("box");
  for (int step : {kOpen, kScript, kExtractA, kExtractB, kExtractC}) {
    // The first read of each step; a read further into a step is the same read to the report.
    const uint32_t n = (uint32_t)(std::find(steps.begin(), steps.end(), step) - steps.begin()) + 1;
    for (uint32_t code : kCodes) {
      SCOPED_TRACE(std::string(kStepNames[step]) + ", code " + std::to_string(code));
      fs::remove(g_boxRecord);
      EXPECT_EXIT(
          {
            PlatSetMessageBox(RecordingBox);
            KArchiveSetIoErrorMode(KFILE_IOERR_FATAL, nullptr);
            RunWithFault(n, code);
          },
          ::testing::ExitedWithCode(1), "patch\\.rxa : error " + std::to_string(code) + ": ");
      const std::string shown = ReadFile(g_boxRecord);
      EXPECT_NE(shown.find("File:\t" + path_ + "\n"), std::string::npos) << shown;
      EXPECT_NE(shown.find("critical error:\n\n" + CodeText(code)), std::string::npos) << shown;
      // The process ended where the read failed: what ran before stays, nothing after ran.
      EXPECT_EQ(Contents(InstallNative()), Expected(kCommandsBefore[step]));
      EXPECT_FALSE(Exists(Marker()));
    }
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
      EXPECT_EQ(ReadFile(logPath), entries + (c.fails ? "RESULT: Stager failed\r\n\r\n"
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
