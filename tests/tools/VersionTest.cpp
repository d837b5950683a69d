// --version of the command-line tools: the program's name, the system's version and the build
// date on one line of standard output, exit 0.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/support/TempDir.h"
#include "tests/support/ToolRun.h"

namespace {

TEST(VersionTest, EachToolNamesItselfTheVersionAndTheBuildDate) {
  struct CASE {
    const char *path;
    const char *name;
  } const cases[] = {{RXA_PATH, "rxa"}, {KREG_PATH, "kreg"}};
  for (const CASE &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir scratch;
    Result run = RunProgram(c.path, {"--version"}, scratch.Path());
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // The date as the compiler writes it, the form the stager's log header has.
    EXPECT_TRUE(std::regex_match(
        run.out, std::regex(std::string(c.name) +
                            " v2\\.23 compiled on [A-Z][a-z]{2} [ 123][0-9] [0-9]{4}\n")))
        << run.out;

    // The option is found where a user looks for it.
    Result help = RunProgram(c.path, {"--help"}, scratch.Path());
    EXPECT_EQ(help.exit, 0) << help.err;
    EXPECT_NE(help.out.find(std::string(c.name) + " --version"), std::string::npos) << help.out;
  }
}

}  // namespace
