// The directory commands end to end on both systems: MakeDir makes a directory and those above
// it for the files the next lines extract, takes one that exists and fails the run when it
// cannot make one; RemoveDir removes an empty directory and only warns when it cannot. Each
// case is a real patch run, with the game directory read back afterwards.
#include <algorithm>
#include <set>

#include "tests/stager/run/StagerConfinementFixture.h"

namespace {

using namespace stager_run;

std::string MakeDirLine(const std::string &path, uint32_t code) {
  return "ERROR: unable to create directory '" + path + "'\n" + CodeText(code) + "\n\n";
}

std::string RemoveDirLine(const std::string &path, uint32_t code) {
  return "WARNING: unable to remove directory '" + path + "'\n" + CodeText(code) + "\n\n";
}

// The game directory as each case finds it: the updater alone, then the case's directories and
// files.
class StagerDirectories : public StagerRun {
 protected:
  void Reset(const std::vector<std::string> &dirs, const std::vector<std::string> &files) {
    for (const fs::directory_entry &entry : fs::directory_iterator(game_)) {
      if (entry.path().filename() != "QXUPDATE.EXE") fs::remove_all(entry.path());
    }
    for (const std::string &dir : dirs) fs::create_directories(game_ + "/" + dir);
    for (const std::string &file : files) WriteAll(game_ + "/" + file, "kept\n");
  }
};

TEST_F(StagerDirectories, MakeDirAndRemoveDirChangeTheTreeAsTheirLinesSay) {
  SetInstall();
  const std::string game = Win(game_);
  enum OUTCOME { SUCCESS, WARNINGS, FAILED };
  struct CASE {
    const char *what;
    std::vector<std::string> dirs, files;  // in the game directory before the run
    const char *script;
    std::string entries;  // as written, with LF line ends
    OUTCOME outcome;
    std::set<std::string> tree;  // the game directory afterwards, but for the updater
  } const cases[] = {
      {"nested, then a file extracted into it", {}, {},
       "MakeDir Data\\Maps\\Deep\r\nExtract Data\\Maps\\Deep\\r.map\r\n", "", SUCCESS,
       {"Data/", "Data/Maps/", "Data/Maps/Deep/", "Data/Maps/Deep/r.map"}},
      {"existing, the words and names in mixed case", {"Data/Maps"}, {},
       "makedir DATA\r\nMAKEDIR data\\maps\\\r\nmAkEdIr /Data/Maps/New\r\n", "", SUCCESS,
       {"Data/", "Data/Maps/", "Data/Maps/New/"}},
      {"over a file", {}, {"Data"}, "MakeDir Data\\Maps\r\nExtract notes.txt\r\n",
       MakeDirLine(game + "\\Data\\Maps", ERROR_ALREADY_EXISTS), FAILED, {"Data"}},
      {"empty ones, deepest first", {"Old/Empty"}, {},
       "RemoveDir Old\\Empty\r\nremovedir OLD\r\n", "", SUCCESS, {}},
      {"one that is not empty", {"Old"}, {"Old/keep.txt"},
       "REMOVEDIR Old\r\nExtract notes.txt\r\n",
       RemoveDirLine(game + "\\Old", ERROR_DIR_NOT_EMPTY), WARNINGS,
       {"Old/", "Old/keep.txt", "notes.txt"}},
      {"one that is missing", {}, {}, "RemoveDir Gone\r\nExtract notes.txt\r\n",
       RemoveDirLine(game + "\\Gone", ERROR_FILE_NOT_FOUND), WARNINGS, {"notes.txt"}},
      {"a file in its place", {}, {"Old"}, "RemoveDir Old\r\n",
       RemoveDirLine(game + "\\Old", ERROR_DIRECTORY), WARNINGS, {"Old"}},
      {"MakeDir without a name", {}, {}, "MakeDir\r\nExtract notes.txt\r\n",
       "ERROR: invalid argument to MakeDir command\n\n", FAILED, {}},
      {"MakeDir out of the game", {}, {}, "MakeDir ..\\Escape\r\n",
       "ERROR: invalid argument to MakeDir command\n\n", FAILED, {}},
      {"RemoveDir with a colon", {"Old"}, {}, "RemoveDir C:Old\r\n",
       "ERROR: invalid argument to RemoveDir command\n\n", FAILED, {"Old/"}},
  };
  for (const CASE &c : cases) {
    SCOPED_TRACE(c.what);
    Reset(c.dirs, c.files);
    fs::remove(Marks());
    BuildPatch(c.script, {{"notes.txt", "n\n"}, {"Data\\Maps\\Deep\\r.map", "r\n"}});
    Result run = Run();
    EXPECT_EQ(run.exit, c.outcome == FAILED ? 1 : 0) << run.err;
    EXPECT_EQ(AfterHeader(), Logged(c.entries) + (c.outcome == FAILED     ? kFailedResult
                                                  : c.outcome == WARNINGS ? kWarningsResult
                                                                          : kSuccessResult));
    std::vector<std::string> tree = Tree(game_);
    tree.erase(std::find(tree.begin(), tree.end(), "QXUPDATE.EXE"));
    EXPECT_EQ(std::set<std::string>(tree.begin(), tree.end()), c.tree);
    EXPECT_EQ(MarksText(), c.outcome == FAILED ? "" : UpdaterMark());
  }
  EXPECT_FALSE(Exists(At("Escape")));
}

// A link in the game directory to a directory outside it: MakeDir neither makes anything through
// it nor takes it as the directory it names, and RemoveDir leaves it and what it leads to.
TEST_F(StagerConfinement, DirectoryCommandsNeverActThroughALinkThatLeadsOut) {
  SetInstall();
#ifdef _WIN32
  Link(UnixPath(outside_) + "/dir", game_ + "\\Out");
#else
  Link(outside_ + "/dir", "Out");
#endif
  const std::string game = Win(game_);
  struct CASE {
    const char *script;
    std::string entries;
    bool failed;
  } const cases[] = {
      {"MakeDir Out\\New\r\n", MakeDirLine(game + "\\Out\\New", ERROR_ACCESS_DENIED), true},
      {"MakeDir Out\r\n", MakeDirLine(game + "\\Out", ERROR_ACCESS_DENIED), true},
      {"RemoveDir Out\r\n", RemoveDirLine(game + "\\Out", ERROR_DIRECTORY), false},
  };
  for (const CASE &c : cases) {
    SCOPED_TRACE(c.script);
    fs::remove(Marks());
    BuildPatch(c.script);
    Result run = Run();
    EXPECT_EQ(run.exit, c.failed ? 1 : 0) << run.err;
    EXPECT_EQ(AfterHeader(), Logged(c.entries) + (c.failed ? kFailedResult : kWarningsResult));
    EXPECT_EQ(MarksText(), c.failed ? "" : UpdaterMark());
  }
#ifdef _WIN32
  EXPECT_TRUE(IsLink(game_ + "\\Out"));
  EXPECT_EQ(ChangedNames(outsideBefore_, Contents(outside_)), std::vector<std::string>());
#else
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(game_ + "/Out")));
  EXPECT_EQ(Contents(outside_), outsideBefore_);
#endif
}

}  // namespace
