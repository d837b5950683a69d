// Replacement writes on the Linux backend: the modes and owner a new or replaced file gets, names
// found without regard to case, a fifo refused, a lock that does not stop a replace
// without PLAT_REPLACE_EXCLUSIVE, a full disk, and links in the last place and on the way. The
// cases with links run with the kernel's lookup and with the walk alone.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "OtherUser.h"
#include "TempDir.h"
#include "platform/PlatBeneath.h"
#include "platform/PlatError.h"
#include "platform/PlatFile.h"
#include "platform/PlatFileProbe.h"
#include "platform/PlatFileReplace.h"
#include "tests/platform/PlatFileReplaceFixture.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kExclusive = PLAT_REPLACE_FOLLOW_LINK | PLAT_REPLACE_EXCLUSIVE;

mode_t ModeOf(const std::string &native) {
  struct stat info;
  return lstat(native.c_str(), &info) == 0 ? info.st_mode & 07777 : (mode_t)-1;
}

// A known umask for the modes a new file gets, the test runner's own given back afterwards.
class PlatFileReplacePosix : public ::testing::Test {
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

TEST_F(PlatFileReplacePosix, ANewFileGetsTheDefaultModeAndRunBitsOnlyForAProgram) {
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

TEST_F(PlatFileReplacePosix, AReplacedFileKeepsItsModeWhateverTheNewContent) {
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

TEST_F(PlatFileReplacePosix, AReplacedFileKeepsItsOwnerWhereWeMaySetIt) {
  if (geteuid() != 0) GTEST_SKIP() << "only a privileged process may give a file away";
  WriteAll(dir_.Native("owned"), "old");
  ASSERT_EQ(chown(dir_.Native("owned").c_str(), 4321, 4322), 0);
  ASSERT_TRUE(Replace(dir_.System().c_str(), "owned", 0, "new"));
  struct stat info;
  ASSERT_EQ(stat(dir_.Native("owned").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 4321u);
  EXPECT_EQ(info.st_gid, 4322u);
}

TEST_F(PlatFileReplacePosix, ANameInAnotherCaseReplacesTheFileUnderItsOwnNameAndMode) {
  fs::create_directories(dir_.Native("conf"));
  WriteAll(dir_.Native("conf/Settings.INI"), "old");
  chmod(dir_.Native("conf/Settings.INI").c_str(), 0640);
  EXPECT_TRUE(Replace(nullptr, dir_.System("conf\\settings.ini"), 0, "new"));
  EXPECT_TRUE(Replace(dir_.System().c_str(), "CONF\\SETTINGS.INI", 0, "newer"));
  EXPECT_EQ(ReadAll(dir_.Native("conf/Settings.INI")), "newer");
  EXPECT_EQ(ModeOf(dir_.Native("conf/Settings.INI")), 0640u);
  // The directory is found without regard to case; a new file keeps its own.
  EXPECT_TRUE(Replace(dir_.System().c_str(), "CONF\\New.TXT", 0, "beneath"));
  EXPECT_EQ(Listing(dir_.Native("conf")), (std::set<std::string>{"New.TXT", "Settings.INI"}));
}

TEST_F(PlatFileReplacePosix, AFifoIsRefusedAndAHeldFileIsNoObstacleWithoutTheFlag) {
  ASSERT_EQ(mkfifo(dir_.Native("pipe").c_str(), 0644), 0);
  for (uint32_t flags : {0u, PLAT_REPLACE_FOLLOW_LINK | PLAT_REPLACE_EXCLUSIVE}) {
    EXPECT_EQ(PlatFileReplaceBegin(dir_.System().c_str(), "pipe", flags), nullptr);
    EXPECT_EQ(PlatGetLastError(), ERROR_ACCESS_DENIED) << "flags " << flags;
  }
  EXPECT_EQ(fs::symlink_status(dir_.Native("pipe")).type(), fs::file_type::fifo);

  // Without the flag the lock is no obstacle: the holder keeps reading the old file.
  WriteAll(dir_.Native("game.exe"), "running");
  PLATFILE reader = PlatFileOpenRead(dir_.System("game.exe").c_str(), 0);
  ASSERT_NE(reader, PLAT_INVALID_FILE);
  EXPECT_TRUE(Replace(dir_.System().c_str(), "game.exe", 0, "patched"));
  EXPECT_EQ(ReadAll(dir_.Native("game.exe")), "patched");
  char buffer[16] = {};
  uint32_t got = 0;
  ASSERT_TRUE(PlatFileRead(reader, buffer, sizeof buffer, &got));
  EXPECT_EQ(std::string(buffer, got), "running");
  PlatFileClose(reader);
}

namespace {

// A child that takes a shared flock on the open file, as a reader does, having first become
// the user uid when it is not ours, and holds it until the pipe write is closed; with gone it
// takes the lock and exits at once, so that only our open of the file keeps the lock alive and
// the process that took it is no more. The child's id, once the lock is there.
pid_t HoldSharedLock(int file, uid_t uid, bool gone, int *release) {
  int ready[2], hold[2];
  if (pipe(ready) != 0 || pipe(hold) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    close(hold[1]);
    if (uid != geteuid() && (setgid(uid) != 0 || setuid(uid) != 0)) _exit(2);
    if (flock(file, LOCK_SH) != 0) _exit(3);
    char byte = 1;
    if (write(ready[1], &byte, 1) != 1) _exit(4);
    if (!gone && read(hold[0], &byte, 1) < 0) _exit(5);
    _exit(0);
  }
  close(ready[1]);
  close(hold[0]);
  char byte = 0;
  const bool locked = child > 0 && read(ready[0], &byte, 1) == 1;
  close(ready[0]);
  *release = hold[1];
  if (gone && child > 0) waitpid(child, nullptr, 0);
  return locked ? child : -1;
}

}  // namespace

TEST_F(PlatFileReplacePosix, OnlyALockOfOurOwnUsersProgramHoldsAnExclusiveReplaceBack) {
  if (geteuid() != 0) GTEST_SKIP() << "a lock of another user needs root to become that user";
  struct Case {
    const char *holder;
    uid_t uid;
    bool gone;    // the process that took the lock has exited; our open keeps it
    bool counts;  // the replace is refused as the running game's file
  } cases[] = {
      {"our own user", 0, false, true},
      {"another user", kOtherUser, false, false},
      {"a process that is gone", 0, true, false},
  };
  const std::string base = dir_.System();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.holder);
    WriteAll(dir_.Native("game.dat"), "running");
    const int file = open(dir_.Native("game.dat").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);
    int release = -1;
    const pid_t child = HoldSharedLock(file, c.uid, c.gone, &release);
    ASSERT_GT(child, 0);
    const uint32_t expected = c.counts ? ERROR_SHARING_VIOLATION : ERROR_SUCCESS;
    EXPECT_EQ(PlatProbeReplace(base.c_str(), "game.dat", kExclusive), expected)
        << "the check pass's probe answers as the replace does";
    EXPECT_EQ(Replace(base.c_str(), "game.dat", kExclusive, "patched"), c.counts ? 0 : 1);
    if (c.counts) {
      EXPECT_EQ(PlatGetLastError(), ERROR_SHARING_VIOLATION);
    }
    EXPECT_EQ(ReadAll(dir_.Native("game.dat")), c.counts ? "running" : "patched");
    EXPECT_EQ(Listing(dir_.Path()), std::set<std::string>{"game.dat"});
    // The holder reads on in the file it opened, the old one, whatever took its name's place.
    char buffer[16] = {};
    EXPECT_EQ(pread(file, buffer, sizeof buffer, 0), 7);
    EXPECT_EQ(std::string(buffer, 7), "running");
    close(release);
    if (!c.gone) waitpid(child, nullptr, 0);
    close(file);
  }
}

// The temporary files of replacements whose process is gone go: a process id that no process
// has, or one whose process started after the file was last written (the id taken again). A
// running process's file, this process's own, and names or entries that are not ours stay.
TEST_F(PlatFileReplacePosix, LeftBehindTemporaryFilesGoAndLiveOnesStay) {
  const pid_t reaped = fork();
  if (reaped == 0) _exit(0);
  ASSERT_GT(reaped, 0);
  waitpid(reaped, nullptr, 0);
  const std::string gone = std::to_string(reaped), parent = std::to_string(getppid());
  const std::string self = std::to_string(getpid());
  struct Case {
    std::string name;
    bool directory;
    bool longAgo;  // last written long before any process of this machine started
    bool stays;
  } cases[] = {
      {".kiln-" + gone + "-0.tmp", false, false, false},
      {".kiln-" + parent + "-1.tmp", false, true, false},
      {".kiln-" + parent + "-2.tmp", false, false, true},
      {".kiln-" + self + "-3.tmp", false, true, true},
      {".kiln-" + gone + "-4.tmpx", false, false, true},
      {".kiln-" + gone + "-.tmp", false, false, true},
      {".kiln-x" + gone + "-5.tmp", false, false, true},
      {"kiln-" + gone + "-6.tmp", false, false, true},
      {".kiln-" + gone + "-7.tmp", true, false, true},
  };
  std::set<std::string> expected;
  for (const Case &c : cases) {
    const std::string path = dir_.Native(c.name);
    if (c.directory) {
      fs::create_directory(path);
    } else {
      WriteAll(path, "left");
    }
    if (c.longAgo) {
      const struct timespec times[2] = {{946684800, 0}, {946684800, 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    }
    if (c.stays) expected.insert(c.name);
  }
  fs::create_directory(dir_.Native("sub"));
  WriteAll(dir_.Native("sub/.kiln-" + gone + "-8.tmp"), "left beneath");
  expected.insert("sub");
  EXPECT_EQ(PlatFileReplaceRemoveStale(dir_.System().c_str(), "game.exe"), 2u);
  EXPECT_EQ(Listing(dir_.Path()), expected);
  EXPECT_EQ(Listing(dir_.Native("sub")).size(), 1u) << "only the directory of the name is swept";
  EXPECT_EQ(PlatFileReplaceRemoveStale(dir_.System().c_str(), "SUB\\game.exe"), 1u);
  EXPECT_EQ(Listing(dir_.Native("sub")), std::set<std::string>{});
}

TEST_F(PlatFileReplacePosix, AFullDiskFailsTheWriteAndKeepsTheOldFile) {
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

  const std::string old = Pattern(10 * 1024, 1);
  WriteAll(small + "/old.bin", old);
  ASSERT_EQ(ReadAll(small + "/old.bin"), old);
  PLATREPLACEMENT *replacement = PlatFileReplaceBegin(dir_.System("small").c_str(), "old.bin", 0);
  ASSERT_NE(replacement, nullptr);
  const std::string big = Pattern(1024 * 1024, 1);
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
class PlatFileReplaceLinks : public PlatFileReplacePosix,
                             public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    PlatFileReplacePosix::SetUp();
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

// ERROR_PATH_NOT_FOUND is the one reason a stager run takes as a part of the game this
// installation lacks; a way out is never reported as one, even when it leads nowhere.
TEST_P(PlatFileReplaceLinks, OnlyAMissingDirectoryOnTheWayIsReportedAsMissing) {
  fs::create_symlink("gone", dir_.Native("base/nowhere"));
  fs::create_symlink("/nonexistent-kiln-dir", dir_.Native("base/deadabs"));
  fs::create_symlink("loop", dir_.Native("base/loop"));
  struct Case {
    const char *name;
    uint32_t code;
  } const cases[] = {
      {"missing\\x.cfg", ERROR_PATH_NOT_FOUND},
      {"links\\missing\\deeper\\x.cfg", ERROR_PATH_NOT_FOUND},
      {"real.cfg\\x.cfg", ERROR_PATH_NOT_FOUND},  // a file where the directory should be
      {"nowhere\\x.cfg", ERROR_PATH_NOT_FOUND},   // a link inside, to a directory not there
      {"deadabs\\x.cfg", ERROR_ACCESS_DENIED},
      {"updir\\gone\\x.cfg", ERROR_ACCESS_DENIED},
      {"loop\\x.cfg", ERROR_ACCESS_DENIED},
  };
  for (const Case &c : cases) {
    for (uint32_t flags : {0u, PLAT_REPLACE_FOLLOW_LINK | PLAT_REPLACE_EXCLUSIVE}) {
      EXPECT_EQ(PlatFileReplaceBegin(base_.c_str(), c.name, flags), nullptr) << c.name;
      EXPECT_EQ(PlatGetLastError(), c.code) << c.name << " flags " << flags;
    }
  }
  ExpectNothingLeftOver();
}

INSTANTIATE_TEST_SUITE_P(Lookups, PlatFileReplaceLinks, ::testing::Values(1, 0), LookupName);
