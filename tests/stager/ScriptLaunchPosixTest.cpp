// Starting the updater on Linux: the shell script in its place tells the directory it runs in
// and the path it was started by; and a directory on a program's way swapped for a link out while
// the launch runs.
#include "ScriptTestSupport.h"

#include <fcntl.h>
#include <stdio.h>

#include <atomic>
#include <thread>

#include "platform/PlatBeneath.h"

using namespace script_test;

namespace {

class UpdaterStart : public SignedScriptRun {};

TEST_F(UpdaterStart, InTheInstallationDirectoryByItsPath) {
  // The updater records where it runs and as what it was started: a script is started from the
  // file the lookup opened, so its interpreter reads it as /dev/fd/N.
  WriteFile(InstallNative("QXUPDATE.EXE"),
            "#!/bin/sh\npwd -P > '" + Marker() + "'\necho \"$0 $#\" >> '" + Marker() + "'\n",
            0755);
  struct Case {
    const char *name;
    std::vector<const char *> scripts;
  } cases[] = {
      {"a script without Execute", {"Delete nothing.txt\n"}},
      {"two such scripts", {"", "\n"}},
      {"no archive at all", {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(Marker());
    std::vector<std::string> paths;
    for (const char *script : c.scripts) paths.push_back(Archive(script));
    EXPECT_TRUE(Run(paths));
    const std::string seen = MarkerLines(2);
    EXPECT_EQ(seen.substr(0, seen.find('\n') + 1),
              std::filesystem::canonical(InstallNative()).string() + "\n");
    EXPECT_EQ(seen.find("\n/dev/fd/"), seen.find('\n')) << seen;
    EXPECT_EQ(seen.substr(seen.size() - 3), " 0\n") << seen;
  }
}

}  // namespace

namespace {

// A directory on the program's way swapped for a link out, and back, as fast as the kernel
// renames, while the launch looks the program up and starts it: whatever the timing, the
// program outside never runs. A start either runs the program inside or is refused.
class ExecuteRace : public ScriptRun {};

TEST_F(ExecuteRace, ADirectorySwappedForALinkOutStartsNothingOutside) {
  const std::string outside = std::filesystem::path(InstallNative()).parent_path() / "outside";
  std::filesystem::create_directories(InstallNative("bin"));
  std::filesystem::create_directories(outside + "/bin");
  const std::string inside = Marker() + ".inside", escaped = Marker() + ".outside";
  WriteFile(InstallNative("bin/tool.sh"), "#!/bin/sh\necho in >> '" + inside + "'\n", 0755);
  WriteFile(outside + "/bin/tool.sh", "#!/bin/sh\necho out >> '" + escaped + "'\n", 0755);
  const std::string bin = InstallNative("bin"), swap = InstallNative("swap");
  ASSERT_EQ(symlink((outside + "/bin").c_str(), swap.c_str()), 0);

  std::atomic<bool> stop(false);
  std::atomic<int> swaps(0);
  std::thread swapper([&] {
    while (!stop.load()) {
      if (renameat2(AT_FDCWD, bin.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
      // A pause now and then leaves lookups time to pass, so that starts meet the swap after it.
      if (swaps.load() % 2 == 0) sched_yield();
    }
  });
  const std::string install = Install();  // the run keeps the pointer
  int started = 0, refused = 0;
  std::string first;  // the first refusal's log
  // Both ways of lookup: the kernel's, and the walk of a kernel without it.
  for (int kernel = 1; kernel >= 0; --kernel) {
    PlatBeneathSetKernelLookup(kernel);
    for (int i = 0; i < 200; ++i) {
      ScriptSetRunState(install.c_str(), nullptr);
      // (No ASSERT here: the swapper must be stopped and joined whatever happens.)
      EXPECT_EQ(QueueCommand("bin\\tool.sh"), 1);
      if (LaunchQueuedCommands()) ++started;
      else if (++refused == 1) first = Log();
      ScriptSetRunState(nullptr, nullptr);
      LogReset();
    }
  }
  stop.store(true);
  swapper.join();
  PlatBeneathSetKernelLookup(1);
  EXPECT_FALSE(Exists(escaped)) << ReadAll(escaped);
  EXPECT_GT(swaps.load(), 0);
  // The race is only shown when both sides were met: starts that ran, and ones refused.
  EXPECT_GT(started, 0) << first;
  EXPECT_TRUE(Exists(inside));
  EXPECT_GT(refused, 0);
}

}  // namespace
