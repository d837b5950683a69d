// Names beneath a directory while another process swaps a directory on the way for a link out
// of it. Under Wine a process of the build machine renames what it likes, whatever the
// system's sharing rules say, so holding the directory does not stop it; what keeps the acts
// inside is that after the check they go through the held directory and look up no path.
// The swapper is a Linux process, as a real one would be; the test asserts that the outside
// directory lost and gained nothing, and that the race did happen (both states were seen).
#include <gtest/gtest.h>

#include <stdlib.h>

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

std::string UnixOf(const std::string &windows) {
  std::string path = windows.substr(2);
  for (char &c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

// Swaps base/Data (a directory) and base/link (a link to the outside) back and forth, as fast as
// renames go, until the file "stop" appears (or 40 s pass), then leaves the number of swaps in
// "swaps". Each round ends with Data the directory again.
const char kSwapper[] =
    "my ($dir, $link, $real) = @ARGV; chdir $dir or die; my $n = 0; my $end = time + 40;"
    "until (-e 'stop' || time > $end) {"
    "  rename 'base/Data', 'base/Data.real' or last; rename 'base/link', 'base/Data' or last;"
    "  select(undef, undef, undef, $link);"
    "  rename 'base/Data', 'base/link' or last; rename 'base/Data.real', 'base/Data' or last;"
    "  select(undef, undef, undef, $real); ++$n; }"
    "open my $f, '>', 'swaps.part' or die; print $f $n; close $f; rename 'swaps.part', 'swaps';";

constexpr int kTries = 300;

}  // namespace

TEST(PlatBeneathRaceWin32, ADirectorySwappedForALinkFromLinuxNeverLeadsOut) {
  TempDir dir;
  for (const char *name : {"outside", "base", "base\\Data"}) fs::create_directory(dir.Native(name));
  std::set<std::string> outsideBefore;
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
  Result started = RunLinuxProgram({"/bin/sh", "-c", "\"$@\" </dev/null >/dev/null 2>&1 &",
                                    "swapper", "/usr/bin/perl", "-e", kSwapper,
                                    UnixOf(dir.System()), getenv("PL") ? getenv("PL") : "0.0002", getenv("PR") ? getenv("PR") : "0.001"},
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

  std::set<std::string> outsideAfter;
  for (const std::string &name : Listing(dir.Native("outside"))) {
    outsideAfter.insert(name);
    EXPECT_EQ(ReadAll(dir.Native("outside\\" + name)), "outside") << name;
  }
  EXPECT_EQ(outsideAfter, outsideBefore) << "nothing outside written or deleted";
  EXPECT_GT(inside, 0) << "the directory was seen";
  EXPECT_GT(refused, 0) << "the link was seen";
  std::cout << "swaps " << swaps << ", acts inside " << inside << ", refused " << refused
            << ", name missing " << other << "\n";
  RunLinuxProgram({"/bin/rm", "-f", UnixOf(dir.System("base\\link"))}, dir.System());
}
