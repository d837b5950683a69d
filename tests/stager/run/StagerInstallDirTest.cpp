// The game's directories as the registry gives them to a real run: only a text that names an
// absolute directory is taken, the installation never the root, and references to the
// environment are expanded. A refused value fails the run with its registry line before any
// archive is opened, so nothing is extracted anywhere; the registry values show how far the run
// got.
#include "RawRegistryValue.h"
#include "tests/support/StagerRunFixture.h"
#include "platform/PlatFile.h"

namespace {

using namespace stager_run;

// The file the patch extracts, named so that finding it anywhere can only mean this test.
constexpr char kProbe[] = "installdir-probe.txt";

TEST_F(StagerRun, OnlyAnAbsoluteTextDirectoryIsTaken) {
  // The runs start in a directory of their own that holds the relative path below, so that a
  // run taking it relative to where it started would find a place to extract into.
  const std::string work = registry_.Base().Native("work");
  fs::create_directories(work + "/games/vorgath");
  const std::string inWork = "cd " + Quote(work) + " && ";
  const std::string environment = "KILN_GAME_DIR=" + Quote(Win(game_)) +
                                  " KILN_CD_DIR=" + Quote(Win(cd_));
  BuildPatch(std::string("Extract ") + kProbe + "\r\n", {{kProbe, "probe\n"}});

  for (const INSTALLCASE &c : InstallDirCases(Win(game_), Win(cd_), Win(patch_))) {
    SCOPED_TRACE(c.what);
    PlatRegDeleteKey(HKEY_LOCAL_MACHINE, "Software\\Orrenet\\Patch");
    fs::remove(game_ + "/" + kProbe);
    fs::remove(Marks());
    // A run that dies leaves no log of its own rather than the one before it.
    fs::remove(LogPath());
    SetRawSource("VorgathInstall", c.installType, c.install);
    SetRawSource("VorgathCD", c.cdType, c.cd);

    Result run = Run(environment, inWork);
    EXPECT_EQ(run.exit, c.failing ? 1 : 0) << run.err;
    if (c.failing) {
      EXPECT_EQ(AfterHeader(), Logged(std::string("Registry error loading key 'Archives\\") +
                                      c.failing + "'\n" + RawCodeText(c.code) + "\n\n") +
                                   kFailedResult);
      EXPECT_EQ(MarksText(), "") << "nothing starts after a failure";
    } else {
      EXPECT_EQ(AfterHeader(), kSuccessResult);
      EXPECT_EQ(MarksText(), "updater\n");
    }
    for (size_t i = 0; i < 5; ++i) {
      EXPECT_EQ(Value(kUpdaterValueNames[i]), c.values[i]) << kUpdaterValueNames[i];
    }

    // Extracted into the game directory after a success, and nowhere at all after a failure:
    // not in the sandbox, not where the run started, not at the root.
    std::vector<std::string> found;
    for (const std::string &name : Tree(registry_.Base().Path())) {
      if (fs::path(name).filename() == kProbe) found.push_back(name);
    }
    EXPECT_EQ(found, c.failing ? std::vector<std::string>{}
                               : std::vector<std::string>{std::string("game/") + kProbe});
    const std::string atRoot = std::string("/") + kProbe;
    EXPECT_FALSE(Exists(atRoot));
    // A run that wrote there must not leave the file to fail the next run of this test.
    fs::remove(atRoot);
  }
}

}  // namespace
