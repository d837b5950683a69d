// Replacement writes: the new content appears under the target's name whole or not at all,
// refused targets stay as they were, and no temporary file is left behind; what both backends do
// alike. Modes, links and a full disk on Linux sit in PlatFileReplacePosixTest.cpp, the Windows
// file system's own rules in win32/PlatFileReplaceWin32Test.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "TempDir.h"
#include "platform/PlatError.h"
#include "platform/PlatFile.h"
#include "platform/PlatFileReplace.h"
#include "tests/platform/PlatFileReplaceFixture.h"

namespace fs = std::filesystem;

namespace {

// Walks replacements through begin, write and then commit or abort, and checks the outcome with
// standard library calls on the Native() paths, while the System() paths go to the functions under
// test. Commit and abort both use up the replacement, even when the commit fails, so no test
// touches the pointer afterwards. Listing() is compared with a whole set of names, which catches a
// stray temporary file whatever it is called. The last error is read straight after the call it
// belongs to, before another call can change it.
void MakeReadOnly(const std::string &native) {
  fs::permissions(native, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
}

// gtest builds a new fixture object for each test, so each gets its own TempDir and names such as
// game.dat can be reused.
class PlatFileReplace : public ::testing::Test {
 protected:
  TempDir dir_;
};

}  // namespace

TEST_F(PlatFileReplace, TheTargetHoldsTheOldContentUntilTheCommitAndAfterAnAbort) {
  const std::string old = Pattern(3000, 1);
  WriteAll(dir_.Native("game.dat"), old);
  const std::string fresh(5000, 'n');

  PLATREPLACEMENT *replacement = PlatFileReplaceBegin(dir_.System().c_str(), "game.dat", 0);
  ASSERT_NE(replacement, nullptr);
  uint32_t written = 0;
  ASSERT_TRUE(PlatFileWrite(PlatFileReplaceFile(replacement), fresh.data(),
                            (uint32_t)fresh.size(), &written));
  EXPECT_EQ(ReadAll(dir_.Native("game.dat")), old);  // no reader sees the new content early
  PlatSetLastError(ERROR_WRITE_FAULT);
  PlatFileReplaceAbort(replacement);
  EXPECT_EQ(PlatGetLastError(), ERROR_WRITE_FAULT);  // kept for the caller's log
  EXPECT_EQ(ReadAll(dir_.Native("game.dat")), old);
  EXPECT_EQ(Listing(dir_.Path()), std::set<std::string>{"game.dat"});

  // An abort of a new file leaves nothing at all.
  replacement = PlatFileReplaceBegin(dir_.System().c_str(), "New.dat", 0);
  ASSERT_NE(replacement, nullptr);
  ASSERT_TRUE(PlatFileWrite(PlatFileReplaceFile(replacement), "x", 1, &written));
  PlatFileReplaceAbort(replacement);
  EXPECT_EQ(Listing(dir_.Path()), std::set<std::string>{"game.dat"});
  PlatFileReplaceAbort(nullptr);

  replacement = PlatFileReplaceBegin(dir_.System().c_str(), "game.dat", 0);
  ASSERT_NE(replacement, nullptr);
  ASSERT_TRUE(PlatFileWrite(PlatFileReplaceFile(replacement), fresh.data(),
                            (uint32_t)fresh.size(), &written));
  EXPECT_EQ(ReadAll(dir_.Native("game.dat")), old);
  EXPECT_TRUE(PlatFileReplaceCommit(replacement));
  EXPECT_EQ(PlatGetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(ReadAll(dir_.Native("game.dat")), fresh);
  EXPECT_EQ(Listing(dir_.Path()), std::set<std::string>{"game.dat"});
}

// The failure comes at the last step: the name is free at the begin and taken before the commit.
// No abort follows, so the commit itself has to drop the temporary file.
TEST_F(PlatFileReplace, ACommitThatCannotRenameRemovesTheTemporaryFile) {
  PLATREPLACEMENT *replacement = PlatFileReplaceBegin(dir_.System().c_str(), "late", 0);
  ASSERT_NE(replacement, nullptr);
  uint32_t written = 0;
  ASSERT_TRUE(PlatFileWrite(PlatFileReplaceFile(replacement), "new", 3, &written));
  // A directory took the name after the begin: the rename cannot put a file over it.
  fs::create_directories(dir_.Native("late"));
  // With a file inside, a commit that cleared its way by deleting the directory would be noticed.
  WriteAll(dir_.Native("late") + "/kept.txt", "kept");
  EXPECT_FALSE(PlatFileReplaceCommit(replacement));
  EXPECT_EQ(PlatGetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(ReadAll(dir_.Native("late") + "/kept.txt"), "kept");
  EXPECT_EQ(Listing(dir_.Path()), std::set<std::string>{"late"});
}


TEST_F(PlatFileReplace, ARefusedTargetStaysAsItWas) {
  WriteAll(dir_.Native("locked.cfg"), "locked");
  MakeReadOnly(dir_.Native("locked.cfg"));
  fs::create_directories(dir_.Native("folder"));
  WriteAll(dir_.Native("folder") + "/inside.txt", "inside");
  const std::set<std::string> before = Listing(dir_.Path());
  const std::string base = dir_.System();

  for (const char *name : {"locked.cfg", "folder"}) {
    for (uint32_t flags : {0u, PLAT_REPLACE_FOLLOW_LINK | PLAT_REPLACE_EXCLUSIVE}) {
      EXPECT_EQ(PlatFileReplaceBegin(base.c_str(), name, flags), nullptr) << name;
      EXPECT_EQ(PlatGetLastError(), ERROR_ACCESS_DENIED) << name << " flags " << flags;
    }
  }
  // A trailing dot or blank, which Windows drops, would name another file there than here.
  for (const char *name : {"locked.cfg.", "new.txt ", "folder\\inside.txt.", "new.."}) {
    EXPECT_EQ(PlatFileReplaceBegin(base.c_str(), name, 0), nullptr) << name;
    EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_NAME) << name;
  }
  EXPECT_EQ(ReadAll(dir_.Native("locked.cfg")), "locked");
  EXPECT_EQ(PlatFileAttributes(dir_.System("locked.cfg").c_str()) & PLAT_ATTR_READONLY,
            PLAT_ATTR_READONLY);
  EXPECT_EQ(ReadAll(dir_.Native("folder") + "/inside.txt"), "inside");
  EXPECT_EQ(Listing(dir_.Path()), before);
}

TEST_F(PlatFileReplace, AnExclusiveReplaceRefusesATargetThatAnotherHolds) {
  WriteAll(dir_.Native("game.exe"), "running");
  const std::string path = dir_.System("game.exe");
  const std::string base = dir_.System();
  struct Holder {
    const char *what;
    PLATFILE (*open)(const std::string &path);
  } holders[] = {
      {"a reader", [](const std::string &p) { return PlatFileOpenRead(p.c_str(), 0); }},
      {"a writer",
       [](const std::string &p) { return PlatFileCreate(p.c_str(), PLAT_OPEN_EXISTING); }},
  };
  for (const Holder &h : holders) {
    PLATFILE held = h.open(path);
    ASSERT_NE(held, PLAT_INVALID_FILE) << h.what;
    // The refusal comes from the begin, before any content is written, and it is the same for a
    // shared reader as for a writer.
    EXPECT_EQ(PlatFileReplaceBegin(base.c_str(), "game.exe", PLAT_REPLACE_EXCLUSIVE), nullptr)
        << h.what;
    EXPECT_EQ(PlatGetLastError(), ERROR_SHARING_VIOLATION) << h.what;
    // Closed before the content is read, because where sharing binds every open, as on Windows,
    // ReadAll could be refused and return an empty string.
    PlatFileClose(held);
    EXPECT_EQ(ReadAll(dir_.Native("game.exe")), "running") << h.what;
    EXPECT_EQ(Listing(dir_.Path()), std::set<std::string>{"game.exe"}) << h.what;
  }

  // Once no one holds it, the exclusive replace goes through.
  EXPECT_TRUE(Replace(base.c_str(), "game.exe", PLAT_REPLACE_EXCLUSIVE, "again"));
  EXPECT_EQ(ReadAll(dir_.Native("game.exe")), "again");
  EXPECT_EQ(Listing(dir_.Path()), std::set<std::string>{"game.exe"});
}

TEST_F(PlatFileReplace, AFullPathWithoutABaseAndANameBeneathOne) {
  fs::create_directories(dir_.Native("conf"));
  const std::string conf = dir_.Native("conf");
  WriteAll(conf + "/Settings.INI", "old");
  EXPECT_TRUE(Replace(nullptr, dir_.System("conf\\Settings.INI"), 0, "new"));
  EXPECT_EQ(ReadAll(conf + "/Settings.INI"), "new");
  EXPECT_TRUE(Replace(nullptr, dir_.System("conf\\fresh.txt"), 0, "fresh"));
  EXPECT_EQ(ReadAll(conf + "/fresh.txt"), "fresh");
  EXPECT_EQ(Listing(conf), (std::set<std::string>{"Settings.INI", "fresh.txt"}));
  EXPECT_TRUE(Replace(dir_.System().c_str(), "conf\\New.TXT", 0, "beneath"));
  EXPECT_EQ(ReadAll(conf + "/New.TXT"), "beneath");
  EXPECT_EQ(Listing(dir_.Path()), std::set<std::string>{"conf"});
  // Removed so that the listing after the refused cases again holds just the two names written
  // through full paths.
  fs::remove(conf + "/New.TXT");

  struct Case {
    std::string name;
    uint32_t code;
  } cases[] = {
      {dir_.System("missing\\fresh.txt"), ERROR_PATH_NOT_FOUND},
      {dir_.System("conf\\fresh.txt\\x"), ERROR_PATH_NOT_FOUND},
      {dir_.System("conf\\"), ERROR_ACCESS_DENIED},  // names a directory
      {dir_.System("conf"), ERROR_ACCESS_DENIED},
  };
  // A bad parent and a bad target give different codes: missing does not exist and fresh.txt is a
  // file used as a directory, so both are path errors, while conf exists but is a directory and is
  // denied.
  for (const Case &c : cases) {
    EXPECT_EQ(PlatFileReplaceBegin(nullptr, c.name.c_str(), 0), nullptr) << c.name;
    EXPECT_EQ(PlatGetLastError(), c.code) << c.name;
  }
  EXPECT_FALSE(fs::exists(dir_.Native("missing")));
  EXPECT_EQ(Listing(conf), (std::set<std::string>{"Settings.INI", "fresh.txt"}));
}

// ERROR_PATH_NOT_FOUND is the one reason a stager run takes as a part of the game this
// installation lacks: a missing directory on the way, or a file where it should be.
TEST_F(PlatFileReplace, BeneathABaseOnlyAMissingDirectoryIsReportedAsMissing) {
  fs::create_directories(dir_.Native("base/data"));
  WriteAll(dir_.Native("base/data/file.txt"), "file");
  const std::string base = dir_.System("base");
  struct Case {
    const char *name;
    uint32_t code;
  } const cases[] = {
      {"missing\\x.txt", ERROR_PATH_NOT_FOUND},
      {"data\\missing\\deeper\\x.txt", ERROR_PATH_NOT_FOUND},
      {"data\\file.txt\\x.txt", ERROR_PATH_NOT_FOUND},
      {"data", ERROR_ACCESS_DENIED},
      {"..\\x.txt", ERROR_ACCESS_DENIED},
      {"data\\..\\..\\x.txt", ERROR_ACCESS_DENIED},
  };
  for (const Case &c : cases) {
    for (uint32_t flags : {0u, PLAT_REPLACE_FOLLOW_LINK | PLAT_REPLACE_EXCLUSIVE}) {
      EXPECT_EQ(PlatFileReplaceBegin(base.c_str(), c.name, flags), nullptr) << c.name;
      EXPECT_EQ(PlatGetLastError(), c.code) << c.name << " flags " << flags;
    }
  }
  EXPECT_EQ(Listing(dir_.Path()), std::set<std::string>{"base"});
  EXPECT_EQ(Listing(dir_.Native("base/data")), std::set<std::string>{"file.txt"});
}

TEST_F(PlatFileReplace, BadArguments) {
  const std::string base = dir_.System();
  const std::string missing = dir_.System("gone");
  // A null base means the name is a full path, but an empty base is an error and not another
  // spelling of null. The last name is two backslashes, separators with no file name between or
  // after them.
  struct Case {
    const char *base, *name;
    uint32_t code;
  } cases[] = {
      {base.c_str(), nullptr, ERROR_INVALID_PARAMETER},
      {base.c_str(), "", ERROR_INVALID_PARAMETER},
      {nullptr, "", ERROR_INVALID_PARAMETER},
      {"", "x.txt", ERROR_INVALID_PARAMETER},
      {missing.c_str(), "x.txt", ERROR_PATH_NOT_FOUND},
      {base.c_str(), "\\\\", ERROR_ACCESS_DENIED},
  };
  for (const Case &c : cases) {
    // The first case has a null name, which must not be streamed as a C string.
    const char *shown = c.name ? c.name : "(null)";
    EXPECT_EQ(PlatFileReplaceBegin(c.base, c.name, 0), nullptr) << shown;
    EXPECT_EQ(PlatGetLastError(), c.code) << shown;
  }
  EXPECT_EQ(PlatFileReplaceFile(nullptr), PLAT_INVALID_FILE);
  EXPECT_FALSE(PlatFileReplaceCommit(nullptr));
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(Listing(dir_.Path()).empty());
}

