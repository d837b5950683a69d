// Names resolved and deleted, and directories made and removed, beneath a directory on the Linux
// backend: links that stay inside are followed, every way out through a link is refused, and the
// case-blind match holds on the way. Each lookup runs twice, once with the kernel's lookup and
// once with the walk alone that a kernel without openat2 takes, since the two must give the same
// answers. The names that lead out or stay inside by their text alone are in PlatBeneathTest.cpp,
// with the same two lookups.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "TempDir.h"
#include "TestFiles.h"
#include "platform/PlatBeneath.h"
#include "platform/PlatError.h"
#include "platform/PlatFile.h"

namespace fs = std::filesystem;

namespace {

// Every entry below root (links as links), to show that a refused call changed nothing.
void AddTree(const fs::path &dir, const std::string &prefix, std::set<std::string> *entries) {
  for (const fs::directory_entry &entry : fs::directory_iterator(dir)) {
    const std::string name = prefix + entry.path().filename().string();
    entries->insert(name);
    // A looping link cannot be asked whether it names a directory; the link itself can.
    if (fs::is_directory(entry.symlink_status())) AddTree(entry.path(), name + "/", entries);
  }
}

std::set<std::string> Tree(const std::string &root) {
  std::set<std::string> entries;
  AddTree(root, "", &entries);
  return entries;
}

std::string Resolve(const std::string &base, const char *name) {
  char resolved[PLAT_MAX_PATH * 4];
  if (PlatPathResolveBeneath(base.c_str(), name, resolved, sizeof resolved)) return resolved;
  return "<failed with " + std::to_string(PlatGetLastError()) + ">";
}

// A base with links of every kind, and a directory beside it that no name may reach:
//   outside/secret.txt
//   base/plain.txt  data/sub/file.txt  real/x/target.txt  b/f.txt
//   base/Alias -> REAL/x               (the text in another case than the disk)
//   base/sub/a -> ../b                 (climbs, but stays inside)
//   base/chain1 -> chain2 -> chain3 -> data
//   base/readme, base/README, base/Mixed/f.txt, base/mixed/f.txt
//   base/loopa -> loopb -> loopa
//   base/links/: in -> ../data/sub/file.txt, chained -> in, up -> ../../outside/secret.txt,
//     updir -> ../../outside, abs -> <root>/outside/secret.txt, absdir -> <root>/outside,
//     absinside -> <root>/base/data, loop -> loop, dangling -> nothing.txt, todir -> ../data
// The last-place links sit one directory down so that the kernel's lookup sees them too: a name
// of one component goes to the walk whatever the seam says.
class PlatBeneathLookup : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    PlatBeneathSetKernelLookup(GetParam());
    root_ = dir_.Path();
    fs::create_directories(Native("outside"));
    std::ofstream(Native("outside/secret.txt")) << "secret";
    for (const char *d : {"data/sub", "real/x", "b", "sub", "Mixed", "mixed", "links"}) {
      fs::create_directories(Native(std::string("base/") + d));
    }
    struct {
      const char *path, *content;
    } files[] = {
        {"plain.txt", "plain"}, {"data/sub/file.txt", "file"}, {"real/x/target.txt", "target"},
        {"b/f.txt", "b"},       {"readme", "lower"},           {"README", "upper"},
        {"Mixed/f.txt", "M"},   {"mixed/f.txt", "m"},
    };
    for (const auto &f : files) std::ofstream(Native(std::string("base/") + f.path)) << f.content;
    struct {
      const char *link, *text;
    } links[] = {
        {"Alias", "REAL/x"},
        {"sub/a", "../b"},
        {"chain1", "chain2"},
        {"chain2", "chain3"},
        {"chain3", "data"},
        {"loopa", "loopb"},
        {"loopb", "loopa"},
        {"links/in", "../data/sub/file.txt"},
        {"links/chained", "in"},
        {"links/up", "../../outside/secret.txt"},
        {"links/updir", "../../outside"},
        {"links/loop", "loop"},
        {"links/dangling", "nothing.txt"},
        {"links/todir", "../data"},
    };
    for (const auto &l : links) fs::create_symlink(l.text, Native(std::string("base/") + l.link));
    fs::create_symlink(Native("outside/secret.txt"), Native("base/links/abs"));
    fs::create_symlink(Native("outside"), Native("base/links/absdir"));
    fs::create_symlink(Native("base/data"), Native("base/links/absinside"));
    base_ = dir_.System("base");
  }
  void TearDown() override { PlatBeneathSetKernelLookup(1); }

  std::string Native(const std::string &relative) const { return root_ + "/" + relative; }
  // What a resolve must give for the file at relative: its real path in the system's form.
  std::string Expected(const std::string &relative) const {
    return SystemForm(fs::canonical(Native(relative)).string());
  }

  TempDir dir_;
  std::string root_;
  std::string base_;
};

std::string LookupName(const ::testing::TestParamInfo<int> &info) {
  return info.param ? "Kernel" : "Walk";
}

}  // namespace

TEST_P(PlatBeneathLookup, ResolveFollowsLinksThatStayInsideAndMatchesWithoutCase) {
  struct Case {
    const char *name, *file;
  } cases[] = {
      {"DATA\\Sub\\File.TXT", "base/data/sub/file.txt"},
      {"Alias\\target.txt", "base/real/x/target.txt"},  // REAL/x in the link, real/x on disk
      {"alias\\TARGET.TXT", "base/real/x/target.txt"},
      {"sub\\a\\f.txt", "base/b/f.txt"},
      {"chain1\\sub\\file.txt", "base/data/sub/file.txt"},
      {"links\\in", "base/data/sub/file.txt"},
      {"links\\chained", "base/data/sub/file.txt"},
      // ".." after a link leaves the link's target, not the directory that holds the link.
      {"links\\todir\\..\\plain.txt", "base/plain.txt"},
      // The exact spelling wins over another case, in the last place and on the way.
      {"README", "base/README"},
      {"readme", "base/readme"},
      {"Mixed\\f.txt", "base/Mixed/f.txt"},
      {"mixed\\f.txt", "base/mixed/f.txt"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Resolve(base_, c.name), Expected(c.file)) << c.name;
  }
}

// Ways out through links, which Resolve and Delete refuse alike, the tree left as it was.
TEST_P(PlatBeneathLookup, WaysOutAndMissingNamesAreRefused) {
  struct Case {
    const char *name;
    uint32_t code;
  } cases[] = {
      {"links\\absdir\\secret.txt", ERROR_ACCESS_DENIED},
      {"links\\absinside\\sub\\file.txt", ERROR_ACCESS_DENIED},  // absolute, even to inside
      {"links\\updir\\secret.txt", ERROR_ACCESS_DENIED},
      {"loopa\\x", ERROR_ACCESS_DENIED},
      {"links\\loop\\x", ERROR_ACCESS_DENIED},
      {"sub\\a\\..\\..\\outside\\secret.txt", ERROR_ACCESS_DENIED},
      // Taken by its text, this name would stay inside; the link's target is one level deeper.
      {"links\\todir\\..\\..\\outside\\secret.txt", ERROR_ACCESS_DENIED},
  };
  const std::set<std::string> before = Tree(root_);
  for (const Case &c : cases) {
    char resolved[PLAT_MAX_PATH * 4];
    EXPECT_FALSE(PlatPathResolveBeneath(base_.c_str(), c.name, resolved, sizeof resolved))
        << c.name << " gave " << resolved;
    EXPECT_EQ(PlatGetLastError(), c.code) << "resolve " << c.name;
    EXPECT_FALSE(PlatFileDeleteBeneath(base_.c_str(), c.name)) << c.name;
    EXPECT_EQ(PlatGetLastError(), c.code) << "delete " << c.name;
  }
  EXPECT_EQ(Tree(root_), before);
  EXPECT_EQ(ReadAll(Native("outside/secret.txt")), "secret");
}

TEST_P(PlatBeneathLookup, ResolveRefusesALastLinkThatLeadsOutAndReportsOneThatDangles) {
  struct Case {
    const char *name;
    uint32_t code;
  } cases[] = {
      {"links\\abs", ERROR_ACCESS_DENIED},
      {"links\\absdir", ERROR_ACCESS_DENIED},
      {"links\\up", ERROR_ACCESS_DENIED},
      {"links\\updir", ERROR_ACCESS_DENIED},
      {"links\\loop", ERROR_ACCESS_DENIED},
      {"loopa", ERROR_ACCESS_DENIED},
      {"links\\dangling", ERROR_FILE_NOT_FOUND},
  };
  for (const Case &c : cases) {
    char resolved[PLAT_MAX_PATH * 4];
    EXPECT_FALSE(PlatPathResolveBeneath(base_.c_str(), c.name, resolved, sizeof resolved))
        << c.name << " gave " << resolved;
    EXPECT_EQ(PlatGetLastError(), c.code) << c.name;
  }
}

TEST_P(PlatBeneathLookup, DeleteRemovesTheFileOrTheLinkItselfAndNeverWhatALinkNames) {
  EXPECT_TRUE(PlatFileDeleteBeneath(base_.c_str(), "DATA\\Sub\\File.TXT"));
  EXPECT_FALSE(fs::exists(Native("base/data/sub/file.txt")));
  std::ofstream(Native("base/data/sub/file.txt")) << "file";

  // A link in the last place goes, whether it leads inside, out or nowhere; its target stays.
  for (const char *link : {"links/in", "links/up", "links/abs", "links/absdir", "links/dangling",
                           "loopa"}) {
    const std::string native = Native(std::string("base/") + link);
    ASSERT_TRUE(fs::is_symlink(native)) << link;
    EXPECT_TRUE(PlatFileDeleteBeneath(base_.c_str(), SystemForm(link).c_str())) << link;
    EXPECT_FALSE(fs::exists(fs::symlink_status(native))) << link;
  }
  EXPECT_EQ(ReadAll(Native("base/data/sub/file.txt")), "file");
  EXPECT_EQ(ReadAll(Native("outside/secret.txt")), "secret");
  EXPECT_TRUE(fs::is_directory(Native("outside")));
  EXPECT_TRUE(fs::is_symlink(Native("base/loopb")));

  // A directory and a read-only file are no files to delete, for any user.
  chmod(Native("base/plain.txt").c_str(), 0444);
  for (const char *name : {"data", "data\\sub", "Plain.txt"}) {
    EXPECT_FALSE(PlatFileDeleteBeneath(base_.c_str(), name)) << name;
    EXPECT_EQ(PlatGetLastError(), ERROR_ACCESS_DENIED) << name;
  }
  EXPECT_EQ(ReadAll(Native("base/plain.txt")), "plain");
  EXPECT_TRUE(fs::is_directory(Native("base/data/sub")));
}

// A directory is made through links that stay inside and lead to a directory, never through one
// that leads out; the case-blind match takes an existing directory in another case. Code 0 is a
// success that makes made (a path below the base, "" for nothing new).
TEST_P(PlatBeneathLookup, CreateFollowsLinksThatStayInsideToADirectory) {
  struct Case {
    const char *name;
    uint32_t code;
    const char *made;
  } const cases[] = {
      {"links\\todir\\new", 0, "data/new"},
      {"Alias\\Made", 0, "real/x/Made"},
      {"chain1\\sub", 0, ""},
      {"links\\todir", 0, ""},
      {"REAL\\X", 0, ""},
      {"links\\updir", ERROR_ACCESS_DENIED, ""},
      {"links\\updir\\new", ERROR_ACCESS_DENIED, ""},
      {"links\\absdir\\new", ERROR_ACCESS_DENIED, ""},
      {"links\\absinside", ERROR_ACCESS_DENIED, ""},
      {"loopa", ERROR_ACCESS_DENIED, ""},
      {"links\\dangling", ERROR_ALREADY_EXISTS, ""},
      {"links\\in", ERROR_ALREADY_EXISTS, ""},
      {"links\\in\\new", ERROR_ALREADY_EXISTS, ""},
  };
  std::set<std::string> expected = Tree(root_);
  for (const Case &c : cases) {
    const bool made = PlatDirectoryCreateBeneath(base_.c_str(), c.name) != 0;
    EXPECT_EQ(made, c.code == 0) << c.name;
    if (!made) {
      EXPECT_EQ(PlatGetLastError(), c.code) << c.name;
    }
    if (c.made[0]) {
      expected.insert(std::string("base/") + c.made);
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(Native(std::string("base/") + c.made))))
          << c.name;
    }
    EXPECT_EQ(Tree(root_), expected) << c.name;
  }
  EXPECT_EQ(ReadAll(Native("outside/secret.txt")), "secret");
}

// A link in the last place is no directory to remove, whatever it leads to; the directory it
// leads to stays, inside or out.
TEST_P(PlatBeneathLookup, RemoveTakesNoLinkAndNothingALinkLeadsTo) {
  fs::create_directories(Native("outside/empty"));
  fs::create_directories(Native("base/data/empty"));
  fs::create_symlink("../data/empty", Native("base/links/toempty"));
  struct Case {
    const char *name;
    uint32_t code;
  } const cases[] = {
      {"links\\toempty", ERROR_DIRECTORY},
      {"links\\updir", ERROR_DIRECTORY},
      {"links\\dangling", ERROR_DIRECTORY},
      {"links\\updir\\empty", ERROR_ACCESS_DENIED},
      {"links\\absdir\\empty", ERROR_ACCESS_DENIED},
  };
  const std::set<std::string> before = Tree(root_);
  for (const Case &c : cases) {
    EXPECT_FALSE(PlatDirectoryRemoveBeneath(base_.c_str(), c.name)) << c.name;
    EXPECT_EQ(PlatGetLastError(), c.code) << c.name;
  }
  EXPECT_EQ(Tree(root_), before);
  // Through a link on the way that stays inside, and in another case than the disk's.
  EXPECT_TRUE(PlatDirectoryRemoveBeneath(base_.c_str(), "links\\TODIR\\Empty"));
  EXPECT_FALSE(fs::exists(Native("base/data/empty")));
}

// The root's path ends in its separator already: a file right below it needs no more room.
TEST_P(PlatBeneathLookup, ResolveNeedsNoMoreRoomRightBelowTheRoot) {
  char resolved[PLAT_MAX_PATH * 4];
  const std::string atRoot = SystemForm(fs::canonical("/etc").string());
  ASSERT_TRUE(PlatPathResolveBeneath("\\", "etc", resolved, sizeof resolved));
  EXPECT_EQ(std::string(resolved), atRoot);
  EXPECT_TRUE(PlatPathResolveBeneath("\\", "etc", resolved, (uint32_t)atRoot.size() + 1))
      << "a buffer of " << atRoot.size() + 1 << " bytes holds " << atRoot;
}

INSTANTIATE_TEST_SUITE_P(Lookups, PlatBeneathLookup, ::testing::Values(1, 0), LookupName);
