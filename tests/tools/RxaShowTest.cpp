// rxa show end to end: patches built with rxa build --stub, their scripts judged line by line as
// the stager would run them, against an installation directory of the test's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/ToolRun.h"
#include "tests/tools/JsonReader.h"
#include "tests/tools/RxaTestSupport.h"

namespace {

namespace fs = std::filesystem;

class RxaShow : public RxaFixture {
 protected:
  void SetUp() override {
    if (std::string(KILN_BUILD_KEY_PEM).empty()) {
      GTEST_SKIP() << "the build carries the maker's public key, so no patch can be signed here";
    }
  }

  // A patch of script and files (archive name, contents); signing "" leaves it unsigned, and
  // no stub gives a plain archive.
  void Patch(const std::string &script, const std::vector<std::pair<std::string, std::string>> &files,
             const std::string &signing = KILN_BUILD_KEY_PEM, bool stub = true) {
    // --force: patches that the stager refuses are what some of these tests are about.
    std::vector<std::string> args = {"build", "-o", "patch.exe", "--force"};
    if (stub) args.insert(args.end(), {"--stub", STAGER_PATH});
    if (!signing.empty()) args.insert(args.end(), {"--sign", signing});
    if (!script.empty()) {
      WriteAll(At("stager.lst"), script);
      args.push_back("stager.lst");
    }
    int n = 0;
    for (const auto &file : files) {
      const std::string path = "f" + std::to_string(n++);
      WriteAll(At(path), file.second);
      args.push_back(path + "=" + file.first);
    }
    const Result built = Rxa(args);
    ASSERT_EQ(built.exit, 0) << built.err;
  }
};

// Each script against the installation directory "game" (holding QXUPDATE.EXE, old.txt and the
// directory Data): the exit status and lines that show must print.
TEST_F(RxaShow, JudgesEachLineAsTheStagerRunsIt) {
  const std::string longDir = "game/" + std::string(120, 'd') + "/" + std::string(120, 'e');
  struct CASE {
    const char *what;
    std::string script;
    std::vector<std::string> extra;
    int exit;
    std::vector<std::string> lines;
  } cases[] = {
      {"a script that runs whole", "Delete old.txt\r\nExtract Data\\a.dat\r\n", {"--install", "game"}, 0,
       {"verdict   KARCHIVE_AUTH_VERIFIED, against the key built into the stub\n",
        "line 1    Delete old.txt\n          deletes old.txt (exists now)\n",
        "line 2    Extract Data\\a.dat\n          writes Data\\a.dat, 3 bytes from the archive "
        "(missing now; its directory exists)\n",
        "refused   none\n", "missing   none\n",
        "updater   started: QXUPDATE.EXE in the installation directory\n",
        "result    the stager runs the whole script\n"}},
      {"a Delete of a missing file is only a warning", "Delete none.txt\n", {"--install", "game"},
       0, {"deletes none.txt (missing now: a warning in the log)\n"}},
      {"a \"..\" component stops the script", "Extract ..\\x\r\nExtract top.txt\r\nDel y\r\n", {}, 1,
       {"line 1    Extract ..\\x\n          refused: it has a \"..\" component",
        "line 2    Extract top.txt\n          not reached; writes top.txt, 3 bytes",
        "line 3    Del y\n          not reached; refused: an unknown command",
        "refused   line 1 (it has a \"..\" component, which leads out of the installation "
        "directory), line 3 (an unknown command)\n",
        "updater   not started: the run fails before it\n",
        "result    the stager stops at line 1 and fails\n"}},
      {"a colon", "Delete C:\\x\r\n", {}, 1, {"refused: it holds a colon; the script stops here\n"}},
      {"no name", "Execute\r\n", {}, 1, {"refused: no name follows the command"}},
      {"a name missing from the archive", "Extract top.txt\nExtract absent.txt\n", {}, 1,
       {"the archive does not hold absent.txt; the script stops here\n",
        "missing   absent.txt (line 2)\n"}},
      {"a missing directory", "Extract Maps\\m.map\r\n", {"--install", "game"}, 1,
       {"(missing now; its directory \"Maps\" is missing); the run logs \"unable to create "
        "file\" and goes on\n",
        "result    the stager runs the whole script, but not every line or program does its "
        "work\n"}},
      {"a directory found without regard to case", "Extract data\\A.DAT\r\n",
       {"--install", "game"}, 0, {"(missing now; its directory exists)\n"}},
      {"a program the script extracts", "Extract tool.sh\r\nExecute TOOL.SH\r\n",
       {"--install", "game"}, 0,
       {"starts TOOL.SH once the script has run (missing now; the script extracts it)\n",
        "updater   not started: the script names its programs with Execute\n"}},
      {"a program that is not there", "Execute none.exe\r\n", {"--install", "game"}, 1,
       {"(missing now); it cannot be started\n"}},
      {"a MakeDir makes the directory of a later Extract",
       "MakeDir Maps\r\nExtract Maps\\m.map\r\n",
       {"--install", "game"}, 0,
       {"line 1    MakeDir Maps\n          makes the directory Maps, with any parents it lacks "
        "(missing now)\n",
        "writes Maps\\m.map, 1 bytes from the archive (missing now; the script makes its "
        "directory)\n",
        "result    the stager runs the whole script\n"}},
      {"a MakeDir without --install", "MakeDir A\\B\r\n", {}, 0,
       {"          makes the directory A\\B, with any parents it lacks\n"}},
      {"a MakeDir over a file stops the run", "MakeDir old.txt\\Sub\r\nDelete old.txt\r\n",
       {"--install", "game"}, 1,
       {"makes the directory old.txt\\Sub, with any parents it lacks (\"old.txt\" is a file, "
        "not a directory now); the run fails here\n",
        "          not reached; deletes old.txt (exists now)\n",
        "result    the stager stops at line 1 and fails\n"}},
      {"a MakeDir of a name that leads out", "MakeDir ..\\up\r\n", {}, 1,
       {"refused: it has a \"..\" component"}},
      {"RemoveDir only warns", "RemoveDir Data\r\nRemoveDir Gone\r\nRemoveDir old.txt\r\n",
       {"--install", "game"}, 0,
       {"removes the directory Data when it is empty (exists now; a warning in the log if it is "
        "not empty by then)\n",
        "removes the directory Gone when it is empty (missing now: a warning in the log)\n",
        "removes the directory old.txt when it is empty (a file now, not a directory: a warning "
        "in the log)\n",
        "result    the stager runs the whole script\n"}},
      {"the directory words in any case", "makedir New\r\nREMOVEDIR new\r\n",
       {"--install", "game"}, 0,
       {"          makes the directory New, with any parents it lacks (missing now)\n",
        "          removes the directory new when it is empty (the script makes it)\n"}},
      {"a join too long for the installation directory", "Delete " + std::string(20, 'n') + "\r\n",
       {"--install", longDir}, 1,
       {"refused: its join with the installation directory is longer than the stager's 259 "
        "characters"}},
  };
  fs::create_directories(At("game/Data"));
  fs::create_directories(At(longDir));
  WriteAll(At("game/QXUPDATE.EXE"), "u");
  WriteAll(At("game/old.txt"), "o");
  for (const CASE &c : cases) {
    SCOPED_TRACE(c.what);
    Patch(c.script, {{"Data\\a.dat", "aaa"}, {"top.txt", "top"}, {"Maps\\m.map", "m"},
                     {"tool.sh", "#!"}});
    std::vector<std::string> args = {"show", "patch.exe"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const Result shown = Rxa(args);
    EXPECT_EQ(shown.exit, c.exit) << shown.out << shown.err;
    for (const std::string &line : c.lines) {
      EXPECT_NE(shown.out.find(line), std::string::npos) << line << "\nin:\n" << shown.out;
    }
  }
}

// What stops the stager before the script: the verdict, and a missing script.
TEST_F(RxaShow, NamesWhyTheStagerRunsNothing) {
  ASSERT_EQ(Rxa({"keygen", "-o", "other"}).exit, 0);
  struct CASE {
    const char *what;
    std::string signing;
    bool stub;
    std::string script;
    std::vector<std::string> extra;
    std::string line;
  } cases[] = {
      {"not signed yet", "", true, "Extract top.txt\r\n", {},
       "verdict   KARCHIVE_AUTH_BAD (reserved for signing, not signed yet), against the key built "
       "into the stub: the stager runs none of the script\n"},
      {"signed with another key", "other.pem", true, "Extract top.txt\r\n", {},
       "verdict   KARCHIVE_AUTH_BAD, against the key built into the stub"},
      {"checked against another key", KILN_BUILD_KEY_PEM, true, "Extract top.txt\r\n",
       {"--key", "other.pub"}, "verdict   KARCHIVE_AUTH_BAD, against the key \"other.pub\""},
      {"no stager in front", KILN_BUILD_KEY_PEM, false, "Extract top.txt\r\n", {},
       "verdict   none: no stager program in front of the archive carries a key"},
      {"no script", KILN_BUILD_KEY_PEM, true, "", {},
       "script    none: the archive holds no stager.lst"},
  };
  for (const CASE &c : cases) {
    SCOPED_TRACE(c.what);
    Patch(c.script, {{"top.txt", "top"}}, c.signing, c.stub);
    std::vector<std::string> args = {"show", "patch.exe"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const Result shown = Rxa(args);
    EXPECT_EQ(shown.exit, 1);
    EXPECT_NE(shown.out.find(c.line), std::string::npos) << shown.out << shown.err;
  }
  // The key given is the one that signed: the same plain archive is verified.
  Patch("Extract top.txt\r\n", {{"top.txt", "top"}}, "other.pem", false);
  const Result verified = Rxa({"show", "patch.exe", "--key", "other.pub"});
  EXPECT_EQ(verified.exit, 0) << verified.out;
  EXPECT_NE(verified.out.find("verdict   KARCHIVE_AUTH_VERIFIED, against the key \"other.pub\"\n"),
            std::string::npos);
}

// --json: one document of the findings the text prints, names as UTF-8 strings whatever the
// script's bytes (with the bytes in hex beside a name that is not UTF-8).
TEST_F(RxaShow, TheJsonHoldsWhatTheTextSays) {
  const std::string script =
      "Delete caf\xe9.txt\r\n"                 // not UTF-8
      "MakeDir Data\\Caf\xc3\xa9\r\n"       // UTF-8
      "Extract top.txt\r\n"
      "Extract say\"hi\"\\back.txt\r\n"      // a quote and a backslash, not in the archive
      "Fr\x01b x\r\n"                          // a control character in an unknown command
      "RemoveDir Old\r\n";
  Patch(script, {{"top.txt", "top"}});
  fs::create_directories(At("game"));
  const Result text = Rxa({"show", "patch.exe", "--install", "game"});
  const Result json = Rxa({"show", "patch.exe", "--install", "game", "--json"});
  EXPECT_EQ(json.exit, text.exit);
  EXPECT_EQ(json.exit, 1);
  EXPECT_EQ(json.err, "");
  JSONVALUE shown;
  size_t where = 0;
  ASSERT_TRUE(JsonReader::Read(json.out, &shown, &where)) << where << "\n" << json.out;
  EXPECT_EQ(shown.Get("patch")->text, "patch.exe");
  EXPECT_EQ(shown.Get("verdict")->Get("result")->text, "KARCHIVE_AUTH_VERIFIED");
  EXPECT_EQ(shown.Get("verdict")->Get("key")->text, "stub");
  EXPECT_EQ(shown.Get("verdict")->Get("signature")->text, "filled");
  EXPECT_EQ(shown.Get("authenticode")->text, "absent");
  EXPECT_TRUE(shown.Get("script")->flag);
  const std::vector<JSONVALUE> &lines = shown.Get("lines")->items;
  ASSERT_EQ(lines.size(), 6u) << json.out;
  struct LINE {
    const char *command;  // null for an unknown one
    const char *outcome;
    bool reached;
  } expected[] = {{"Delete", "warning", true},   {"MakeDir", "done", true},
                  {"Extract", "done", true},     {"Extract", "missing", true},
                  {nullptr, "refused", false},   {"RemoveDir", "warning", false}};
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    const JSONVALUE &line = lines[i];
    EXPECT_EQ(line.Get("command")->kind, expected[i].command ? JSONVALUE::STRING : JSONVALUE::NUL);
    if (expected[i].command) {
      EXPECT_EQ(line.Get("command")->text, expected[i].command);
    }
    EXPECT_EQ(line.Get("outcome")->text, expected[i].outcome);
    EXPECT_EQ(line.Get("reached")->flag, expected[i].reached);
    // Each line's words are the text's, after its lead: the very bytes, from the hex of a
    // text that is not UTF-8.
    std::string says = line.Get("says")->text;
    if (const JSONVALUE *hex = line.Get("says_hex")) {
      says.clear();
      for (size_t k = 0; k + 1 < hex->text.size(); k += 2) {
        says += (char)std::stoi(hex->text.substr(k, 2), nullptr, 16);
      }
    }
    EXPECT_NE(text.out.find(says + "\n"), std::string::npos) << says;
  }
  EXPECT_EQ(lines[0].Get("name_hex")->text, "636166e92e747874");
  EXPECT_EQ(lines[0].Get("name")->text, "caf\xef\xbf\xbd.txt");
  EXPECT_EQ(lines[1].Get("name")->text, "Data\\Caf\xc3\xa9");
  EXPECT_EQ(lines[1].Get("name_hex"), nullptr);
  EXPECT_EQ(lines[2].Get("size")->number, 3u);
  EXPECT_FALSE(lines[2].Get("exists")->flag);
  EXPECT_TRUE(lines[2].Get("directory_exists")->flag);
  EXPECT_EQ(lines[3].Get("name")->text, "say\"hi\"\\back.txt");
  EXPECT_EQ(lines[4].Get("text")->text, "Fr\x01b x");
  ASSERT_EQ(shown.Get("missing")->items.size(), 1u);
  EXPECT_EQ(shown.Get("missing")->items[0].Get("name")->text, "say\"hi\"\\back.txt");
  EXPECT_EQ(shown.Get("missing")->items[0].Get("line")->number, 4u);
  ASSERT_EQ(shown.Get("refused")->items.size(), 1u);
  EXPECT_EQ(shown.Get("refused")->items[0].Get("reason")->text, "an unknown command");
  EXPECT_FALSE(shown.Get("updater")->Get("started")->flag);
  EXPECT_EQ(shown.Get("stopped_at")->number, 4u);
  EXPECT_EQ(shown.Get("result")->text, "stops");

  // A patch the stager does not run at all: no key to check it with, and no script.
  Patch("", {{"top.txt", "top"}}, KILN_BUILD_KEY_PEM, false);
  const Result bare = Rxa({"show", "patch.exe", "--json"});
  EXPECT_EQ(bare.exit, 1);
  JSONVALUE none;
  ASSERT_TRUE(JsonReader::Read(bare.out, &none)) << bare.out;
  EXPECT_EQ(none.Get("verdict")->Get("result")->kind, JSONVALUE::NUL);
  EXPECT_NE(none.Get("verdict")->Get("reason")->text.find("carries a key"), std::string::npos);
  EXPECT_FALSE(none.Get("script")->flag);
  EXPECT_TRUE(none.Get("lines")->items.empty());
  EXPECT_EQ(none.Get("result")->text, "no-script");
}

TEST_F(RxaShow, UsageErrors) {
  EXPECT_EQ(Rxa({"show"}).exit, 2);
  EXPECT_EQ(Rxa({"show", "a", "b"}).exit, 2);
  EXPECT_EQ(Rxa({"show", "a", "--install"}).exit, 2);
  const Result absent = Rxa({"show", "absent.exe"});
  EXPECT_EQ(absent.exit, 1);
  EXPECT_EQ(absent.err.rfind("rxa: archive \"absent.exe\": ", 0), 0u) << absent.err;
  const Result help = Rxa({"show", "--help"});
  EXPECT_EQ(help.exit, 0);
  EXPECT_EQ(help.out.rfind("Usage: rxa show PATCH", 0), 0u);
}

}  // namespace
