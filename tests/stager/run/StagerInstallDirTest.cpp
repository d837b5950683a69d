// The game's directories as the registry gives them to a real run: only a text that names an
// absolute directory is taken, the installation never the root, and references to the
// environment are expanded. A refused value fails the run with its registry line before any
// archive is opened, so nothing is extracted anywhere; the registry values show how far the run
// got.
#include "RawRegistryValue.h"
#include "StagerRunSupport.h"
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

  const std::string good = Z(Win(game_));
  std::string filling = Win(game_) + "\\";
  filling.resize(PLAT_MAX_PATH, 'v');
  const std::string goodCd = Z(Win(cd_) + "\\");
  const std::string patches = Win(patch_) + std::string("\0\0", 2);
  const std::string keepFiles("\1\0\0\0", 4);
  const std::string src = Z(Win(cd_) + "\\vorgdat.rxa");
  const std::string dst = Z(Win(game_) + "\\Patch_rt.rxa");
  const std::string launcher = Z(Win(game_) + "\\Vorgath.exe");
  struct CASE {
    const char *what;
    uint32_t installType;
    std::string install;
    uint32_t cdType;
    std::string cd;
    const char *failing;  // the value whose registry line the log holds, or null for a success
    uint32_t code;
    std::vector<std::string> values;  // Patches, KeepFiles, SrcData, DstData, Launcher
  };
  const std::vector<std::string> untouched(5, "<no key>");
  const std::vector<std::string> written = {patches, keepFiles, src, dst, launcher};
  const CASE cases[] = {
      {"an empty installation", REG_SZ, Z(""), REG_SZ, goodCd, "VorgathInstall",
       ERROR_BAD_PATHNAME, untouched},
      {"the root as the installation", REG_SZ, Z("\\"), REG_SZ, goodCd, "VorgathInstall",
       ERROR_BAD_PATHNAME, untouched},
      {"a relative installation", REG_SZ, Z("games\\vorgath"), REG_SZ, goodCd, "VorgathInstall",
       ERROR_BAD_PATHNAME, untouched},
      // A path's bytes that fill the stager's buffer, with no terminator: once read past it.
      {"a binary installation", REG_BINARY, filling, REG_SZ, goodCd, "VorgathInstall",
       ERROR_INVALID_DATA, untouched},
      {"a number as the installation", REG_DWORD, std::string("\x07\0\0\0", 4), REG_SZ, goodCd,
       "VorgathInstall", ERROR_INVALID_DATA, untouched},
      {"a relative CD", REG_SZ, good, REG_SZ, Z("cdrom"), "VorgathCD", ERROR_BAD_PATHNAME,
       {patches, keepFiles, "<none>", "<none>", "<none>"}},
      {"an expandable CD", REG_SZ, good, REG_EXPAND_SZ, Z("%KILN_CD_DIR%\\"), nullptr, 0,
       written},
      {"an expandable installation", REG_EXPAND_SZ, Z("%KILN_GAME_DIR%"), REG_SZ, goodCd,
       nullptr, 0, written},
  };
  const char *names[] = {"Patches", "KeepFiles", "SrcData", "DstData", "Launcher"};
  for (const CASE &c : cases) {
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
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(Value(names[i]), c.values[i]) << names[i];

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
