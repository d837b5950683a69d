// Starting the updater on Linux: the shell script in its place tells the directory it runs in
// and the path it was started by.
#include "ScriptTestSupport.h"

using namespace script_test;

namespace {

class UpdaterStart : public SignedScriptRun {};

TEST_F(UpdaterStart, InTheInstallationDirectoryByItsPath) {
  // The updater records where it runs and as what it was started.
  WriteFile(InstallNative("QXUPDATE.EXE"),
            "#!/bin/sh\npwd -P > '" + Marker() + "'\necho \"$0 $#\" >> '" + Marker() + "'\n",
            0755);
  struct Case {
    const char *name;
    std::vector<const char *> scripts;
  } cases[] = {
      {"a script without Execute", {"Delete nothing.txt\n"}},
      {"two such scripts", {"", "\n"}},
      {"no archive at all", {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(Marker());
    std::vector<std::string> paths;
    for (const char *script : c.scripts) paths.push_back(Archive(script));
    EXPECT_TRUE(Run(paths));
    EXPECT_EQ(MarkerLines(2), std::filesystem::canonical(InstallNative()).string() + "\n" +
                                  InstallNative("QXUPDATE.EXE") + " 0\n");
  }
}

}  // namespace
