// Names resolved and deleted, and directories created and removed, beneath a directory, as both
// backends do it: names that stay inside are found, every name that leads out by its text is
// refused, and a refused call changes nothing. Each runs with every way of lookup the backend
// has. Links, which each file system resolves its own way, are tested per backend
// (PlatBeneathPosixTest.cpp, win32/PlatBeneathWin32Test.cpp).
#include <gtest/gtest.h>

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

// Holds names relative to root and no contents, so a changed file with the same name goes
// unnoticed here; the tests check contents through ReadAll.
std::set<std::string> Tree(const std::string &root) {
  std::set<std::string> entries;
  for (const fs::directory_entry &entry : fs::recursive_directory_iterator(root)) {
    entries.insert(fs::relative(entry.path(), root).generic_string());
  }
  return entries;
}

std::string Resolve(const std::string &base, const char *name) {
  char resolved[PLAT_MAX_PATH * 4];
  if (PlatPathResolveBeneath(base.c_str(), name, resolved, sizeof resolved)) return resolved;
  return "<failed with " + std::to_string(PlatGetLastError()) + ">";
}

// The ways each backend looks names up (PlatBeneathSetKernelLookup): on Linux the kernel's
// lookup and the walk that a kernel without openat2 takes, which must give the same answers;
// Windows has one way, the file system's own.
#ifdef _WIN32
const int kLookups[] = {1};
#else
const int kLookups[] = {1, 0};
#endif

std::string LookupName(const ::testing::TestParamInfo<int> &info) {
#ifdef _WIN32
  (void)info;
  return "FileSystem";
#else
  return info.param ? "Kernel" : "Walk";
#endif
}

// A base and a directory beside it that no name may reach:
//   outside/secret.txt   base/plain.txt   base/data/sub/file.txt
class PlatBeneath : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    PlatBeneathSetKernelLookup(GetParam());
    fs::create_directories(Native("outside"));
    fs::create_directories(Native("base/data/sub"));
    std::ofstream(Native("outside/secret.txt")) << "secret";
    std::ofstream(Native("base/plain.txt")) << "plain";
    std::ofstream(Native("base/data/sub/file.txt")) << "file";
    base_ = dir_.System("base");
  }
  void TearDown() override { PlatBeneathSetKernelLookup(1); }

  std::string Native(const std::string &relative) const { return dir_.Path() + "/" + relative; }
  // What a resolve must give for the file at relative: its real path in the system's form.
  std::string Expected(const std::string &relative) const {
    // canonical throws for a path that does not exist, so ask for the expected path while the file
    // is still there.
    return SystemForm(fs::canonical(Native(relative)).string());
  }

  TempDir dir_;
  std::string base_;
};

}  // namespace

TEST_P(PlatBeneath, ResolveFindsNamesThatStayInside) {
  struct Case {
    const char *name, *file;
  } cases[] = {
      {"data\\sub\\file.txt", "base/data/sub/file.txt"},
      {"\\\\data/sub\\file.txt", "base/data/sub/file.txt"},  // leading separators skipped
      {"/plain.txt", "base/plain.txt"},
      {"data\\..\\plain.txt", "base/plain.txt"},
      {"data\\.\\sub\\file.txt", "base/data/sub/file.txt"},
  };
  for (const Case &c : cases) EXPECT_EQ(Resolve(base_, c.name), Expected(c.file)) << c.name;
}

// Cases that Resolve and Delete refuse alike, the tree left as it was.
TEST_P(PlatBeneath, WaysOutAndMissingNamesAreRefused) {
  struct Case {
    const char *name;
    uint32_t code;
  } cases[] = {
      {"..\\outside\\secret.txt", ERROR_ACCESS_DENIED},
      {"data\\..\\..\\outside\\secret.txt", ERROR_ACCESS_DENIED},
      {".", ERROR_ACCESS_DENIED},
      {"..", ERROR_ACCESS_DENIED},
      {"data\\.", ERROR_ACCESS_DENIED},
      {"data\\sub\\..", ERROR_ACCESS_DENIED},
      {"\\\\", ERROR_ACCESS_DENIED},
      {"/", ERROR_ACCESS_DENIED},
      {"missing\\file.txt", ERROR_PATH_NOT_FOUND},
      {"data\\missing\\file.txt", ERROR_PATH_NOT_FOUND},
      {"plain.txt\\x", ERROR_PATH_NOT_FOUND},
      {"data\\sub\\missing.txt", ERROR_FILE_NOT_FOUND},
      // Windows drops a trailing dot or blank and would name plain.txt: refused on both.
      {"plain.txt.", ERROR_INVALID_NAME},
      {"plain.txt ", ERROR_INVALID_NAME},
      {"data\\sub\\file.txt. .", ERROR_INVALID_NAME},
      {"missing\\file.", ERROR_INVALID_NAME},
      {"...", ERROR_INVALID_NAME},
  };
  const std::set<std::string> before = Tree(dir_.Path());
  for (const Case &c : cases) {
    char resolved[PLAT_MAX_PATH * 4];
    EXPECT_FALSE(PlatPathResolveBeneath(base_.c_str(), c.name, resolved, sizeof resolved))
        << c.name << " gave " << resolved;
    EXPECT_EQ(PlatGetLastError(), c.code) << "resolve " << c.name;
    EXPECT_FALSE(PlatFileDeleteBeneath(base_.c_str(), c.name)) << c.name;
    EXPECT_EQ(PlatGetLastError(), c.code) << "delete " << c.name;
  }
  EXPECT_EQ(Tree(dir_.Path()), before);
  EXPECT_EQ(ReadAll(Native("outside/secret.txt")), "secret");
}

TEST_P(PlatBeneath, DeleteRemovesAFileButNoDirectoryAndNoReadOnlyFile) {
  EXPECT_TRUE(PlatFileDeleteBeneath(base_.c_str(), "data\\sub\\file.txt"));
  EXPECT_FALSE(fs::exists(Native("base/data/sub/file.txt")));
  EXPECT_FALSE(PlatFileDeleteBeneath(base_.c_str(), "data\\sub\\file.txt"));
  EXPECT_EQ(PlatGetLastError(), ERROR_FILE_NOT_FOUND);

  fs::permissions(Native("base/plain.txt"),
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  for (const char *name : {"data", "data\\sub", "plain.txt"}) {
    EXPECT_FALSE(PlatFileDeleteBeneath(base_.c_str(), name)) << name;
    EXPECT_EQ(PlatGetLastError(), ERROR_ACCESS_DENIED) << name;
  }
  EXPECT_EQ(ReadAll(Native("base/plain.txt")), "plain");
  EXPECT_TRUE(fs::is_directory(Native("base/data/sub")));
}

TEST_P(PlatBeneath, ResolveNeedsRoomForTheWholePath) {
  const std::string expected = Expected("base/data/sub/file.txt");
  char resolved[PLAT_MAX_PATH * 4];
  ASSERT_LT(expected.size(), sizeof resolved);
  const uint32_t exact = (uint32_t)expected.size() + 1;
  ASSERT_TRUE(PlatPathResolveBeneath(base_.c_str(), "data\\sub\\file.txt", resolved, exact));
  EXPECT_EQ(std::string(resolved), expected);
  EXPECT_FALSE(PlatPathResolveBeneath(base_.c_str(), "data\\sub\\file.txt", resolved, exact - 1));
  EXPECT_EQ(PlatGetLastError(), ERROR_FILENAME_EXCED_RANGE);
}

// Each case runs on the fixture's tree with the directories of the cases before it; code 0 is a
// success. What a case makes is all the tree gains.
TEST_P(PlatBeneath, CreateMakesEachMissingDirectoryAndTakesAnExistingOne) {
  struct Case {
    const char *name;
    uint32_t code;
    std::set<std::string> made;
  } const cases[] = {
      {"new", 0, {"new"}},
      {"a\\b/c", 0, {"a", "a/b", "a/b/c"}},
      {"\\x\\y\\", 0, {"x", "x/y"}},  // leading and trailing separators skipped
      {"data\\.\\sub\\..\\made", 0, {"data/made"}},
      {"data", 0, {}},
      {"a\\b", 0, {}},
      {"plain.txt", ERROR_ALREADY_EXISTS, {}},
      {"plain.txt\\x", ERROR_ALREADY_EXISTS, {}},
      {"data\\sub\\file.txt\\deeper", ERROR_ALREADY_EXISTS, {}},
      {"..\\outside\\x", ERROR_ACCESS_DENIED, {}},
      {"data\\..\\..\\outside", ERROR_ACCESS_DENIED, {}},
      {"..", ERROR_ACCESS_DENIED, {}},
      {"new\\.", ERROR_ACCESS_DENIED, {}},
      {"/", ERROR_ACCESS_DENIED, {}},
      {"data\\new.", ERROR_INVALID_NAME, {}},
      {"new ", ERROR_INVALID_NAME, {}},
  };
  std::set<std::string> expected = Tree(dir_.Path());
  for (const Case &c : cases) {
    const bool made = PlatDirectoryCreateBeneath(base_.c_str(), c.name) != 0;
    EXPECT_EQ(made, c.code == 0) << c.name;
    if (!made) {
      EXPECT_EQ(PlatGetLastError(), c.code) << c.name;
    }
    for (const std::string &name : c.made) {
      expected.insert("base/" + name);
      EXPECT_TRUE(fs::is_directory(Native("base/" + name))) << c.name << ": " << name;
    }
    EXPECT_EQ(Tree(dir_.Path()), expected) << c.name;
  }
  EXPECT_EQ(ReadAll(Native("base/plain.txt")), "plain");
}

// Cases in order on the fixture's tree with base/empty and base/data/Gone made: code 0 removes
// the directory named second.
TEST_P(PlatBeneath, RemoveTakesAnEmptyDirectoryAndNothingElse) {
  fs::create_directories(Native("base/empty"));
  fs::create_directories(Native("base/data/Gone"));
  fs::create_directories(Native("outside/empty"));
  struct Case {
    const char *name;
    uint32_t code;
    const char *removed;
  } const cases[] = {
      {"empty", 0, "base/empty"},
      {"empty", ERROR_FILE_NOT_FOUND, nullptr},
      {"/data\\Gone\\", 0, "base/data/Gone"},
      {"data", ERROR_DIR_NOT_EMPTY, nullptr},
      {"data\\sub", ERROR_DIR_NOT_EMPTY, nullptr},
      {"plain.txt", ERROR_DIRECTORY, nullptr},
      {"missing\\x", ERROR_PATH_NOT_FOUND, nullptr},
      {"..\\outside\\empty", ERROR_ACCESS_DENIED, nullptr},
      {"data\\..", ERROR_ACCESS_DENIED, nullptr},
      {"\\", ERROR_ACCESS_DENIED, nullptr},
      {"data\\sub.", ERROR_INVALID_NAME, nullptr},
  };
  std::set<std::string> expected = Tree(dir_.Path());
  for (const Case &c : cases) {
    const bool removed = PlatDirectoryRemoveBeneath(base_.c_str(), c.name) != 0;
    EXPECT_EQ(removed, c.code == 0) << c.name;
    if (!removed) {
      EXPECT_EQ(PlatGetLastError(), c.code) << c.name;
    }
    if (c.removed) expected.erase(c.removed);
    EXPECT_EQ(Tree(dir_.Path()), expected) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Lookups, PlatBeneath, ::testing::ValuesIn(kLookups), LookupName);

TEST(PlatBeneathArguments, BadArgumentsAndAMissingBase) {
  TempDir dir;
  std::ofstream(dir.Native("f.txt")) << "x";
  const std::string base = dir.System();
  const std::string missing = dir.System("gone");
  const std::string file = dir.System("f.txt");
  struct Case {
    const char *base, *name;
    uint32_t code;
  } cases[] = {
      {nullptr, "f.txt", ERROR_INVALID_PARAMETER}, {"", "f.txt", ERROR_INVALID_PARAMETER},
      {base.c_str(), nullptr, ERROR_INVALID_PARAMETER}, {base.c_str(), "", ERROR_INVALID_PARAMETER},
      {missing.c_str(), "f.txt", ERROR_PATH_NOT_FOUND}, {file.c_str(), "x", ERROR_PATH_NOT_FOUND},
  };
  for (const Case &c : cases) {
    const char *shown = c.base ? c.base : "(null)";
    char resolved[PLAT_MAX_PATH * 4];
    EXPECT_FALSE(PlatPathResolveBeneath(c.base, c.name, resolved, sizeof resolved)) << shown;
    EXPECT_EQ(PlatGetLastError(), c.code) << shown;
    EXPECT_FALSE(PlatFileDeleteBeneath(c.base, c.name)) << shown;
    EXPECT_EQ(PlatGetLastError(), c.code) << shown;
    EXPECT_FALSE(PlatDirectoryCreateBeneath(c.base, c.name)) << shown;
    EXPECT_EQ(PlatGetLastError(), c.code) << shown;
    EXPECT_FALSE(PlatDirectoryRemoveBeneath(c.base, c.name)) << shown;
    EXPECT_EQ(PlatGetLastError(), c.code) << shown;
  }
  char resolved[8];
  EXPECT_FALSE(PlatPathResolveBeneath(base.c_str(), "f.txt", nullptr, sizeof resolved));
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(PlatPathResolveBeneath(base.c_str(), "f.txt", resolved, 0));
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(ReadAll(dir.Native("f.txt")), "x");
}
