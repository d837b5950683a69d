// The line a run started from a terminal ends with: the installation directory and the patch in
// the form the user types them, and the run's outcome; cut, never overrun, in a small buffer.
// That it reaches a terminal and nothing else is tested end to end on Linux
// (run/StagerTerminalPosixTest.cpp).
#include "stager/RunSummary.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A directory and a patch in the system's form, and how the user writes them.
#ifdef _WIN32
const char kGame[] = "C:\\Games\\Vorgath", kGameShown[] = "C:\\Games\\Vorgath";
const char kPatch[] = "C:\\Downloads\\vorgath-1.01.exe",
           kPatchShown[] = "C:\\Downloads\\vorgath-1.01.exe";
#else
const char kGame[] = "\\opt\\vorgath", kGameShown[] = "/opt/vorgath";
const char kPatch[] = "\\srv\\vorgath-1.01", kPatchShown[] = "/srv/vorgath-1.01";
#endif

std::string Line(const char *dir, const char *patch, int failed, int warned) {
  char line[512];
  RunSummaryLine(dir, patch, failed, warned, line, sizeof line);
  return line;
}

}  // namespace

TEST(RunSummary, TheLineNamesTheDirectoryThePatchAndTheOutcome) {
  const std::string game = kGameShown, patch = kPatchShown;
  struct CASE {
    const char *dir, *patch;
    int failed, warned;
    std::string line;
  } const cases[] = {
      {kGame, kPatch, 0, 0, "stager: patched " + game + " with " + patch},
      {kGame, kPatch, 0, 1, "stager: patched " + game + " with " + patch +
                                ", with warnings (see the log)"},
      {kGame, kPatch, 1, 1, "stager: failed to patch " + game + " with " + patch},
      {"", kPatch, 1, 1,
       "stager: failed to patch with " + patch + " (no installation directory found)"},
      {kGame, "", 0, 0, "stager: patched " + game + " with this program"},
  };
  for (const CASE &c : cases) {
    EXPECT_EQ(Line(c.dir, c.patch, c.failed, c.warned), c.line);
  }
}

TEST(RunSummary, ALineThatDoesNotFitIsCut) {
  char line[16];
  line[15] = 'x';
  RunSummaryLine(kGame, kPatch, 0, 0, line, 12);
  EXPECT_EQ(std::string(line), "stager: pat");
  EXPECT_EQ(line[15], 'x');
}
