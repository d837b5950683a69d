// The game's directories as the registry gives them to a real run: only a text that names an
// absolute directory is taken, the installation never a root, and references to the
// environment are expanded. A refused value fails the run with its registry line before any
// archive is opened, so nothing is extracted anywhere; the registry values show how far the run
// got. Windows adds paths that name a drive without being absolute.
#include "RawRegistryValue.h"
#include "tests/support/StagerRunFixture.h"
#include "platform/PlatFile.h"

namespace {

using namespace stager_run;

// The file the patch extracts, named so that finding it anywhere can only mean this test.
constexpr char kProbe[] = "installdir-probe.txt";

TEST_F(StagerRun, OnlyAnAbsoluteTextDirectoryIsTaken) {
  // The runs start in a directory of their own (on Windows, on C:) that holds the relative path
  // below, so that a run taking it relative to where it started (or to C:'s current directory)
  // would find a place to extract into.
  const std::string work = At("work");
  fs::create_directories(fs::path(work) / "games" / "vorgath");
  const std::vector<std::string> environment = {"KILN_GAME_DIR=" + Win(game_),
                                                "KILN_CD_DIR=" + Win(cd_)};
  BuildPatch(std::string("Extract ") + kProbe + "\r\n", {{kProbe, "probe\n"}});

  std::vector<INSTALLCASE> cases = InstallDirCases(Win(game_), Win(cd_), Win(patch_));
#ifdef _WIN32
  const std::vector<std::string> untouched(5, "<no key>");
  cases.push_back({"a drive's root as the installation", REG_SZ, Z("C:\\"), REG_SZ,
                   Z(cd_ + "\\"), "VorgathInstall", ERROR_BAD_PATHNAME, untouched});
  cases.push_back({"a path on a drive, relative to its directory", REG_SZ,
                   Z("C:games\\vorgath"), REG_SZ, Z(cd_ + "\\"), "VorgathInstall",
                   ERROR_BAD_PATHNAME, untouched});
#endif
  for (const INSTALLCASE &c : cases) {
    SCOPED_TRACE(c.what);
    PlatRegDeleteKey(HKEY_LOCAL_MACHINE, "Software\\Orrenet\\Patch");
    fs::remove(fs::path(game_) / kProbe);
    fs::remove(Marks());
    // A run that dies leaves no log of its own rather than the one before it.
    fs::remove(LogPath());
    SetRawSource("VorgathInstall", c.installType, c.install);
    SetRawSource("VorgathCD", c.cdType, c.cd);

    Result run = Run({}, environment, work);
    EXPECT_EQ(run.exit, c.failing ? 1 : 0) << run.err;
    if (c.failing) {
      EXPECT_EQ(AfterHeader(), Logged(std::string("Registry error loading key 'Archives\\") +
                                      c.failing + "'\n" + RawCodeText(c.code) + "\n\n") +
                                   kFailedResult);
      EXPECT_EQ(MarksText(), "") << "nothing starts after a failure";
    } else {
      EXPECT_EQ(AfterHeader(), kSuccessResult);
      EXPECT_EQ(MarksText(), UpdaterMark());
    }
    for (size_t i = 0; i < 5; ++i) {
      EXPECT_EQ(Value(kUpdaterValueNames[i]), c.values[i]) << kUpdaterValueNames[i];
    }

    // Extracted into the game directory after a success, and nowhere at all after a failure:
    // not in the sandbox, not where the run started, not at the root.
    std::vector<std::string> found;
    for (const std::string &name : Tree(Sandbox())) {
      if (fs::path(name).filename() == kProbe) found.push_back(name);
    }
    EXPECT_EQ(found, c.failing ? std::vector<std::string>{}
                               : std::vector<std::string>{std::string("game/") + kProbe});
    const std::string atRoot = std::string(kRoot) + kProbe;
    EXPECT_FALSE(Exists(atRoot));
    // A run that wrote there must not leave the file to fail the next run of this test.
    fs::remove(atRoot);
  }
}

}  // namespace
