// rxa make-patch end to end: the script it writes for two trees and the names it refuses before
// writing anything. RxaMakePatchPosixTest.cpp runs a patch it made with the real stager against a
// copy of the old tree, which must then be the new tree byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/ToolRun.h"
#include "tests/tools/RxaTestSupport.h"

namespace {

namespace fs = std::filesystem;

class RxaMakePatch : public RxaFixture {
 protected:
  Result Make(const FILES &oldFiles, const FILES &newFiles, std::vector<std::string> extra) {
    MakeTree(At("old"), oldFiles);
    MakeTree(At("new"), newFiles);
    std::vector<std::string> args = {"make-patch", "--old", "old", "--new", "new"};
    args.insert(args.end(), extra.begin(), extra.end());
    return Rxa(args);
  }
};

// The script: deletes first, then extracts, each by name; a file of the same size with other
// bytes is changed, an identical one is left out; Execute lines follow in the order given.
TEST_F(RxaMakePatch, ScriptDeletesThenExtractsWhatChangedByName) {
  const Result made = Make(
      {{"same.txt", "same"}, {"Data/b.dat", "1234"}, {"Data/gone.dat", "x"}, {"a-gone.txt", "y"},
       {"Data/Sub/", ""}},
      {{"same.txt", "same"}, {"Data/b.dat", "1235"}, {"z-new.txt", "new"},
       {"Data/Sub/c.txt", "c"}, {"Data/a.dat", "a"}},
      {"--script-only", "--execute", "tool.sh", "--execute", "Data\\setup.exe"});
  ASSERT_EQ(made.exit, 0) << made.err;
  EXPECT_EQ(made.out,
            "Delete Data\\gone.dat\r\nDelete a-gone.txt\r\n"
            "Extract Data\\Sub\\c.txt\r\nExtract Data\\a.dat\r\nExtract Data\\b.dat\r\n"
            "Extract z-new.txt\r\n"
            "Execute tool.sh\r\nExecute Data\\setup.exe\r\n");
  EXPECT_EQ(made.err, "");  // not a terminal: no progress line
}

// Every name the stager would stumble over is refused, one line each, and nothing is written.
TEST_F(RxaMakePatch, RefusesWhatTheStagerCannotRunBeforeWriting) {
  const std::string longDir(200, 'd');
  struct CASE {
    const char *what;
    FILES oldFiles, newFiles;
    std::vector<std::string> extra;
    std::string message;  // on stderr
    bool linuxName = false;  // a file of the tree has a name only Linux allows
  } cases[] = {
      {"a new file in a new directory", {{"a.txt", "a"}}, {{"a.txt", "a"}, {"Maps/m.map", "m"}},
       {}, "\"Maps\\m.map\": its directory \"Maps\" is not in the old tree, and the stager "
           "creates no directories"},
      {"names that differ in case across the trees", {{"Readme.txt", "a"}}, {{"README.TXT", "b"}},
       {}, "\"README.TXT\" and \"Readme.txt\": names that differ only in case"},
      {"directories that differ in case", {{"Data/a", "a"}}, {{"data/a", "a"}}, {},
       "\"Data\" and \"data\": names that differ only in case"},
      {"a colon", {}, {{"c:d.txt", "x"}}, {}, "\"c:d.txt\", to extract: refused, it holds a colon",
       true},
      {"a blank", {{"old file.txt", "x"}}, {}, {},
       "\"old file.txt\", to delete: refused, it holds a blank"},
      // A backslash inside a file's own name reads as a directory to the stager.
      {"a backslash inside a file name", {}, {{"a\\b", "x"}}, {},
       "new/a\\b\": its name holds a backslash, which the stager reads as a directory", true},
      {"a join too long for the installation directory", {}, {{std::string(70, 'n'), "x"}},
       {"--install", "C:\\" + longDir},
       "to extract: refused, its join with the installation directory is longer than the "
       "stager's 259 characters"},
      {"a directory in the old tree where the new has a file", {{"Data/x", "x"}},
       {{"Data", "now a file"}}, {},
       "\"Data\": the old tree has a directory there, which the stager does not remove"},
      {"the script's own name", {}, {{"STAGER.LST", "x"}}, {},
       "\"STAGER.LST\", to extract: refused, the archive holds its own file of that name"},
      {"an Execute name that leads out", {}, {}, {"--execute", "..\\x.exe"},
       "\"..\\x.exe\", to execute: refused, it has a \"..\" component"},
  };
  for (const CASE &c : cases) {
    if (c.linuxName && !kNamesMayHoldColonsAndBackslashes) continue;
    SCOPED_TRACE(c.what);
    fs::remove_all(Work());
    std::vector<std::string> extra = {"--stub", STAGER_PATH, "--sign", "key.pem", "-o", "p.exe"};
    extra.insert(extra.end(), c.extra.begin(), c.extra.end());
    const Result made = Make(c.oldFiles, c.newFiles, extra);
    EXPECT_EQ(made.exit, 1);
    EXPECT_NE(made.err.find(c.message), std::string::npos) << made.err;
    EXPECT_NE(made.err.find("rxa: no patch written: "), std::string::npos) << made.err;
    EXPECT_FALSE(fs::exists(At("p.exe")));
  }
}

// --allow-new-dirs builds the script all the same and says what the run will log.
TEST_F(RxaMakePatch, AllowNewDirsWarnsOfTheCreateError) {
  const Result made = Make({{"a.txt", "a"}}, {{"a.txt", "a"}, {"Maps/m.map", "m"}},
                           {"--script-only", "--allow-new-dirs"});
  EXPECT_EQ(made.exit, 0) << made.err;
  EXPECT_EQ(made.out, "Extract Maps\\m.map\r\n");
  EXPECT_EQ(made.err, "rxa: warning: \"Maps\\m.map\": its directory \"Maps\" is not in the old "
                      "tree; the run will log \"unable to create file\" for it\n");
}

// A key that is not the stub's would give a patch the stager refuses to run.
TEST_F(RxaMakePatch, RefusesASigningKeyTheStubDoesNotCarry) {
  ASSERT_EQ(Rxa({"keygen", "-o", "other"}).exit, 0);
  const Result made = Make({{"a.txt", "a"}}, {{"a.txt", "b"}},
                           {"--stub", STAGER_PATH, "--sign", "other.pem", "-o", "p.exe"});
  EXPECT_EQ(made.exit, 1);
  EXPECT_NE(made.err.find("rxa: key \"other.pem\": is not the key built into the stub"),
            std::string::npos)
      << made.err;
  EXPECT_FALSE(fs::exists(At("p.exe")));
}

TEST_F(RxaMakePatch, UsageErrors) {
  struct CASE {
    std::vector<std::string> args;
    std::string problem;
  } cases[] = {
      {{"make-patch", "--new", "n", "--script-only"}, "make-patch needs --old DIR and --new DIR"},
      {{"make-patch", "--old", "o", "--new", "n"}, "make-patch needs --stub STAGER and -o"},
      {{"make-patch", "--old", "o", "--new", "n", "--script-only", "x"},
       "make-patch takes no operands"},
      {{"make-patch", "--old", "o", "--new", "n", "--compress", "zip"}, "--compress takes"},
  };
  for (const CASE &c : cases) {
    const Result run = Rxa(c.args);
    EXPECT_EQ(run.exit, 2) << c.problem;
    EXPECT_EQ(run.err.rfind("rxa: " + c.problem, 0), 0u) << run.err;
  }
  const Result missing = Rxa({"make-patch", "--old", "nowhere", "--new", ".", "--script-only"});
  EXPECT_EQ(missing.exit, 1);
  EXPECT_EQ(missing.err.rfind("rxa: old tree \"nowhere\": is not a directory", 0), 0u)
      << missing.err;
  const Result help = Rxa({"make-patch", "--help"});
  EXPECT_EQ(help.exit, 0);
  EXPECT_EQ(help.out.rfind("Usage: rxa make-patch --old DIR --new DIR", 0), 0u);
}

}  // namespace
