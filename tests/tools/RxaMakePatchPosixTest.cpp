// rxa make-patch's proof: a patch it made from two trees, run by the real stager (which starts
// programs) against a copy of the old tree, which must then be the new tree byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/StagerRunFixture.h"
#include "tests/support/ToolRun.h"
#include "tests/tools/RxaTestSupport.h"

namespace {

// The proof: a patch made from two trees, run by the stager into a copy of the old tree, leaves
// exactly the new tree behind.
class RxaMakePatchRun : public stager_run::StagerRun {};

TEST_F(RxaMakePatchRun, TurnsACopyOfTheOldTreeIntoTheNewTree) {
  const std::string oldTree = registry_.Base().Native("old");
  const std::string newTree = registry_.Base().Native("new");
  // The fixture's updater is part of both versions, as a game's own updater is.
  const std::string updater = ReadAll(game_ + "/QXUPDATE.EXE");
  const FILES oldFiles = {{"QXUPDATE.EXE", updater},
                          {"game.dat", Pattern(100000, 1)},
                          {"Data/same.map", Pattern(5000, 2)},
                          {"Data/samesize.bin", Pattern(3000, 3)},
                          {"Data/gone.bin", "gone"},
                          {"Data/Sub/old.txt", "old"},
                          {"gone.txt", "gone"}};
  const FILES newFiles = {{"QXUPDATE.EXE", updater},
                          {"game.dat", Pattern(120000, 4)},
                          {"Data/same.map", Pattern(5000, 2)},
                          {"Data/samesize.bin", Pattern(3000, 5)},
                          {"Data/Sub/new.txt", "new"},
                          {"Data/Sub/old.txt", "old"},
                          {"added.txt", ""}};
  MakeTree(oldTree, oldFiles);
  MakeTree(newTree, newFiles);
  MakeTree(game_, oldFiles);
  ASSERT_EQ(stager_run::Contents(game_), stager_run::Contents(oldTree));

  const Result made = RunShell(
      CommandLine(RXA_PATH, {"make-patch", "--old", oldTree, "--new", newTree, "--stub",
                             STAGER_PATH, "--sign", KILN_BUILD_KEY_PEM, "--compress",
                             "multi:huffman+implode", "-o", patch_}),
      scratch_);
  ASSERT_EQ(made.exit, 0) << made.err;
  const Result shown = RunShell(CommandLine(RXA_PATH, {"show", patch_, "--install", game_}),
                                scratch_);
  EXPECT_EQ(shown.exit, 0) << shown.out;

  SetInstall();
  const Result run = Run();
  EXPECT_EQ(run.exit, 0) << run.err << Log();
  EXPECT_EQ(stager_run::Contents(game_), stager_run::Contents(newTree));
  EXPECT_FALSE(stager_run::Exists(game_ + "/gone.txt"));
  EXPECT_FALSE(stager_run::Exists(game_ + "/Data/gone.bin"));
  EXPECT_EQ(MarksText(), "updater\n");
}

}  // namespace
