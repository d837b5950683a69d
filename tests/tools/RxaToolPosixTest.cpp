// The rxa tool end to end through the shell, as a user runs it on Linux: a command line with a
// program of the system as the stub, the patch run as a program, modes under a umask, links in
// the way of extract, and the progress line on a terminal (a pseudo-terminal of script(1)).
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

// extract writes through no link under its directory, wherever the link leads: a directory on
// the way or the file itself. The link's target is left alone, and the other names are still
// extracted.
TEST_F(RxaToolPosixTest, ExtractRefusesALinkInTheWay) {
  WriteAll(At("a"), "a");
  WriteAll(At("b"), "b");
  ASSERT_EQ(Rxa({"build", "-o", "l.rxa", "a=Data\\a.txt", "b=top.txt"}).exit, 0);
  struct CASE {
    const char *what;
    std::string link, target;  // under out, and what it leads to
    std::string refused;       // the link named in the refusal
  } cases[] = {
      {"a directory that leads out", "Data", "../outside", "out/Data"},
      {"a directory that stays inside", "Data", "inside", "out/Data"},
      {"the file itself", "Data/a.txt", "../../outside/a.txt", "out/Data/a.txt"},
      {"a link that leads nowhere", "Data", "../nowhere", "out/Data"},
  };
  for (const CASE &c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(At("out"));
    fs::remove_all(At("outside"));
    fs::create_directories(At("outside"));
    fs::create_directories(At("out/inside"));
    WriteAll(At("outside/a.txt"), "keep");
    fs::create_directories(fs::path(At("out/" + c.link)).parent_path());
    fs::create_symlink(c.target, At("out/" + c.link));
    const Result r = Rxa({"extract", "l.rxa", "Data\\a.txt", "top.txt", "-C", "out"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.err, "rxa: \"Data\\a.txt\": refused, \"" + c.refused + "\" is a link, which "
                     "extract does not write through: " + CodeText(ERROR_ACCESS_DENIED) + "\n");
    EXPECT_EQ(ReadAll(At("outside/a.txt")), "keep");
    EXPECT_EQ(Tree(At("outside")), (std::vector<std::string>{"a.txt"}));
    EXPECT_TRUE(Tree(At("out/inside")).empty());
    EXPECT_EQ(ReadAll(At("out/top.txt")), "b");
  }
  // A link above the directory is the caller's own choice of where to write.
  fs::remove_all(At("out"));
  fs::create_directories(At("real"));
  fs::create_symlink("real", At("out"));
  const Result r = Rxa({"extract", "l.rxa", "Data\\a.txt", "-C", "out"});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(ReadAll(At("real/Data/a.txt")), "a");
}

// On a terminal the progress line shows once the work has taken half a second; -q drops it.
// The build waits on a pipe that is fed a second late, so that its work takes that long.
TEST_F(RxaToolPosixTest, QuietDropsTheProgressLine) {
  WriteAll(At("big"), Pattern(4 << 20, 5));
  for (const bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "-q" : "without -q");
    fs::remove(At("slow"));
    const std::string build = Quote(RXA_PATH) + " build" + (quiet ? " -q" : "") +
                              " -o p.rxa slow big";
    const Result r = Shell("mkfifo slow && { (sleep 1; echo late > slow) & script -qefc " +
                           Quote(build) + " /dev/null; }");
    EXPECT_EQ(r.exit, 0) << r.out << r.err;
    if (quiet) {
      EXPECT_EQ(r.out, "");
    } else {
      EXPECT_NE(r.out.find("rxa: building: "), std::string::npos) << r.out;
    }
  }
}

}  // namespace
