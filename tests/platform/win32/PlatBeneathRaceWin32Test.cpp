// Names beneath a directory while another process swaps a directory on the way for a link out
// of it. Under Wine a process of the build machine renames what it likes, whatever the
// system's sharing rules say, so holding the directory does not stop it; what keeps the acts
// inside is that after the check they go through the held directory and look up no path.
// The swapper is a Linux process, as a real one would be; the test asserts that the outside
// directory lost and gained nothing, and that the race did happen (both states were seen).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "TempDir.h"
#include "platform/PlatBeneath.h"
#include "platform/PlatError.h"
#include "platform/PlatFile.h"
#include "platform/PlatFileReplace.h"
#include "platform/PlatTime.h"
#include "tests/platform/PlatFileReplaceFixture.h"
#include "win32/ProgramRun.h"

namespace fs = std::filesystem;

namespace {

// Swaps base/Data (a directory) and base/link (a link to the outside) back and forth until the
// file "stop" appears (or 40 s pass), then leaves the number of rounds in "swaps". Each round
// ends with Data the directory again. The link stays for the first pause, the directory for the
// second: 2 ms and 5 ms let a few hundred tries meet both states and every change between them
// many times (an act by path after the check went out dozens of times a run). Wine itself still
// acts by path in two places that no call of ours reaches (it unlinks a file deleted through a
// handle by the name it kept at the open, and renames by the names it kept), so a swapper that
// renames within microseconds of the act can still lead those out; at these pauses that was
// not seen in 25 runs.
const char kSwapper[] =
    "my ($dir, $link, $real) = @ARGV; chdir $dir or die; my $n = 0; my $end = time + 40;"
    "until (-e 'stop' || time > $end) {"
    "  rename 'base/Data', 'base/Data.real' or last; rename 'base/link', 'base/Data' or last;"
    "  select(undef, undef, undef, $link);"
    "  rename 'base/Data', 'base/link' or last; rename 'base/Data.real', 'base/Data' or last;"
    "  select(undef, undef, undef, $real); ++$n; }"
    "open my $f, '>', 'swaps.part' or die; print $f $n; close $f; rename 'swaps.part', 'swaps';";

constexpr int kTries = 300;

// Stops the swapper and removes the link however the test ends: the directory's removal would
// otherwise walk through the link.
struct SWAPPER {
  const TempDir &dir;
  ~SWAPPER() {
    WriteAll(dir.Native("stop"), "");
    for (int waited = 0; waited < 1000 && !fs::exists(dir.Native("swaps")); ++waited) {
      PlatSleep(10);
    }
    RunLinuxProgram({"/bin/rm", "-f", UnixOf(dir.System("base\\link"))}, dir.System());
  }
};

}  // namespace

TEST(PlatBeneathRaceWin32, ADirectorySwappedForALinkFromLinuxNeverLeadsOut) {
  TempDir dir;
  for (const char *name : {"outside", "base", "base\\Data"}) fs::create_directory(dir.Native(name));
  std::set<std::string> outsideBefore;  // the names outside, each holding "outside"
  for (int i = 0; i < kTries; ++i) {
    const std::string name = "old" + std::to_string(i) + ".txt";
    WriteAll(dir.Native("outside\\" + name), "outside");
    WriteAll(dir.Native("base\\Data\\" + name), "inside");
    outsideBefore.insert(name);
  }
  Result made = RunLinuxProgram(
      {"/bin/ln", "-s", UnixOf(dir.System("outside")), UnixOf(dir.System("base\\link"))},
      dir.System());
  ASSERT_EQ(made.exit, 0) << made.err;
  SWAPPER swapper{dir};
  Result started = RunLinuxProgram({"/bin/sh", "-c", "\"$@\" </dev/null >/dev/null 2>&1 &",
                                    "swapper", "/usr/bin/perl", "-e", kSwapper,
                                    UnixOf(dir.System()), "0.002", "0.005"},
                                   dir.System());
  ASSERT_EQ(started.exit, 0) << started.err;

  const std::string base = dir.System("base");
  int inside = 0, refused = 0, other = 0;
  for (int i = 0; i < kTries; ++i) {
    const std::string number = std::to_string(i);
    for (int act = 0; act < 2; ++act) {
      const int done = act == 0 ? PlatFileDeleteBeneath(base.c_str(), ("Data\\old" + number +
                                                                          ".txt").c_str())
                                : Replace(base.c_str(), "Data\\new" + number + ".txt",
                                          PLAT_REPLACE_FOLLOW_LINK | PLAT_REPLACE_EXCLUSIVE,
                                          "new");
      if (done) ++inside;
      else if (PlatGetLastError() == ERROR_ACCESS_DENIED) ++refused;  // the link was there
      else ++other;  // the name was missing between two renames
    }
  }
  WriteAll(dir.Native("stop"), "");
  for (int waited = 0; waited < 1000 && !fs::exists(dir.Native("swaps")); ++waited) PlatSleep(10);
  ASSERT_TRUE(fs::exists(dir.Native("swaps"))) << "the swapper ended";
  const std::string swaps = ReadAll(dir.Native("swaps"));

  // Nothing outside written, made or deleted.
  std::set<std::string> missing = outsideBefore;
  for (const std::string &name : Listing(dir.Native("outside"))) {
    EXPECT_EQ(missing.erase(name), 1u) << name << " made outside";
    EXPECT_EQ(ReadAll(dir.Native("outside\\" + name)), "outside") << name << " written";
  }
  for (const std::string &name : missing) ADD_FAILURE() << name << " deleted outside";
  EXPECT_GT(inside, 0) << "the directory was seen";
  EXPECT_GT(refused, 0) << "the link was seen";
  std::cout << "swaps " << swaps << ", acts inside " << inside << ", refused " << refused
            << ", name missing " << other << "\n";
}
