// The probes on Linux where only Linux sets the state up: links in and out of the base (with
// both ways of lookup), a directory another user may not write, a read-only file system, one
// without a free inode, and the free space of a small one. Each probe's code is the code of the
// operation it answers for, acting right after it.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "OtherUser.h"
#include "TempDir.h"
#include "posix/SmallFileSystem.h"
#include "TestFiles.h"
#include "platform/PlatBeneath.h"
#include "platform/PlatError.h"
#include "platform/PlatFileProbe.h"
#include "platform/PlatFileReplace.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kExtractFlags = PLAT_REPLACE_FOLLOW_LINK | PLAT_REPLACE_EXCLUSIVE;

uint32_t ReplaceCode(const std::string &base, const char *name) {
  PLATREPLACEMENT *replacement = PlatFileReplaceBegin(base.c_str(), name, kExtractFlags);
  const uint32_t code = replacement ? ERROR_SUCCESS : PlatGetLastError();
  PlatFileReplaceAbort(replacement);
  return code;
}

uint32_t DeleteCode(const std::string &base, const char *name) {
  return PlatFileDeleteBeneath(base.c_str(), name) ? ERROR_SUCCESS : PlatGetLastError();
}

class PlatFileProbePosix : public ::testing::Test {
 protected:
  std::string Base() const { return dir_.System("base"); }
  std::string Native(const std::string &name) const { return dir_.Native("base/" + name); }
  TempDir dir_;
};

TEST_F(PlatFileProbePosix, LinksLeadOutOnlyWhereTheOperationSaysSo) {
  fs::create_directories(dir_.Native("outside/dir"));
  fs::create_directories(Native("docs"));
  WriteAll(dir_.Native("outside/file.txt"), "outside");
  WriteAll(Native("plain.txt"), "plain");
  fs::create_symlink(dir_.Native("outside/file.txt"), Native("out.txt"));
  fs::create_symlink(dir_.Native("outside/dir"), Native("outdir"));
  fs::create_symlink("../outside/dir", Native("climb"));
  fs::create_symlink(dir_.Native("outside/new.txt"), Native("dangling.txt"));
  fs::create_symlink("plain.txt", Native("inside.txt"));
  fs::create_symlink("docs/later.txt", Native("later.txt"));
  fs::create_symlink("docs", Native("alias"));
  const char *const names[] = {"out.txt",    "outdir\\x.txt", "climb\\x.txt",
                               "dangling.txt", "inside.txt", "later.txt", "alias"};
  for (int kernel : {1, 0}) {
    PlatBeneathSetKernelLookup(kernel);
    for (const char *name : names) {
      SCOPED_TRACE(std::string(name) + (kernel ? " (kernel)" : " (walk)"));
      const uint32_t probed = PlatProbeReplace(Base().c_str(), name, kExtractFlags);
      EXPECT_EQ(probed, ReplaceCode(Base(), name));
    }
  }
  PlatBeneathSetKernelLookup(1);
  // The refusals are real ones, and a link inside is followed.
  EXPECT_EQ(PlatProbeReplace(Base().c_str(), "out.txt", kExtractFlags), ERROR_ACCESS_DENIED);
  EXPECT_EQ(PlatProbeReplace(Base().c_str(), "inside.txt", kExtractFlags), ERROR_SUCCESS);
  // What a directory's creation finds at each: ways out, a file, a name taken by a link that
  // leads nowhere, a directory.
  struct KIND {
    const char *name;
    uint32_t code;
    PLATPROBEKIND kind;
  } const kinds[] = {
      {"outdir", ERROR_ACCESS_DENIED, PLAT_PROBE_NOTHING},
      {"out.txt", ERROR_ACCESS_DENIED, PLAT_PROBE_NOTHING},
      {"inside.txt", ERROR_SUCCESS, PLAT_PROBE_FILE},
      {"later.txt", ERROR_SUCCESS, PLAT_PROBE_FILE},
      {"alias", ERROR_SUCCESS, PLAT_PROBE_DIRECTORY},
  };
  for (const KIND &k : kinds) {
    SCOPED_TRACE(k.name);
    PLATPROBEKIND kind = PLAT_PROBE_DIRECTORY;
    EXPECT_EQ(PlatProbeKind(Base().c_str(), k.name, &kind), k.code);
    EXPECT_EQ(kind, k.kind);
  }
  // Deleting a link removes the link itself, so every one of them may go; last, as it acts.
  for (const char *name : names) {
    SCOPED_TRACE(name);
    const uint32_t probed = PlatProbeDelete(Base().c_str(), name);
    EXPECT_EQ(probed, DeleteCode(Base(), name));
  }
  EXPECT_EQ(ReadAll(dir_.Native("outside/file.txt")), "outside");
}

TEST_F(PlatFileProbePosix, ADirectoryAnotherUserMayNotWrite) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  fs::create_directories(Native("sub"));
  WriteAll(Native("plain.txt"), "plain");
  // The way in stays open to the other user; the base itself is ours alone to write.
  fs::permissions(dir_.Path(), fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
  const char *const names[] = {"plain.txt", "new.txt", "sub"};
  int answers[2];
  ASSERT_EQ(pipe(answers), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(answers[0]);
    uint32_t codes[3 * 3 + 1] = {0};
    if (setgroups(0, nullptr) == 0 && setresgid(kOtherUser, kOtherUser, kOtherUser) == 0 &&
        setresuid(kOtherUser, kOtherUser, kOtherUser) == 0) {
      codes[0] = 1;
      for (int i = 0; i < 3; ++i) {
        // Probe and act in turn; a replacement that began is given up, a delete fails here.
        codes[1 + 3 * i] = PlatProbeReplace(Base().c_str(), names[i], kExtractFlags);
        codes[2 + 3 * i] = ReplaceCode(Base(), names[i]);
        const uint32_t probed = PlatProbeDelete(Base().c_str(), names[i]);
        codes[3 + 3 * i] = probed == DeleteCode(Base(), names[i]);
      }
    }
    _exit(write(answers[1], codes, sizeof codes) == (ssize_t)sizeof codes ? 0 : 1);
  }
  close(answers[1]);
  uint32_t codes[3 * 3 + 1] = {0};
  EXPECT_EQ(read(answers[0], codes, sizeof codes), (ssize_t)sizeof codes);
  close(answers[0]);
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  ASSERT_EQ(codes[0], 1u) << "the child could not become the other user";
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(codes[1 + 3 * i], codes[2 + 3 * i]);
    EXPECT_EQ(codes[3 + 3 * i], 1u) << "the delete's probe and the delete disagree";
  }
  EXPECT_EQ(codes[1], (uint32_t)ERROR_ACCESS_DENIED) << "a file in a directory it may not write";
  EXPECT_EQ(ReadAll(Native("plain.txt")), "plain");
}

TEST_F(PlatFileProbePosix, AReadOnlyFileSystem) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a file system needs root";
  SmallFileSystem readOnly(Native("ro"), "size=64k");
  if (!readOnly.Ok()) GTEST_SKIP() << readOnly.Why();
  WriteAll(Native("ro/old.txt"), "old");
  ASSERT_EQ(mount(nullptr, Native("ro").c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
      << strerror(errno);
  for (const char *name : {"ro\\old.txt", "ro\\new.txt"}) {
    SCOPED_TRACE(name);
    const uint32_t probed = PlatProbeReplace(Base().c_str(), name, kExtractFlags);
    EXPECT_EQ(probed, ERROR_WRITE_PROTECT);
    EXPECT_EQ(probed, ReplaceCode(Base(), name));
    EXPECT_EQ(PlatProbeCreate(Base().c_str(), name), probed);
  }
  const uint32_t probed = PlatProbeDelete(Base().c_str(), "ro\\old.txt");
  EXPECT_EQ(probed, DeleteCode(Base(), "ro\\old.txt"));
}

TEST_F(PlatFileProbePosix, AFileSystemWithoutAFreeInode) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a file system needs root";
  SmallFileSystem small(Native("small"), "size=64k,nr_inodes=8");
  if (!small.Ok()) GTEST_SKIP() << small.Why();
  // Files until the file system takes no more; then one of them is still replaceable in
  // place only if a temporary file fits beside it, which it does not.
  int made = 0;
  for (; made < 100; ++made) {
    const std::string path = Native("small/f" + std::to_string(made));
    int file = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
    if (file < 0) break;
    close(file);
  }
  ASSERT_GT(made, 0);
  ASSERT_LT(made, 100) << "the inodes never ran out";
  for (const char *name : {"small\\f0", "small\\new"}) {
    SCOPED_TRACE(name);
    const uint32_t probed = PlatProbeReplace(Base().c_str(), name, kExtractFlags);
    EXPECT_EQ(probed, ERROR_DISK_FULL);
    EXPECT_EQ(probed, ReplaceCode(Base(), name));
  }
}

TEST_F(PlatFileProbePosix, TheFreeSpaceOfASmallFileSystem) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a file system needs root";
  SmallFileSystem small(Native("small"), "size=4m");
  if (!small.Ok()) GTEST_SKIP() << small.Why();
  WriteAll(Native("small/used.bin"), Pattern(1u << 20, 3));
  uint64_t bytes = 0;
  ASSERT_TRUE(PlatVolumeFreeBytes(SystemForm(Native("small")).c_str(), &bytes));
  EXPECT_GT(bytes, 2u << 20);
  EXPECT_LE(bytes, 3u << 20) << "the file that is there counts";
}

}  // namespace
