// A patch that rxa make-patch made from two trees, run by the real stager on both systems
// (each system's fixture is in tests/support/<system>/StagerRunSupport.h) into a copy of the old
// tree, which must then be the new tree: every file, and every directory, empty ones included.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/StagerRunFixture.h"

namespace {

using namespace stager_run;

typedef std::vector<std::pair<std::string, std::string>> TREEFILES;  // a path with slashes
                                                                    // ("Dir/" a directory alone)

void Lay(const std::string &root, const TREEFILES &files) {
  for (const auto &file : files) {
    const fs::path path = fs::path(root) / file.first;
    if (file.first.back() == '/') {
      fs::create_directories(path);
      continue;
    }
    fs::create_directories(path.parent_path());
    WriteAll(path.string(), file.second);
  }
}

// The names whose contents differ between two readings of a tree, or that only one has: the
// files are binary, and some are programs, so a failure names them rather than print them.
std::vector<std::string> Differences(const CONTENTS &expected, const CONTENTS &actual) {
  std::vector<std::string> names;
  for (const auto &entry : expected) {
    const auto found = actual.find(entry.first);
    if (found == actual.end()) names.push_back("missing " + entry.first);
    else if (found->second != entry.second) names.push_back("changed " + entry.first);
  }
  for (const auto &entry : actual) {
    if (!expected.count(entry.first)) names.push_back("extra " + entry.first);
  }
  return names;
}

TEST_F(StagerRun, AMadePatchTurnsACopyOfTheOldTreeIntoTheNewTree) {
  const std::string oldTree = At("old"), newTree = At("new");
  // The fixture's updater is part of both versions, as a game's own updater is.
  const std::string updater = ReadAll(game_ + "/QXUPDATE.EXE");
  const TREEFILES oldFiles = {{"QXUPDATE.EXE", updater},
                              {"game.dat", Pattern(100000, 1)},
                              {"Readme.txt", "Vorgath 1.00"},
                              {"Data/same.map", Pattern(5000, 2)},
                              {"Data/samesize.bin", Pattern(3000, 3)},
                              {"Data/gone.bin", "gone"},
                              {"Data/Sub/old.txt", "old"},
                              {"gone.txt", "gone"},
                              {"Maps/Region/a.map", "a"},
                              {"Gone/Deeper/Deepest/x", "x"},
                              {"Gone/y", "y"},
                              {"Case/c.txt", "c"},
                              {"Readme/notes.txt", "a directory that becomes a file"},
                              {"EmptyOld/", ""}};
  const TREEFILES newFiles = {{"QXUPDATE.EXE", updater},
                              {"game.dat", Pattern(120000, 4)},
                              {"README.TXT", "Vorgath 1.00"},  // renamed in case only
                              {"Data/same.map", Pattern(5000, 2)},
                              {"Data/samesize.bin", Pattern(3000, 5)},
                              {"Data/Sub/new.txt", "new"},
                              {"Data/Sub/old.txt", "old"},
                              {"added.txt", ""},
                              {"Regions/Region/a.map", "a"},  // Maps renamed
                              {"New/Nested/Deeper/n.txt", "n"},
                              {"CASE/c.txt", "c, changed"},  // Case renamed in case only
                              {"Readme", "a file where a directory was"},
                              {"Saves/Slot/", ""}};
  Lay(oldTree, oldFiles);
  Lay(newTree, newFiles);
  Lay(game_, oldFiles);
  ASSERT_EQ(Differences(Contents(oldTree), Contents(game_)), std::vector<std::string>());

  const Result made = MakePatch(oldTree, newTree, {"--compress", "multi:huffman+implode"});
  ASSERT_EQ(made.exit, 0) << made.err;
  EXPECT_NE(made.err.find("rxa: warning: directory \"Case\" is \"CASE\" in the new tree"),
            std::string::npos)
      << made.err;

  SetInstall();
  const Result run = Run();
  EXPECT_EQ(run.exit, 0) << run.err << Log();
  EXPECT_EQ(AfterHeader(), kSuccessResult);
  // The stager finds names without regard to case, so the directory renamed in case only keeps
  // its spelling on disk, as make-patch warned; everything else is the new tree's.
  CONTENTS expected;
  for (const auto &entry : Contents(newTree)) {
    const std::string &name = entry.first;
    expected[name.rfind("CASE/", 0) == 0 ? "Case/" + name.substr(5) : name] = entry.second;
  }
  EXPECT_EQ(Differences(expected, Contents(game_)), std::vector<std::string>());
  EXPECT_EQ(MarksText(), UpdaterMark());
}

}  // namespace
