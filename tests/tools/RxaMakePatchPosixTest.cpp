// rxa make-patch where Linux has what the case needs: links in a tree (Wine makes none), a
// directory that cannot be read (as another user when the tests run as root), and the peak
// memory of a patch's making, as the kernel counts it for a child of the test.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/OtherUser.h"
#include "tests/support/ToolRun.h"
#include "tests/support/posix/ProgramRun.h"
#include "tests/tools/RxaTestSupport.h"

namespace {

namespace fs = std::filesystem;

class RxaMakePatchPosix : public RxaFixture {};

// A link is named as the tree holds it: its own path and the target it gives. One to a file
// inside the tree is that file in the patch, with a warning; one out of the tree, to nothing or
// to a directory is refused; a loop is one line.
TEST_F(RxaMakePatchPosix, LinksAreNamedAsTheTreeHoldsThem) {
  struct CASE {
    const char *what;
    const char *tree;  // where the link is: "old" or "new"
    std::string link, target;
    int exit;
    std::string err, script = "";
  } cases[] = {
      {"a link to a file inside the tree", "new", "Data/link.txt", "real.txt", 0,
       "rxa: warning: new tree: Data/link.txt is a link to real.txt; the patch carries it as the "
       "file it leads to\n",
       "Extract Data\\link.txt\r\n"},
      {"a link through a directory of the tree", "new", "link.txt", "Data/../Data/real.txt", 0,
       "rxa: warning: new tree: link.txt is a link to Data/../Data/real.txt; the patch carries "
       "it as the file it leads to\n",
       "Extract link.txt\r\n"},
      {"a link of the old tree to a file inside it", "old", "Data/link.txt", "real.txt", 0,
       "rxa: warning: old tree: Data/link.txt is a link to real.txt; it is compared as the file "
       "it leads to\n",
       "Delete Data\\link.txt\r\n"},
      {"a link out of the tree", "new", "Data/link.txt", "/etc/passwd", 1,
       "rxa: new tree: Data/link.txt is a link to /etc/passwd, outside the tree\n"
       "rxa: no patch written: 1 name refused\n"},
      {"a link out of the old tree", "old", "Data/link.txt", "../../new/Data/real.txt", 1,
       "rxa: old tree: Data/link.txt is a link to ../../new/Data/real.txt, outside the tree\n"
       "rxa: no patch written: 1 name refused\n"},
      {"a link to a directory", "new", "Maps", "Data", 1,
       "rxa: new tree: Maps is a link to Data, a directory: the stager makes directories, not "
       "links to them; make it a directory of its own or leave it out\n"
       "rxa: no patch written: 1 name refused\n"},
      {"a link loop", "new", "Data/loop", "loop", 1,
       "rxa: new tree: Data/loop is a link to loop, a loop of links that leads to no file\n"},
  };
  for (const CASE &c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(Work());
    MakeTree(At("old"), {{"Data/real.txt", "real"}});
    MakeTree(At("new"), {{"Data/real.txt", "real"}});
    fs::create_symlink(c.target, At(std::string(c.tree) + "/" + c.link));
    const Result made = Rxa({"make-patch", "--old", "old", "--new", "new", "--script-only"});
    EXPECT_EQ(made.exit, c.exit);
    EXPECT_EQ(made.err, c.err);
    EXPECT_EQ(made.out, c.script);
  }
  // The patch carries what the link leads to, under the link's name.
  fs::remove_all(Work());
  MakeTree(At("old"), {});
  MakeTree(At("new"), {{"Data/real.txt", "real"}});
  fs::create_symlink("real.txt", At("new/Data/link.txt"));
  ASSERT_EQ(Rxa({"make-patch", "--old", "old", "--new", "new", "--stub", STAGER_PATH, "--sign",
                 KILN_BUILD_KEY_PEM, "-o", "patch"})
                .exit,
            0);
  EXPECT_EQ(Rxa({"cat", "patch", "Data\\link.txt"}).out, "real");
}

// A directory that cannot be read is named by its own path. As root every directory can be
// read, so the tree then belongs to another user, who runs rxa.
TEST_F(RxaMakePatchPosix, AnUnreadableDirectoryIsNamed) {
  OtherUsersDir theirs;
  const bool root = geteuid() == 0;
  if (root && theirs.Path().empty()) GTEST_SKIP() << "no directory for another user";
  const std::string base = root ? theirs.Path() : Work();
  MakeTree(base + "/old", {{"a.txt", "a"}});
  MakeTree(base + "/new", {{"a.txt", "a"}, {"Data/Secret/s.txt", "s"}});
  std::string as;
  if (root) {
    for (const auto &entry : fs::recursive_directory_iterator(base)) {
      ASSERT_EQ(lchown(entry.path().c_str(), kOtherUser, kOtherUser), 0) << entry.path();
    }
    as = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  }
  ASSERT_EQ(chmod((base + "/new/Data/Secret").c_str(), 0), 0);
  const Result made = RunShell(as + CommandLine(RXA_PATH, {"make-patch", "--old", "old", "--new",
                                                           "new", "--script-only"}),
                               Work(), base);
  chmod((base + "/new/Data/Secret").c_str(), 0700);
  EXPECT_EQ(made.exit, 1);
  EXPECT_EQ(made.err,
            "rxa: new tree: Data/Secret: cannot be read: " + CodeText(ERROR_ACCESS_DENIED) + "\n");
}

// The patch is streamed: its maker holds neither the trees' files nor the patch, only a sector
// or two and the comparison's buffers.
TEST_F(RxaMakePatchPosix, MakingAPatchHoldsNoFileInMemory) {
  if (std::string(KILN_BUILD_KEY_PEM).empty()) {
    GTEST_SKIP() << "the build carries the maker's public key, so no patch can be signed here";
  }
  constexpr size_t kChunk = 1 << 20, kChunks = 64;
  const std::string chunk = Pattern(kChunk, 11);
  for (const char *path : {"old/big.dat", "new/big.dat", "new/Data/new.dat"}) {
    fs::create_directories(fs::path(At(path)).parent_path());
    FILE *file = fopen(At(path).c_str(), "wb");
    ASSERT_NE(file, nullptr);
    for (size_t i = 0; i < kChunks; ++i) fwrite(chunk.data(), 1, chunk.size(), file);
    // The two big.dat differ in their last byte alone, so the comparison reads both whole.
    fputc(path[0] == 'o' ? 'o' : 'n', file);
    fclose(file);
  }
  const MEASUREDRUN run =
      RunMeasured(RXA_PATH, {"make-patch", "--old", "old", "--new", "new", "--stub", STAGER_PATH,
                             "--sign", KILN_BUILD_KEY_PEM, "-o", "patch"},
                  Work());
  EXPECT_EQ(run.exit, 0);
  const size_t files = 2 * (kChunks * kChunk + 1);
  EXPECT_GT(fs::file_size(At("patch")), files);
  // A maker that held the new tree's files, or even one of them whole, would peak above half
  // their size; the rest leaves room for the sanitizer builds' own shadow memory and the
  // copies of their larger stager (about 44 MiB in all there, 12 MiB in a plain build).
  EXPECT_LT(run.peakBytes, files / 2) << run.peakBytes / 1024 << " KiB";
}

}  // namespace
