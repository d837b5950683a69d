// The check pass beside links in the installation directory, which only the Linux tests make:
// a link that leads out refuses an Extract and a MakeDir through it, one that leads nowhere
// takes the name a MakeDir wants, and one to a directory inside is a directory.
#include <gtest/gtest.h>
#include <stdarg.h>
#include <stdio.h>

#include <filesystem>
#include <string>
#include <vector>

#include "TempDir.h"
#include "TestFiles.h"
#include "kiln/archive/KArchive.h"
#include "platform/PlatError.h"
#include "script/ScriptCheck.h"
#include "tests/script/ScriptCheckLog.h"
#include "script/ScriptLines.h"
#include "tools/rxa/RxaWriter.h"

namespace fs = std::filesystem;

namespace {


int Plenty(const char *, uint64_t *bytes) {
  *bytes = (uint64_t)1 << 40;
  return 1;
}

TEST(ScriptCheckLinks, LinksAreJudgedWhereTheyLead) {
  TempDir dir;
  const std::string inst = dir.Native("inst");
  fs::create_directories(inst + "/real");
  fs::create_directories(dir.Native("outside"));
  fs::create_symlink(dir.Native("outside"), inst + "/out");
  fs::create_symlink("real", inst + "/alias");
  fs::create_symlink("real/never", inst + "/dangling");
  std::vector<RXAINPUT> inputs = {{"out\\x.txt", {'x'}}, {"alias\\x.txt", {'x'}}};
  RXABYTES bytes;
  RXAERROR error;
  ASSERT_TRUE(RxaBuild(inputs, RXAOPTIONS(), &bytes, &error)) << error.text;
  WriteAll(dir.Native("patch.rxa"), std::string(bytes.begin(), bytes.end()));
  ARCHIVEREC *archive = nullptr;
  ASSERT_TRUE(KArchiveOpen(dir.System("patch.rxa").c_str(), 0, 0, &archive));
  ScriptCheckSetFreeSpaceQuery(Plenty);
  const std::string install = dir.System("inst");
  struct CASE {
    std::string script;
    std::string log;
  } const cases[] = {
      {"MakeDir alias\\sub\r\nExtract alias\\x.txt\r\n", ""},
      {"Extract out\\x.txt\r\n",
       "ERROR: unable to create file '" + install + "\\out\\x.txt'\n[code 5]\n\n"},
      {"MakeDir out\\sub\r\n",
       "ERROR: unable to create directory '" + install + "\\out\\sub'\n[code 5]\n\n"},
      {"MakeDir dangling\r\n",
       "ERROR: unable to create directory '" + install + "\\dangling'\n[code 183]\n\n"},
  };
  const SCRIPTCHECKLOG &log = kCheckLog;
  for (const CASE &c : cases) {
    SCOPED_TRACE(c.script);
    CheckLog().clear();
    EXPECT_EQ(ScriptCheckRun(c.script.c_str(), install.c_str(), archive, &log),
              c.log.empty() ? 1 : 0);
    EXPECT_EQ(CheckLog(), c.log);
  }
  EXPECT_TRUE(fs::is_empty(dir.Native("outside")));
  ScriptCheckSetFreeSpaceQuery(nullptr);
  KArchiveClose(archive);
}

}  // namespace
