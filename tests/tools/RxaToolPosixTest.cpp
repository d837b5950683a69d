// The rxa tool end to end through the shell, as a user runs it on Linux: a command line with a
// program of the system as the stub, the patch run as a program, and modes under a umask.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/ToolRun.h"
#include "tests/tools/RxaTestSupport.h"

namespace {

namespace fs = std::filesystem;

class RxaToolPosixTest : public RxaFixture {};

TEST_F(RxaToolPosixTest, TheCommandLineOfAPatchBuilder) {
  const std::string a = "the first file\n", b = Pattern(10000, 1);
  WriteAll(At("a"), a);
  WriteAll(At("b"), b);
  const std::string dir = fs::path(RXA_PATH).parent_path().string();
  Result r = Shell("PATH=" + Quote(dir) + ":\"$PATH\"; export PATH; " +
                   R"(rxa build -o t.rxa --encrypt --fix-key --prefix /bin/true 'a=dir\a.txt' b )"
                   R"(&& rxa extract t.rxa 'DIR\A.TXT' -C out)");
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadAll(At("out/DIR/A.TXT")), a);
  EXPECT_EQ(Tree(At("out")), (std::vector<std::string>{"DIR/", "DIR/A.TXT"}));
  Result cat = Shell("PATH=" + Quote(dir) + ":\"$PATH\"; export PATH; rxa cat t.rxa b");
  EXPECT_EQ(cat.exit, 0) << cat.err;
  EXPECT_EQ(cat.out, b);
  // The archive sits behind the program, at the next multiple of 512.
  const std::string archive = ReadAll(At("t.rxa"));
  const size_t program = ReadAll("/bin/true").size();
  const size_t header = (program + 511) / 512 * 512;
  ASSERT_GT(archive.size(), header + 4);
  EXPECT_EQ(archive.compare(0, program, ReadAll("/bin/true")), 0);
  EXPECT_EQ(archive.compare(header, 4, "RXA\x1A"), 0);
}

TEST_F(RxaToolPosixTest, AStubMakesAPatchExecutableThatRuns) {
  // /bin/true stands for the stager: the result is its bytes, zero padding to the next multiple
  // of 512, then the archive, and it runs as the program it starts with.
  WriteAll(At("a"), "a");
  // /bin/true carries no key and a has no script: --force lets the refusals pass as warnings.
  Result r = Rxa({"build", "-o", "patch.exe", "--stub", "/bin/true", "--force", "a"});
  ASSERT_EQ(r.exit, 0) << r.err;
  const std::string patch = ReadAll(At("patch.exe")), program = ReadAll("/bin/true");
  const size_t header = (program.size() + 511) / 512 * 512;
  ASSERT_GT(patch.size(), header + 4);
  EXPECT_EQ(patch.compare(0, program.size(), program), 0);
  EXPECT_EQ(patch.substr(program.size(), header - program.size()),
            std::string(header - program.size(), '\0'));
  EXPECT_EQ(patch.compare(header, 4, "RXA\x1A"), 0);
  EXPECT_NE(fs::status(At("patch.exe")).permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(Shell("./patch.exe").exit, 0);

  // A plain prefix stays a data file; the two options exclude each other.
  ASSERT_EQ(Rxa({"build", "-o", "data.rxa", "--prefix", "/bin/true", "a"}).exit, 0);
  EXPECT_EQ(fs::status(At("data.rxa")).permissions() & fs::perms::owner_exec, fs::perms::none);
  Result both = Rxa({"build", "-o", "x.exe", "--stub", "/bin/true", "--prefix", "/bin/true", "a"});
  EXPECT_EQ(both.exit, 2);
  EXPECT_FALSE(fs::exists(At("x.exe")));
  Result missing = Rxa({"build", "-o", "y.exe", "--stub", "no-such-stager", "a"});
  EXPECT_EQ(missing.exit, 1);
  EXPECT_NE(missing.err.find("stub"), std::string::npos) << missing.err;
  EXPECT_FALSE(fs::exists(At("y.exe")));
}

TEST_F(RxaToolPosixTest, ABuiltArchiveHasTheModeOfANewFile) {
  WriteAll(At("a"), "a");
  Result r = Shell("umask 027 && " + Quote(RXA_PATH) + " build -o m.rxa a");
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(fs::status(At("m.rxa")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

}  // namespace
