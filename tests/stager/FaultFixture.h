// What the fault tests share: the platform read that fails at a chosen call, the patch of three
// extractions and a deletion whose reads are told apart by position, the installation before and
// after each step, and the fixture that runs it. FaultTest.cpp has the faults of both systems,
// FaultPosixTest.cpp the fatal report, whose death test needs the child's files to be the
// parent's (a fork).
#pragma once
#include "ScriptTestSupport.h"

#include <algorithm>
#include <map>
#include <set>

#include "kiln/archive/KArchiveInternal.h"
#include "kiln/err/KErr.h"
#include "platform/PlatCrypto.h"
#include "platform/PlatError.h"
#include "platform/PlatFile.h"
#include "stager/ExecutablePath.h"

namespace patch_fault_test {

using namespace script_test;
namespace fs = std::filesystem;

// The platform read under the archive module. It notes where each call starts reading, so that
// a test can tell whose bytes it was after, and the failAt-th call fails with code, having
// delivered nothing.
struct READFAULT {
  uint32_t failAt = 0;  // 0: none fails
  uint32_t code = 0;
  std::vector<uint64_t> positions;
};
inline READFAULT g_fault;

inline int FaultyRead(PLATFILE file, void *buffer, uint32_t size, uint32_t *bytesRead) {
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
inline std::vector<ASKED> g_asked;

// Every file below root with its contents, by its path relative to root; a directory with a
// trailing slash and no contents.
typedef std::map<std::string, std::string> CONTENTS;
inline CONTENTS Contents(const std::string &root) {
  CONTENTS contents;
  for (const auto &entry : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(entry.path(), root).generic_string();
    if (entry.is_directory()) {
      contents[name + "/"] = "";
    } else {
      contents[name] = ReadAll(entry.path().string());
    }
  }
  return contents;
}

// The steps of the run that read the archive, in their order. The signature check between the
// open and the script reads the archive through a mapping, not through the read under test.
enum STEP { kOpen, kScript, kExtractA, kExtractB, kExtractC, kStepCount };
inline const char *const kStepNames[kStepCount] = {"open", "script", "Extract a.txt",
                                            "Extract Data\\b.bin", "Extract c.txt"};

// The patch: three extractions, the middle one of several sectors (4096 bytes each), so that a
// read can fail inside it, and a deletion between the second and the third.
constexpr char kPatchScript[] =
    "Extract a.txt\nExtract Data\\b.bin\nDelete old.txt\nExtract c.txt\n";
inline const char *const kExtracted[] = {"a.txt", "Data\\b.bin", "c.txt"};
constexpr char kNewA[] = "new a\n";
constexpr char kNewC[] = "new c\n";
inline std::string NewB() {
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

constexpr uint32_t kCodes[] = {ERROR_READ_FAULT, ERROR_HANDLE_EOF};

}  // namespace patch_fault_test
