// The fatal report of a failed read of the patch archive: the process ends where the read failed,
// after a message box that names the archive and the code. The death test's child is a fork, so
// what it did to the installation and the box's record are there for the parent to read.
#include "FaultFixture.h"

#include <fstream>

#include "platform/PlatMessageBox.h"

using namespace patch_fault_test;

namespace {

// A message box that writes what it was to show into a file (the fatal report's process does
// not live to tell) and answers OK.
std::string g_boxRecord;
int RecordingBox(const char *text, const char *caption, uint32_t) {
  std::ofstream out(g_boxRecord, std::ios::binary | std::ios::app);
  out << (caption ? caption : "") << "\n" << (text ? text : "") << "\n";
  return PLAT_IDOK;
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
      const std::string shown = ReadAll(g_boxRecord);
      EXPECT_NE(shown.find("File:\t" + path_ + "\n"), std::string::npos) << shown;
      EXPECT_NE(shown.find("critical error:\n\n" + CodeText(code)), std::string::npos) << shown;
      // The process ended where the read failed: what ran before stays, nothing after ran.
      EXPECT_EQ(Contents(InstallNative()), Expected(kCommandsBefore[step]));
      EXPECT_FALSE(Exists(Marker()));
    }
  }
}

}  // namespace
