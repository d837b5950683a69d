// rxa make-patch end to end: the script it writes for two trees, the names it refuses before
// writing anything, and what it tells a release engineer of the patch it is asked for. The
// stubs here are made by the test (a Windows image, and a Linux program in so far as rxa reads
// one: its key behind the resource's name); tests/stager/run/StagerMakePatchTest.cpp runs the
// patches it makes with the real stager on both systems.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/ToolRun.h"
#include "tests/tools/PeStubImage.h"
#include "tests/tools/RxaTestSupport.h"
#include "tools/kkey/Kkey.h"

namespace {

namespace fs = std::filesystem;

class RxaMakePatch : public RxaFixture {
 protected:
  void SetUp() override {
    KKEYBYTES decoy;
    ASSERT_TRUE(KkeyGenerate(&pem_, &key_, nullptr));
    ASSERT_TRUE(KkeyGenerate(&decoyPem_, &decoy, nullptr));
    windowsStub_ = pe_stub::PeStub({key_}, decoy);
    // rxa finds a Linux stager's key by its form behind the resource's name.
    linuxStub_ = "\x7f" "ELF" + Pattern(300, 3) + KKEY_RESOURCE_NAME + std::string(1, '\0') +
                 std::string(key_.begin(), key_.end());
  }

  // A work directory of the two trees, the stubs (linux-stager, stager.exe) and their key
  // (key.pem, key.pub) alone.
  void Lay(const FILES &oldFiles, const FILES &newFiles) {
    fs::remove_all(Work());
    MakeTree(At("old"), oldFiles);
    MakeTree(At("new"), newFiles);
    WriteAll(At("key.pem"), pem_);
    WriteAll(At("key.pub"), std::string(key_.begin(), key_.end()));
    WriteAll(At("linux-stager"), linuxStub_);
    WriteAll(At("stager.exe"), windowsStub_);
  }

  Result Make(const FILES &oldFiles, const FILES &newFiles, std::vector<std::string> extra) {
    Lay(oldFiles, newFiles);
    std::vector<std::string> args = {"make-patch", "--old", "old", "--new", "new"};
    args.insert(args.end(), extra.begin(), extra.end());
    return Rxa(args);
  }

  // Everything in the work directory with its contents (a directory's are empty).
  std::map<std::string, std::string> Listing() {
    std::map<std::string, std::string> listing;
    for (const std::string &name : Tree(Work())) {
      listing[name] = name.back() == '/' ? "" : ReadAll(At(name));
    }
    return listing;
  }

  std::string pem_, decoyPem_, windowsStub_, linuxStub_;
  KKEYBYTES key_;
};

// The script: deletes first, then extracts, each by name; a file of the same size with other
// bytes is changed, an identical one is left out; Execute lines follow in the order given.
TEST_F(RxaMakePatch, ScriptDeletesThenExtractsWhatChangedByName) {
  const Result made = Make(
      {{"same.txt", "same"}, {"Data/b.dat", "1234"}, {"Data/gone.dat", "x"}, {"a-gone.txt", "y"},
       {"Data/Sub/", ""}, {"tool.sh", "t"}},
      {{"same.txt", "same"}, {"Data/b.dat", "1235"}, {"z-new.txt", "new"},
       {"Data/Sub/c.txt", "c"}, {"Data/a.dat", "a"}, {"tool.sh", "t"}, {"Data/setup.exe", "s"}},
      {"--script-only", "--execute", "tool.sh", "--execute", "Data\\setup.exe"});
  ASSERT_EQ(made.exit, 0) << made.err;
  EXPECT_EQ(made.out,
            "Delete Data\\gone.dat\r\nDelete a-gone.txt\r\n"
            "Extract Data\\Sub\\c.txt\r\nExtract Data\\a.dat\r\nExtract Data\\b.dat\r\n"
            "Extract Data\\setup.exe\r\nExtract z-new.txt\r\n"
            "Execute tool.sh\r\nExecute Data\\setup.exe\r\n");
  EXPECT_EQ(made.err, "");  // not a terminal: no progress line
}

// Directories: the new are made (parents first) before their files are extracted, the gone are
// removed (deepest first) once their files are deleted, and names are matched as the stager
// finds them, without regard to case.
TEST_F(RxaMakePatch, ScriptMakesAndRemovesDirectories) {
  const std::string caseWarning =
      "rxa: warning: directory \"Data\" is \"DATA\" in the new tree; an installed game keeps "
      "\"Data\", since the stager finds names without regard to case\n";
  const std::string emptyWarning =
      "rxa: warning: the old and the new tree are the same: the patch changes no file or "
      "directory of the game\n";
  struct CASE {
    const char *what;
    FILES oldFiles, newFiles;
    std::string script, warnings = "";
  } cases[] = {
      {"new nested directories", {{"a.txt", "a"}},
       {{"a.txt", "a"}, {"Maps/Region/m.map", "m"}, {"Maps/x.map", "x"}},
       "MakeDir Maps\r\nMakeDir Maps\\Region\r\nExtract Maps\\Region\\m.map\r\n"
       "Extract Maps\\x.map\r\n"},
      {"an empty new directory", {{"a.txt", "a"}}, {{"a.txt", "a"}, {"Saves/Slot/", ""}},
       "MakeDir Saves\r\nMakeDir Saves\\Slot\r\n"},
      {"directories that are gone", {{"keep", "k"}, {"Old/Deep/x", "x"}, {"Old/y", "y"},
                                     {"Empty/", ""}},
       {{"keep", "k"}},
       "Delete Old\\Deep\\x\r\nDelete Old\\y\r\nRemoveDir Old\\Deep\r\nRemoveDir Old\r\n"
       "RemoveDir Empty\r\n"},
      {"a renamed directory", {{"Maps/m", "m"}}, {{"Regions/m", "m"}},
       "Delete Maps\\m\r\nRemoveDir Maps\r\nMakeDir Regions\r\nExtract Regions\\m\r\n"},
      {"a file renamed in case only", {{"Readme.txt", "r"}}, {{"README.TXT", "r"}},
       "Delete Readme.txt\r\nExtract README.TXT\r\n"},
      {"a directory renamed in case only", {{"Data/a", "a"}}, {{"DATA/a", "a"}}, "",
       caseWarning + emptyWarning},
      {"a changed file in a directory renamed in case only", {{"Data/a", "1"}}, {{"DATA/a", "2"}},
       "Extract DATA\\a\r\n", caseWarning},
      {"a directory that becomes a file", {{"Data/x", "x"}}, {{"Data", "now a file"}},
       "Delete Data\\x\r\nRemoveDir Data\r\nExtract Data\r\n"},
      {"a file that becomes a directory", {{"Data", "a file"}}, {{"Data/x", "x"}},
       "Delete Data\r\nMakeDir Data\r\nExtract Data\\x\r\n"},
  };
  for (const CASE &c : cases) {
    SCOPED_TRACE(c.what);
    const Result made = Make(c.oldFiles, c.newFiles, {"--script-only"});
    EXPECT_EQ(made.exit, 0) << made.err;
    EXPECT_EQ(made.out, c.script);
    EXPECT_EQ(made.err, c.warnings);
  }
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
      {"names that differ only in case in one tree", {}, {{"a.txt", "a"}, {"A.txt", "b"}}, {},
       "\"A.txt\" and \"a.txt\" in the new tree: names that differ only in case", true},
      {"a colon", {}, {{"c:d.txt", "x"}}, {}, "\"c:d.txt\", to extract: refused, it holds a colon",
       true},
      {"a blank", {{"old file.txt", "x"}}, {}, {},
       "\"old file.txt\", to delete: refused, it holds a blank"},
      {"a blank in a directory to make", {}, {{"New Maps/m", "m"}}, {},
       "\"New Maps\", a directory to make: refused, it holds a blank"},
      {"a blank in a directory to remove", {{"Old Maps/m", "m"}}, {}, {},
       "\"Old Maps\", a directory to remove: refused, it holds a blank"},
      {"a colon in a directory to make", {}, {{"c:d/x", "x"}}, {},
       "\"c:d\", a directory to make: refused, it holds a colon", true},
      // A backslash inside a file's own name reads as a directory to the stager.
      {"a backslash inside a file name", {}, {{"a\\b", "x"}}, {},
       "new/a\\b\": its name holds a backslash, which the stager reads as a directory", true},
      {"a join too long for the installation directory", {}, {{std::string(70, 'n'), "x"}},
       {"--install", "C:\\" + longDir},
       "to extract: refused, its join with the installation directory is longer than the "
       "stager's 259 characters"},
      {"a directory's join too long", {}, {{std::string(70, 'n') + "/", ""}},
       {"--install", "C:\\" + longDir},
       ", a directory to make: refused, its join with the installation directory is longer"},
      {"the script's own name", {}, {{"STAGER.LST", "x"}}, {},
       "\"STAGER.LST\", to extract: refused, the archive holds its own file of that name"},
      {"an Execute name that leads out", {}, {}, {"--execute", "..\\x.exe"},
       "\"..\\x.exe\", to execute: refused, it has a \"..\" component"},
  };
  for (const CASE &c : cases) {
    if (c.linuxName && !kNamesMayHoldColonsAndBackslashes) continue;
    SCOPED_TRACE(c.what);
    std::vector<std::string> extra = {"--stub", "stager.exe", "--sign", "key.pem", "-o",
                                      "p.exe"};
    extra.insert(extra.end(), c.extra.begin(), c.extra.end());
    const Result made = Make(c.oldFiles, c.newFiles, extra);
    EXPECT_EQ(made.exit, 1);
    EXPECT_NE(made.err.find(c.message), std::string::npos) << made.err;
    EXPECT_NE(made.err.find("rxa: no patch written: "), std::string::npos) << made.err;
    EXPECT_FALSE(fs::exists(At("p.exe")));
  }
}

// What make-patch tells the one who ships the patch: an output that is one of its inputs is
// refused, and so is a stub that is a patch already (build's too) unless forced; a patch that
// changes nothing, an Execute line whose program no tree holds and a patch named against its
// stub's system are warned of, and the patch is written all the same.
TEST_F(RxaMakePatch, RefusesOrWarnsAsAReleaseEngineerExpects) {
  const FILES oldFiles = {{"Readme.txt", "1.00"}, {"QXUPDATE.EXE", "u"}};
  const FILES newFiles = {{"Readme.txt", "1.01"}, {"QXUPDATE.EXE", "u"}};
  const std::vector<std::string> linuxPatch = {"make-patch", "--old", "old", "--new", "new",
                                               "--stub", "linux-stager", "--sign", "key.pem"};
  const auto with = [](std::vector<std::string> args, const std::vector<std::string> &more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  struct CASE {
    const char *what;
    FILES newFiles;  // the old tree is oldFiles
    std::vector<std::string> args;
    int exit;
    std::string err;      // all of standard error
    std::string written = "";  // the patch that is written, "" for none
  } cases[] = {
      {"a patch that would replace a file of the old tree", newFiles,
       with(linuxPatch, {"-o", "old/Readme.txt"}), 1,
       "rxa: patch \"old/Readme.txt\": is also an input (it lies in the old tree \"old\")\n"},
      {"a patch inside the new tree", newFiles, with(linuxPatch, {"-o", "new/sub/patch"}), 1,
       "rxa: patch \"new/sub/patch\": is also an input (it lies in the new tree \"new\")\n"},
      {"a patch in place of its key", newFiles, with(linuxPatch, {"-o", "key.pem"}), 1,
       "rxa: patch \"key.pem\": is also an input (\"key.pem\")\n"},
      {"the same tree twice", oldFiles, with(linuxPatch, {"-o", "patch"}), 0,
       "rxa: warning: the old and the new tree are the same: the patch changes no file or "
       "directory of the game\n",
       "patch"},
      {"an Execute program in neither tree", newFiles,
       with(linuxPatch, {"-o", "patch", "--execute", "Tools\\setup"}), 0,
       "rxa: warning: --execute \"Tools\\setup\": it is in neither tree, so the run fails unless "
       "the installation holds it\n",
       "patch"},
      {"an Execute program the patch deletes", {{"Readme.txt", "1.01"}},
       with(linuxPatch, {"-o", "patch", "--execute", "qxupdate.exe"}), 0,
       "rxa: warning: --execute \"qxupdate.exe\": the patch deletes it before it would start\n",
       "patch"},
      {"a Linux stub and a name that ends in .exe", newFiles,
       with(linuxPatch, {"-o", "patch.EXE"}), 0,
       "rxa: warning: patch \"patch.EXE\": ends in \".exe\", but the stub is no Windows program: "
       "the patch runs on Linux only\n",
       "patch.EXE"},
      {"a Windows stub and a name without .exe", newFiles,
       {"make-patch", "--old", "old", "--new", "new", "--stub", "stager.exe", "--sign",
        "key.pem", "-o", "patch"},
       0,
       "rxa: warning: patch \"patch\": the stub is a Windows program, and Windows starts a "
       "program only by a name that ends in \".exe\"\n",
       "patch"},
      {"a stub that is a patch already", newFiles,
       {"make-patch", "--old", "old", "--new", "new", "--stub", "made.exe", "--sign", "key.pem",
        "-o", "again.exe"},
       1,
       "rxa: stub \"made.exe\": carries an archive already (a patch, not the stager program "
       "alone): give the stager itself (--force takes it all the same)\n"},
      {"a stub that is a patch already, forced", newFiles,
       {"make-patch", "--old", "old", "--new", "new", "--stub", "made.exe", "--sign", "key.pem",
        "-o", "again.exe", "--force"},
       0,
       "rxa: warning: stub \"made.exe\": carries an archive already (a patch, not the stager "
       "program alone): give the stager itself\n",
       "again.exe"},
      {"build with a stub that is a patch already", newFiles,
       {"build", "--stub", "made.exe", "--sign", "key.pem", "-o", "again.exe",
        "new/Readme.txt=stager.lst"},
       1,
       "rxa: stub \"made.exe\": carries an archive already (a patch, not the stager program "
       "alone): give the stager itself\n"},
  };
  for (const CASE &c : cases) {
    SCOPED_TRACE(c.what);
    Lay(oldFiles, c.newFiles);
    const Result made =
        Rxa({"make-patch", "--old", "old", "--new", "new", "--stub", "stager.exe", "--sign",
             "key.pem", "-o", "made.exe"});
    ASSERT_EQ(made.exit, 0) << made.err;
    const std::map<std::string, std::string> before = Listing();
    const Result run = Rxa(c.args);
    EXPECT_EQ(run.exit, c.exit);
    EXPECT_EQ(run.err, c.err);
    std::map<std::string, std::string> after = Listing();
    if (!c.written.empty()) {
      const Result verified = Rxa({"verify", c.written, "--key", "key.pub"});
      EXPECT_EQ(verified.exit, 0) << verified.out << verified.err;
      after.erase(c.written);
    }
    EXPECT_EQ(after, before);  // nothing else written, no input touched
  }
}

// A key that is not the stub's would give a patch the stager refuses to run.
TEST_F(RxaMakePatch, RefusesASigningKeyTheStubDoesNotCarry) {
  Lay({{"a.txt", "a"}}, {{"a.txt", "b"}});
  ASSERT_EQ(Rxa({"keygen", "-o", "other"}).exit, 0);
  const Result made = Rxa({"make-patch", "--old", "old", "--new", "new", "--stub", STAGER_PATH,
                           "--sign", "other.pem", "-o", "p.exe"});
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
      // The stager makes directories now: there is nothing left to allow.
      {{"make-patch", "--old", "o", "--new", "n", "--script-only", "--allow-new-dirs"},
       "unknown option --allow-new-dirs"},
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
