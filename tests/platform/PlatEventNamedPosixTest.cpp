// Named events on Linux: created once and opened after, the name gone with its creator (handle or
// process, however it ends), the locked file at the agreed path that other programs rely on, the
// directory taken from XDG_RUNTIME_DIR or else /tmp, directories that are not only ours refused
// and left as they were, names that would leave the directory, another user who cannot reach our
// names, bad names, and the handle as a plain event. Every test has an XDG_RUNTIME_DIR of its
// own, so it never meets another run's events.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "tests/platform/PlatEventNamedFixture.h"
#include "ScopedEnv.h"
#include "OtherUser.h"
#include "TempDir.h"
#include "ToolRun.h"
#include "platform/PlatError.h"
#include "platform/PlatEvent.h"

namespace {

namespace fs = std::filesystem;

// Whether somebody holds the lock on path, asked as another program following the convention
// asks: 1 held, 0 free, -1 no such file.
int LockHeld(const std::string &path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  int held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK ? 1 : 0;
  close(fd);
  return held;
}

// A child process that does what it is given, reports one byte, and then stays until it is
// released or killed: whatever it made lives exactly as long as the test lets it.
class Child {
 public:
  Child() = default;
  Child(const Child &) = delete;
  Child &operator=(const Child &) = delete;
  ~Child() {
    if (pid_ > 0) End(true);
  }

  template <typename BODY>
  bool Start(BODY body) {
    if (pipe(ready_) != 0 || pipe(release_) != 0) return false;
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      close(ready_[0]);
      close(release_[1]);
      char state = body();
      if (write(ready_[1], &state, 1) != 1) _exit(2);
      char ignored;
      if (read(release_[0], &ignored, 1) < 0) _exit(3);
      // Ends without closing its handles, as a program that crashes does.
      _exit(0);
    }
    close(ready_[1]);
    close(release_[0]);
    return true;
  }

  // The byte the child reported, 0 when it reported none.
  char State() {
    char state = 0;
    return read(ready_[0], &state, 1) == 1 ? state : 0;
  }

  // Lets the child end on its own, or kills it; true once it is gone.
  bool End(bool kill) {
    if (kill) ::kill(pid_, SIGKILL);
    close(release_[1]);
    int status = 0;
    bool gone = waitpid(pid_, &status, 0) == pid_;
    close(ready_[0]);
    pid_ = -1;
    return gone;
  }

 private:
  pid_t pid_ = -1;
  int ready_[2] = {-1, -1};
  int release_[2] = {-1, -1};
};

// What a refusal must leave as it was: the entry in the directory's place, and every file of
// the test's XDG_RUNTIME_DIR.
struct SNAPSHOT {
  bool present;
  mode_t mode;
  uid_t uid;
  ino_t inode;
  std::vector<std::string> tree;
  bool operator==(const SNAPSHOT &o) const {
    return present == o.present && mode == o.mode && uid == o.uid && inode == o.inode &&
           tree == o.tree;
  }
};

class PlatEventNamed : public ::testing::Test {
 protected:
  PlatEventNamed() : runtime_("XDG_RUNTIME_DIR", temp_.Path().c_str()) {}

  // The events' directory under the test's XDG_RUNTIME_DIR, and the file of name in it.
  std::string Dir() const { return temp_.Native("kiln"); }
  std::string File(const std::string &file) const { return Dir() + "/" + file; }

  SNAPSHOT Snapshot() const {
    struct stat seen = {};
    bool present = lstat(Dir().c_str(), &seen) == 0;
    return {present, seen.st_mode, seen.st_uid, seen.st_ino, Tree(temp_.Path())};
  }

  // A create that the directory in place must refuse, with the directory left as it was.
  // ownedBy: the directory that PlatEventNamedOwnedByOther names then ("" for none).
  void ExpectRefused(const char *what, const std::string &ownedBy = "") {
    SCOPED_TRACE(what);
    const SNAPSHOT before = Snapshot();
    EXPECT_EQ(Outcome("Stager Check For Other Instances"), ~0u);
    EXPECT_EQ(PlatGetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(Snapshot() == before) << "the refused directory was changed";
    char owned[4096];
    EXPECT_EQ(PlatEventNamedOwnedByOther(owned, sizeof owned), ownedBy.empty() ? 0 : 1);
    EXPECT_EQ(owned, ownedBy);
  }

  TempDir temp_;
  ScopedEnv runtime_;
};

TEST_F(PlatEventNamed, TheCreatorHoldsTheNameAndOpenersDoNot) {
  const std::string name = "holder";
  PLATEVENT *creator = nullptr, *opener = nullptr;
  ASSERT_EQ(Outcome(name, &creator), ERROR_SUCCESS);
  ASSERT_EQ(Outcome(name, &opener), ERROR_ALREADY_EXISTS);
  PlatEventClose(creator);
  // The opener still has its handle, but the name went with the creator's.
  PLATEVENT *again = nullptr;
  EXPECT_EQ(Outcome(name, &again), ERROR_SUCCESS);
  PlatEventClose(opener);
  EXPECT_EQ(Outcome(name), ERROR_ALREADY_EXISTS);
  PlatEventClose(again);
  EXPECT_EQ(Outcome(name), ERROR_SUCCESS);
}

TEST_F(PlatEventNamed, TheNameEndsWithTheCreatingProcessHoweverItEnds) {
  for (bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "killed" : "ends on its own");
    const std::string name = "process";
    Child child;
    ASSERT_TRUE(child.Start([&] {
      PLATEVENT *event = PlatEventCreateNamed(name.c_str(), true, false);
      return event && PlatGetLastError() == ERROR_SUCCESS ? 'c' : 'x';
    }));
    ASSERT_EQ(child.State(), 'c');
    EXPECT_EQ(Outcome(name), ERROR_ALREADY_EXISTS);
    ASSERT_TRUE(child.End(killed));
    EXPECT_EQ(Outcome(name), ERROR_SUCCESS);
  }
}

TEST_F(PlatEventNamed, TheNameIsALockOnAFileAtTheAgreedPath) {
  const std::string name = "Stager Check For Other Instances";
  const std::string path = File(name);
  PLATEVENT *creator = nullptr;
  ASSERT_EQ(Outcome(name, &creator), ERROR_SUCCESS);
  struct stat dir = {}, file = {};
  ASSERT_EQ(lstat(Dir().c_str(), &dir), 0);
  EXPECT_TRUE(S_ISDIR(dir.st_mode));
  EXPECT_EQ(dir.st_mode & 07777, 0700u);
  EXPECT_EQ(dir.st_uid, geteuid());
  ASSERT_EQ(lstat(path.c_str(), &file), 0);
  EXPECT_TRUE(S_ISREG(file.st_mode));
  EXPECT_EQ(LockHeld(path), 1) << "the creator holds the file's lock";
  PlatEventClose(creator);
  EXPECT_EQ(LockHeld(path), 0) << "the lock goes with the handle, the file stays";

  // Another program that follows the convention holds the name with a lock of its own.
  int other = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0) << errno;
  EXPECT_EQ(Outcome(name), ERROR_ALREADY_EXISTS);
  close(other);
  // The file left behind with nobody's lock is a free name.
  EXPECT_EQ(Outcome(name), ERROR_SUCCESS);
}

TEST_F(PlatEventNamed, TheDirectoryIsXdgRuntimeDirsKilnOrElseOneInTmp) {
  const std::string name = "kiln test " + std::to_string(getpid()) + " fallback";
  const std::string tmp = "/tmp/kiln-" + std::to_string(geteuid());
  struct {
    const char *what;
    const char *value;
    std::string dir;
  } const cases[] = {
      {"set", temp_.Path().c_str(), Dir()},
      {"unset", nullptr, tmp},
      {"empty", "", tmp},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ScopedEnv runtime("XDG_RUNTIME_DIR", c.value);
    PLATEVENT *event = nullptr;
    ASSERT_EQ(Outcome(name, &event), ERROR_SUCCESS);
    struct stat dir = {};
    ASSERT_EQ(lstat(c.dir.c_str(), &dir), 0);
    EXPECT_TRUE(S_ISDIR(dir.st_mode) && dir.st_uid == geteuid() && (dir.st_mode & 077) == 0);
    EXPECT_EQ(LockHeld(c.dir + "/" + name), 1);
    PlatEventClose(event);
    if (c.dir == tmp) unlink((tmp + "/" + name).c_str());
  }
  EXPECT_EQ(Tree(temp_.Path()), (std::vector<std::string>{"kiln/", "kiln/" + name}))
      << "the fallback made nothing in XDG_RUNTIME_DIR";

  // XDG_RUNTIME_DIR itself is never made: a value naming nothing makes no event.
  const std::string missing = temp_.Native("missing");
  ScopedEnv runtime("XDG_RUNTIME_DIR", missing.c_str());
  EXPECT_EQ(Outcome(name), ~0u);
  EXPECT_EQ(PlatGetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(fs::exists(missing));
}

TEST_F(PlatEventNamed, ADirectoryNotOnlyOursIsRefusedAndLeftAsItWas) {
  const std::string real = temp_.Native("real");
  struct {
    const char *what;
    mode_t mode;  // a directory with these bits, when no link or file stands in its place
    bool link;  // a symbolic link to a directory of ours, mode 0700
    bool file;  // a plain file
  } const cases[] = {
      {"open to the group", 0750, false, false},
      {"entered by others", 0701, false, false},
      {"open to everybody, with the sticky bit", 01777, false, false},
      {"a symbolic link to a directory of ours", 0, true, false},
      {"a file", 0, false, true},
  };
  for (const auto &c : cases) {
    std::error_code ignored;
    fs::remove_all(Dir(), ignored);
    fs::remove_all(real, ignored);
    if (c.link) {
      ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
      ASSERT_EQ(symlink("real", Dir().c_str()), 0);
    } else if (c.file) {
      WriteAll(Dir(), "");
    } else {
      ASSERT_EQ(mkdir(Dir().c_str(), 0700), 0);
      ASSERT_EQ(chmod(Dir().c_str(), c.mode), 0);
    }
    ExpectRefused(c.what);
  }
}

TEST_F(PlatEventNamed, AnotherUserCanNeitherReachOurNamesNorLendUsADirectory) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const std::string name = "Stager Check For Other Instances";

  // A directory in our place that another user made first (as anyone can under /tmp).
  ASSERT_EQ(mkdir(Dir().c_str(), 0700), 0);
  ASSERT_EQ(chown(Dir().c_str(), kOtherUser, kOtherUser), 0);
  ExpectRefused("a directory of another user", Dir());
  fs::remove_all(Dir());
  EXPECT_EQ(Outcome(name), ERROR_SUCCESS);
  EXPECT_EQ(PlatEventNamedOwnedByOther(nullptr, 0), 0) << "the next call forgets the owner";

  // The same under /tmp, where the directory's name is the user's number: one that root made
  // first, for the other user, who then finds it is not its own, whether it may enter it or not.
  const std::string squat = "/tmp/kiln-" + std::to_string(kOtherUser);
  for (mode_t mode : {0700, 0755}) {
    SCOPED_TRACE(mode);
    if (mkdir(squat.c_str(), mode) == 0 && chmod(squat.c_str(), mode) == 0) {
      Child squatted;
      ASSERT_TRUE(squatted.Start([&] {
        if (setgroups(0, nullptr) != 0 || setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 ||
            setresuid(kOtherUser, kOtherUser, kOtherUser) != 0) {
          return 'u';
        }
        unsetenv("XDG_RUNTIME_DIR");
        char owned[4096];
        if (PlatEventCreateNamed(name.c_str(), false, false)) return 'c';
        if (!PlatEventNamedOwnedByOther(owned, sizeof owned)) return 'n';
        return squat == owned ? 's' : 'w';
      }));
      EXPECT_EQ(squatted.State(), 's') << "u: no uid change, c: made an event there, n: no owner "
                                          "named, w: another directory named";
      EXPECT_TRUE(squatted.End(false));
      rmdir(squat.c_str());
    } else {
      std::cerr << "the /tmp form is not checked: " << squat << " exists already\n";
    }
  }

  // The other user's own runtime directory, where it may hold what it likes.
  OtherUsersDir dir;
  ASSERT_FALSE(dir.Path().empty());
  const std::string theirs = dir.Path();
  const std::string ours = temp_.Path();
  Child other;
  ASSERT_TRUE(other.Start([&] {
    if (setgroups(0, nullptr) != 0 || setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 ||
        setresuid(kOtherUser, kOtherUser, kOtherUser) != 0) {
      return 'u';
    }
    // Our name in our directory: out of its reach, so it can neither hold nor see it.
    setenv("XDG_RUNTIME_DIR", ours.c_str(), 1);
    PlatSetLastError(0xDEAD);
    PLATEVENT *event = PlatEventCreateNamed(name.c_str(), false, false);
    if (event || PlatGetLastError() != ERROR_ACCESS_DENIED) return 'r';
    // The same name in its own directory, which it keeps while we try ours.
    setenv("XDG_RUNTIME_DIR", theirs.c_str(), 1);
    event = PlatEventCreateNamed(name.c_str(), false, false);
    return event && PlatGetLastError() == ERROR_SUCCESS ? 'h' : 'x';
  }));
  const char state = other.State();
  EXPECT_EQ(state, 'h') << "u: no uid change, r: reached our name, x: held nothing of its own";
  EXPECT_EQ(LockHeld(theirs + "/kiln/" + name), state == 'h' ? 1 : -1);
  EXPECT_EQ(Outcome(name), ERROR_SUCCESS) << "the other user's name blocks ours";
  struct stat file = {};
  ASSERT_EQ(lstat(File(name).c_str(), &file), 0);
  EXPECT_EQ(file.st_uid, geteuid());
  EXPECT_TRUE(other.End(false));
}

TEST_F(PlatEventNamed, NamesMapToFilesThatStayInsideTheDirectory) {
  struct {
    const char *name;
    const char *file;
  } const cases[] = {
      {"Stager Check For Other Instances", "Stager Check For Other Instances"},
      {"a/b", "a%2Fb"},
      {"a%2Fb", "a%252Fb"},  // not the same name as "a/b"
      {".", "%2E"},
      {"..", "%2E."},
      {"../../escape", "%2E.%2F..%2Fescape"},
      {"/", "%2F"},
      {".hidden", "%2Ehidden"},
      {"tab\tline\nend\x7f", "tab%09line%0Aend%7F"},
      {"Local\\with blanks. and dots.", "Local\\with blanks. and dots."},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
  };
  std::vector<PLATEVENT *> held;
  std::vector<std::string> expected = {"kiln/"};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    PLATEVENT *event = nullptr;
    EXPECT_EQ(Outcome(c.name, &event), ERROR_SUCCESS) << "two names share a file";
    if (event) held.push_back(event);
    EXPECT_EQ(LockHeld(File(c.file)), 1);
    expected.push_back(std::string("kiln/") + c.file);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Tree(temp_.Path()), expected) << "every name has its own file, and only there";
  EXPECT_FALSE(fs::exists(fs::path(temp_.Path()).parent_path() / "escape"));
  for (const auto &c : cases) EXPECT_EQ(Outcome(c.name), ERROR_ALREADY_EXISTS) << c.file;
  for (PLATEVENT *event : held) PlatEventClose(event);
}

TEST_F(PlatEventNamed, NamesThatDoAndDoNotFit) {
  // The file name may have 255 bytes, counted after the encoding.
  const std::string longest(255, 'n');
  const std::string tooLong(256, 'n');
  const std::string longestEncoded(85, '/');
  const std::string tooLongEncoded(86, '/');
  struct {
    const char *what;
    const char *name;
    bool made;
    uint32_t error;
  } const cases[] = {
      {"null", nullptr, false, ERROR_INVALID_PARAMETER},
      {"empty", "", false, ERROR_INVALID_PARAMETER},
      {"one byte too long", tooLong.c_str(), false, ERROR_FILENAME_EXCED_RANGE},
      {"the longest that fits", longest.c_str(), true, ERROR_SUCCESS},
      {"the longest that fits encoded", longestEncoded.c_str(), true, ERROR_SUCCESS},
      {"too long once encoded", tooLongEncoded.c_str(), false, ERROR_FILENAME_EXCED_RANGE},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    PlatSetLastError(0xDEAD);
    PLATEVENT *event = PlatEventCreateNamed(c.name, false, false);
    EXPECT_EQ(event != nullptr, c.made);
    EXPECT_EQ(PlatGetLastError(), c.error);
    PlatEventClose(event);
  }
  std::string slashes;
  for (int i = 0; i < 85; ++i) slashes += "%2F";
  EXPECT_EQ(Tree(temp_.Path()),
            (std::vector<std::string>{"kiln/", "kiln/" + slashes, "kiln/" + longest}))
      << "a refused name leaves no file";
}

TEST_F(PlatEventNamed, TheHandleIsAPlainEventOfItsOwn) {
  const std::string name = "plain";
  // Each handle is checked as created and as opened (with the creator still holding the name).
  struct {
    bool manualReset;
    bool initiallySet;
  } const cases[] = {{false, false}, {false, true}, {true, false}, {true, true}};
  for (const auto &c : cases) {
    for (int opened = 0; opened < 2; ++opened) {
      SCOPED_TRACE(std::string(c.manualReset ? "manual" : "auto") +
                   (c.initiallySet ? ", set" : ", clear") + (opened ? ", opened" : ", created"));
      PLATEVENT *creator = opened ? PlatEventCreateNamed(name.c_str(), false, false) : nullptr;
      PLATEVENT *event = PlatEventCreateNamed(name.c_str(), c.manualReset, c.initiallySet);
      ASSERT_NE(event, nullptr);
      EXPECT_EQ(PlatGetLastError(), opened ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
      EXPECT_EQ(PlatEventWait(event, 0), c.initiallySet ? 1 : 0);
      PlatEventSet(event);
      EXPECT_EQ(PlatEventWait(event, 0), 1);
      // An auto-reset event let that one waiter through and cleared itself.
      int second = PlatEventWait(event, 0);
      EXPECT_EQ(second, c.manualReset ? 1 : 0);
      if (!second) {
        EXPECT_EQ(PlatGetLastError(), ERROR_TIMEOUT);
      }
      PlatEventReset(event);
      EXPECT_EQ(PlatEventWait(event, 0), 0);
      if (creator) {
        // Setting the creator's handle does not set the opener's.
        PlatEventSet(creator);
        EXPECT_EQ(PlatEventWait(event, 0), 0);
      }
      PlatEventClose(event);
      PlatEventClose(creator);
    }
  }
}

}  // namespace
