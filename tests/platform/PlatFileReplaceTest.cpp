// Replacement writes: the new content appears under the target's name whole or not at all, the
// old file's mode carries over, refused targets stay as they were, and no temporary file is left
// behind. The cases with links run with the kernel's lookup and with the walk alone.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "TempDir.h"
#include "platform/PlatBeneath.h"
#include "platform/PlatError.h"
#include "platform/PlatFile.h"
#include "platform/PlatFileReplace.h"

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const std::string &native) {
  std::ifstream in(native, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string &native, const std::string &content) {
  std::ofstream(native, std::ios::binary) << content;
}

// The names in a directory, temporary files included.
std::set<std::string> Listing(const std::string &native) {
  std::set<std::string> names;
  for (const fs::directory_entry &entry : fs::directory_iterator(native)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

mode_t ModeOf(const std::string &native) {
  struct stat info;
  return lstat(native.c_str(), &info) == 0 ? info.st_mode & 07777 : (mode_t)-1;
}

// Begins, writes content and commits; 1, or 0 with the last error of the step that failed.
int Replace(const char *base, const std::string &name, uint32_t flags, const std::string &content) {
  PLATREPLACEMENT *replacement = PlatFileReplaceBegin(base, name.c_str(), flags);
  if (!replacement) return 0;
  uint32_t written = 0;
  if (!PlatFileWrite(PlatFileReplaceFile(replacement), content.data(), (uint32_t)content.size(),
                     &written)) {
    PlatFileReplaceAbort(replacement);
    return 0;
  }
  return PlatFileReplaceCommit(replacement);
}

// Binary content of a given length that no shifted copy matches.
std::string Pattern(size_t length) {
  std::string bytes(length, '\0');
  for (size_t i = 0; i < length; ++i) bytes[i] = (char)((i * 7 + i / 251) % 256);
  return bytes;
}

// A known umask for the modes a new file gets, the test runner's own given back afterwards.
class PlatFileReplace : public ::testing::Test {
 protected:
  void SetUp() override { savedMask_ = umask(022); }
  void TearDown() override {
    umask(savedMask_);
    PlatBeneathSetKernelLookup(1);
  }

  TempDir dir_;
  mode_t savedMask_ = 0;
};

}  // namespace

TEST_F(PlatFileReplace, ANewFileGetsTheDefaultModeAndRunBitsOnlyForAProgram) {
  struct Case {
    const char *name;
    std::string content;
    mode_t mask, mode;
  } cases[] = {
      {"notes.txt", "plain text", 022, 0644},
      {"empty", "", 022, 0644},
      {"run.sh", "#!/bin/sh\necho hi\n", 022, 0755},
      {"tool", std::string("\x7f" "ELF\x02\x01\x01\0", 8), 022, 0755},
      {"hash", "#", 022, 0644},            // one byte of "#!" is no program
      {"elfish", "\x7f" "EL", 022, 0644},  // nor three of the ELF mark
      {"bang", "!#", 022, 0644},
      {"private.txt", "text", 077, 0600},  // the umask decides, not a fixed mode
      {"private.sh", "#!/bin/sh\n", 027, 0750},
  };
  std::set<std::string> expected;
  for (const Case &c : cases) {
    umask(c.mask);
    EXPECT_TRUE(Replace(dir_.System().c_str(), c.name, 0, c.content)) << c.name;
    EXPECT_EQ(ReadAll(dir_.Native(c.name)), c.content) << c.name;
    EXPECT_EQ(ModeOf(dir_.Native(c.name)), c.mode) << c.name;
    expected.insert(c.name);
  }
  EXPECT_EQ(Listing(dir_.Path()), expected);
}

TEST_F(PlatFileReplace, AReplacedFileKeepsItsModeWhateverTheNewContent) {
  struct Case {
    const char *name;
    mode_t mode;
    std::string content;
  } cases[] = {
      {"settings.ini", 0640, "[new]\n"},
      {"start.sh", 0755, "now only text\n"},  // keeps its run bits
      {"data.bin", 0600, "#!/bin/sh\n"},      // and gets none it did not have
      {"shared.cfg", 0666, "x"},              // more than the umask would give a new file
  };
  std::set<std::string> expected;
  for (const Case &c : cases) {
    WriteAll(dir_.Native(c.name), "old content");
    chmod(dir_.Native(c.name).c_str(), c.mode);
    EXPECT_TRUE(Replace(dir_.System().c_str(), c.name, 0, c.content)) << c.name;
    EXPECT_EQ(ReadAll(dir_.Native(c.name)), c.content) << c.name;
    EXPECT_EQ(ModeOf(dir_.Native(c.name)), c.mode) << c.name;
    expected.insert(c.name);
  }
  EXPECT_EQ(Listing(dir_.Path()), expected);
}

TEST_F(PlatFileReplace, AReplacedFileKeepsItsOwnerWhereWeMaySetIt) {
  if (geteuid() != 0) GTEST_SKIP() << "only a privileged process may give a file away";
  WriteAll(dir_.Native("owned"), "old");
  ASSERT_EQ(chown(dir_.Native("owned").c_str(), 4321, 4322), 0);
  ASSERT_TRUE(Replace(dir_.System().c_str(), "owned", 0, "new"));
  struct stat info;
  ASSERT_EQ(stat(dir_.Native("owned").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 4321u);
  EXPECT_EQ(info.st_gid, 4322u);
}

TEST_F(PlatFileReplace, TheTargetHoldsTheOldContentUntilTheCommitAndAfterAnAbort) {
  const std::string old = Pattern(3000);
  WriteAll(dir_.Native("game.dat"), old);
  chmod(dir_.Native("game.dat").c_str(), 0640);
  const std::string fresh(5000, 'n');

  // Found without regard to case, the old file is replaced under its own name.
  PLATREPLACEMENT *replacement = PlatFileReplaceBegin(dir_.System().c_str(), "GAME.DAT", 0);
  ASSERT_NE(replacement, nullptr);
  uint32_t written = 0;
  ASSERT_TRUE(PlatFileWrite(PlatFileReplaceFile(replacement), fresh.data(),
                            (uint32_t)fresh.size(), &written));
  EXPECT_EQ(ReadAll(dir_.Native("game.dat")), old);  // no reader sees the new content early
  PlatSetLastError(ERROR_WRITE_FAULT);
  PlatFileReplaceAbort(replacement);
  EXPECT_EQ(PlatGetLastError(), ERROR_WRITE_FAULT);  // kept for the caller's log
  EXPECT_EQ(ReadAll(dir_.Native("game.dat")), old);
  EXPECT_EQ(ModeOf(dir_.Native("game.dat")), 0640u);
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

TEST_F(PlatFileReplace, ACommitThatCannotRenameRemovesTheTemporaryFile) {
  PLATREPLACEMENT *replacement = PlatFileReplaceBegin(dir_.System().c_str(), "late", 0);
  ASSERT_NE(replacement, nullptr);
  uint32_t written = 0;
  ASSERT_TRUE(PlatFileWrite(PlatFileReplaceFile(replacement), "new", 3, &written));
  // A directory took the name after the begin: the rename cannot put a file over it.
  fs::create_directories(dir_.Native("late"));
  WriteAll(dir_.Native("late/kept.txt"), "kept");
  EXPECT_FALSE(PlatFileReplaceCommit(replacement));
  EXPECT_EQ(PlatGetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(ReadAll(dir_.Native("late/kept.txt")), "kept");
  EXPECT_EQ(Listing(dir_.Path()), std::set<std::string>{"late"});
}

TEST_F(PlatFileReplace, ARefusedTargetStaysAsItWas) {
  WriteAll(dir_.Native("locked.cfg"), "locked");
  chmod(dir_.Native("locked.cfg").c_str(), 0444);
  fs::create_directories(dir_.Native("folder"));
  WriteAll(dir_.Native("folder/inside.txt"), "inside");
  ASSERT_EQ(mkfifo(dir_.Native("pipe").c_str(), 0644), 0);
  const std::set<std::string> before = Listing(dir_.Path());
  const std::string base = dir_.System();

  for (const char *name : {"locked.cfg", "LOCKED.CFG", "folder", "pipe"}) {
    for (uint32_t flags : {0u, PLAT_REPLACE_FOLLOW_LINK | PLAT_REPLACE_EXCLUSIVE}) {
      EXPECT_EQ(PlatFileReplaceBegin(base.c_str(), name, flags), nullptr) << name;
      EXPECT_EQ(PlatGetLastError(), ERROR_ACCESS_DENIED) << name << " flags " << flags;
    }
  }
  EXPECT_EQ(ReadAll(dir_.Native("locked.cfg")), "locked");
  EXPECT_EQ(ModeOf(dir_.Native("locked.cfg")), 0444u);
  EXPECT_EQ(ReadAll(dir_.Native("folder/inside.txt")), "inside");
  EXPECT_EQ(fs::symlink_status(dir_.Native("pipe")).type(), fs::file_type::fifo);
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
    EXPECT_EQ(PlatFileReplaceBegin(base.c_str(), "game.exe", PLAT_REPLACE_EXCLUSIVE), nullptr)
        << h.what;
    EXPECT_EQ(PlatGetLastError(), ERROR_SHARING_VIOLATION) << h.what;
    PlatFileClose(held);
    EXPECT_EQ(ReadAll(dir_.Native("game.exe")), "running") << h.what;
    EXPECT_EQ(Listing(dir_.Path()), std::set<std::string>{"game.exe"}) << h.what;
  }

  // Without the flag the lock is no obstacle: the holder keeps reading the old file.
  PLATFILE reader = PlatFileOpenRead(path.c_str(), 0);
  ASSERT_NE(reader, PLAT_INVALID_FILE);
  EXPECT_TRUE(Replace(base.c_str(), "game.exe", 0, "patched"));
  EXPECT_EQ(ReadAll(dir_.Native("game.exe")), "patched");
  char buffer[16] = {};
  uint32_t got = 0;
  ASSERT_TRUE(PlatFileRead(reader, buffer, sizeof buffer, &got));
  EXPECT_EQ(std::string(buffer, got), "running");
  PlatFileClose(reader);

  // Once no one holds it, the exclusive replace goes through.
  EXPECT_TRUE(Replace(base.c_str(), "game.exe", PLAT_REPLACE_EXCLUSIVE, "again"));
  EXPECT_EQ(ReadAll(dir_.Native("game.exe")), "again");
  EXPECT_EQ(Listing(dir_.Path()), std::set<std::string>{"game.exe"});
}

TEST_F(PlatFileReplace, AFullPathWithoutABaseAndANameBeneathOne) {
  fs::create_directories(dir_.Native("conf"));
  WriteAll(dir_.Native("conf/Settings.INI"), "old");
  chmod(dir_.Native("conf/Settings.INI").c_str(), 0640);
  EXPECT_TRUE(Replace(nullptr, dir_.System("conf\\settings.ini"), 0, "new"));
  EXPECT_EQ(ReadAll(dir_.Native("conf/Settings.INI")), "new");
  EXPECT_EQ(ModeOf(dir_.Native("conf/Settings.INI")), 0640u);
  EXPECT_TRUE(Replace(nullptr, dir_.System("conf\\fresh.txt"), 0, "fresh"));
  EXPECT_EQ(ReadAll(dir_.Native("conf/fresh.txt")), "fresh");
  EXPECT_EQ(Listing(dir_.Native("conf")), (std::set<std::string>{"Settings.INI", "fresh.txt"}));
  // Beneath a base the directory is found without regard to case; a new file keeps its own.
  EXPECT_TRUE(Replace(dir_.System().c_str(), "CONF\\New.TXT", 0, "beneath"));
  EXPECT_EQ(ReadAll(dir_.Native("conf/New.TXT")), "beneath");
  EXPECT_EQ(Listing(dir_.Path()), std::set<std::string>{"conf"});
  fs::remove(dir_.Native("conf/New.TXT"));

  struct Case {
    std::string name;
    uint32_t code;
  } cases[] = {
      {dir_.System("missing\\fresh.txt"), ERROR_PATH_NOT_FOUND},
      {dir_.System("conf\\fresh.txt\\x"), ERROR_PATH_NOT_FOUND},
      {dir_.System("conf\\"), ERROR_ACCESS_DENIED},  // names a directory
      {dir_.System("conf"), ERROR_ACCESS_DENIED},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(PlatFileReplaceBegin(nullptr, c.name.c_str(), 0), nullptr) << c.name;
    EXPECT_EQ(PlatGetLastError(), c.code) << c.name;
  }
  EXPECT_FALSE(fs::exists(dir_.Native("missing")));
  EXPECT_EQ(Listing(dir_.Native("conf")), (std::set<std::string>{"Settings.INI", "fresh.txt"}));
}

TEST_F(PlatFileReplace, BadArguments) {
  const std::string base = dir_.System();
  const std::string missing = dir_.System("gone");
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
    const char *shown = c.name ? c.name : "(null)";
    EXPECT_EQ(PlatFileReplaceBegin(c.base, c.name, 0), nullptr) << shown;
    EXPECT_EQ(PlatGetLastError(), c.code) << shown;
  }
  EXPECT_EQ(PlatFileReplaceFile(nullptr), PLAT_INVALID_FILE);
  EXPECT_FALSE(PlatFileReplaceCommit(nullptr));
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(Listing(dir_.Path()).empty());
}

TEST_F(PlatFileReplace, AFullDiskFailsTheWriteAndKeepsTheOldFile) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  const std::string small = dir_.Native("small");
  fs::create_directories(small);
  const std::string mount = "mount -t tmpfs -o size=64k tmpfs '" + small + "' 2>/dev/null";
  if (std::system(mount.c_str()) != 0) GTEST_SKIP() << "no tmpfs could be mounted at " << small;
  // Unmounted before the temporary directory goes, on every way out of the test.
  struct UNMOUNT {
    std::string command;
    ~UNMOUNT() {
      if (std::system(command.c_str()) != 0) ADD_FAILURE() << command << " failed";
    }
  } unmount{"umount '" + small + "'"};

  const std::string old = Pattern(10 * 1024);
  WriteAll(small + "/old.bin", old);
  ASSERT_EQ(ReadAll(small + "/old.bin"), old);
  PLATREPLACEMENT *replacement = PlatFileReplaceBegin(dir_.System("small").c_str(), "old.bin", 0);
  ASSERT_NE(replacement, nullptr);
  const std::string big = Pattern(1024 * 1024);
  uint32_t written = 0;
  EXPECT_FALSE(PlatFileWrite(PlatFileReplaceFile(replacement), big.data(), (uint32_t)big.size(),
                             &written));
  EXPECT_EQ(PlatGetLastError(), ERROR_DISK_FULL);
  EXPECT_LT(written, big.size());
  PlatFileReplaceAbort(replacement);
  EXPECT_EQ(PlatGetLastError(), ERROR_DISK_FULL);
  EXPECT_EQ(ReadAll(small + "/old.bin"), old);
  EXPECT_EQ(Listing(small), std::set<std::string>{"old.bin"});
}

namespace {

// A base with a file, links of every kind in the last place, and a file outside:
//   outside/secret.txt
//   base/real.cfg (0640)  base/links/in -> ../real.cfg  base/links/up -> ../../outside/secret.txt
//   base/links/abs -> <root>/outside/secret.txt  base/links/dangling -> ../fresh.cfg
//   base/updir -> ../outside
class PlatFileReplaceLinks : public PlatFileReplace, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    PlatFileReplace::SetUp();
    PlatBeneathSetKernelLookup(GetParam());
    fs::create_directories(dir_.Native("outside"));
    fs::create_directories(dir_.Native("base/links"));
    WriteAll(dir_.Native("outside/secret.txt"), "secret");
    WriteAll(dir_.Native("base/real.cfg"), "old");
    chmod(dir_.Native("base/real.cfg").c_str(), 0640);
    fs::create_symlink("../real.cfg", dir_.Native("base/links/in"));
    fs::create_symlink("../../outside/secret.txt", dir_.Native("base/links/up"));
    fs::create_symlink(dir_.Native("outside/secret.txt"), dir_.Native("base/links/abs"));
    fs::create_symlink("../fresh.cfg", dir_.Native("base/links/dangling"));
    fs::create_symlink("../outside", dir_.Native("base/updir"));
    base_ = dir_.System("base");
  }

  // No temporary file anywhere, and the file outside as it was.
  void ExpectNothingLeftOver() {
    for (const char *d : {"base", "base/links", "outside"}) {
      for (const std::string &name : Listing(dir_.Native(d))) {
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << d << "/" << name;
      }
    }
    EXPECT_EQ(ReadAll(dir_.Native("outside/secret.txt")), "secret");
    EXPECT_EQ(Listing(dir_.Native("outside")), std::set<std::string>{"secret.txt"});
  }

  std::string base_;
};

std::string LookupName(const ::testing::TestParamInfo<int> &info) {
  return info.param ? "Kernel" : "Walk";
}

}  // namespace

TEST_P(PlatFileReplaceLinks, ALastLinkIsReplacedUnlessTheFlagSaysToFollowIt) {
  for (const char *link : {"in", "up", "abs", "dangling"}) {
    const std::string native = dir_.Native(std::string("base/links/") + link);
    EXPECT_TRUE(Replace(base_.c_str(), std::string("links\\") + link, 0, link)) << link;
    EXPECT_FALSE(fs::is_symlink(native)) << link;
    EXPECT_TRUE(fs::is_regular_file(native)) << link;
    EXPECT_EQ(ReadAll(native), link);
    EXPECT_EQ(ModeOf(native), 0644u) << link;  // a new file, not the target's
  }
  EXPECT_EQ(ReadAll(dir_.Native("base/real.cfg")), "old");
  EXPECT_FALSE(fs::exists(dir_.Native("base/fresh.cfg")));
  ExpectNothingLeftOver();
}

TEST_P(PlatFileReplaceLinks, AFollowedLinkIsWrittenThroughOnlyBeneathTheBase) {
  EXPECT_TRUE(Replace(base_.c_str(), "LINKS\\In", PLAT_REPLACE_FOLLOW_LINK, "through"));
  EXPECT_EQ(fs::read_symlink(dir_.Native("base/links/in")), "../real.cfg");
  EXPECT_EQ(ReadAll(dir_.Native("base/real.cfg")), "through");
  EXPECT_EQ(ModeOf(dir_.Native("base/real.cfg")), 0640u);

  // A link to a file not there yet makes the file where the link says.
  EXPECT_TRUE(Replace(base_.c_str(), "links\\dangling", PLAT_REPLACE_FOLLOW_LINK, "made"));
  EXPECT_TRUE(fs::is_symlink(dir_.Native("base/links/dangling")));
  EXPECT_EQ(ReadAll(dir_.Native("base/fresh.cfg")), "made");

  struct Case {
    const char *name;
    uint32_t flags;
  } refused[] = {
      {"links\\up", PLAT_REPLACE_FOLLOW_LINK},
      {"links\\abs", PLAT_REPLACE_FOLLOW_LINK},
      {"links\\abs", PLAT_REPLACE_FOLLOW_LINK | PLAT_REPLACE_EXCLUSIVE},
      {"updir\\secret.txt", 0},  // a link on the way is followed with the flag or without
      {"updir\\secret.txt", PLAT_REPLACE_FOLLOW_LINK},
      {"..\\outside\\secret.txt", 0},
  };
  for (const Case &c : refused) {
    EXPECT_EQ(PlatFileReplaceBegin(base_.c_str(), c.name, c.flags), nullptr) << c.name;
    EXPECT_EQ(PlatGetLastError(), ERROR_ACCESS_DENIED) << c.name << " flags " << c.flags;
  }
  EXPECT_EQ(fs::read_symlink(dir_.Native("base/links/up")), "../../outside/secret.txt");
  EXPECT_TRUE(fs::is_symlink(dir_.Native("base/links/abs")));
  EXPECT_EQ(Listing(dir_.Native("base")), (std::set<std::string>{"fresh.cfg", "links",
                                                                 "real.cfg", "updir"}));
  ExpectNothingLeftOver();
}

INSTANTIATE_TEST_SUITE_P(Lookups, PlatFileReplaceLinks, ::testing::Values(1, 0), LookupName);
