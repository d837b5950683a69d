// Named events: created once and opened after, the name gone with its creator (handle or
// process), the exact socket address other programs rely on, names held by a socket that does
// not listen or by another user, bad names, and the handle as a plain event.
#include <gtest/gtest.h>

#include <errno.h>
#include <stddef.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/PlatError.h"
#include "platform/PlatEvent.h"

namespace {

// A name no other test process uses at the same time.
std::string UniqueName(const char *what) {
  return std::string("kiln test ") + std::to_string(getpid()) + " " + what;
}

// The address of name as the convention in PlatEvent.h spells it, built here on its own.
socklen_t ConventionAddress(const std::string &name, sockaddr_un *address) {
  std::string text = "kiln-event/" + std::to_string(geteuid()) + "/" + name;
  *address = {};
  address->sun_family = AF_UNIX;
  memcpy(address->sun_path + 1, text.data(), text.size());
  return (socklen_t)(offsetof(sockaddr_un, sun_path) + 1 + text.size());
}

// The longest name that fits the address for this user.
size_t LongestName() {
  const std::string prefix = "kiln-event/" + std::to_string(geteuid()) + "/";
  return sizeof(sockaddr_un::sun_path) - 1 - prefix.size();
}

// Creates or opens name and returns the last error it left (or ~0 when it gave no handle),
// closing the handle unless *keep receives it.
uint32_t Outcome(const std::string &name, PLATEVENT **keep = nullptr) {
  PlatSetLastError(0xDEAD);
  PLATEVENT *event = PlatEventCreateNamed(name.c_str(), false, false);
  uint32_t code = PlatGetLastError();
  if (!event) return ~0u;
  if (keep) *keep = event;
  else PlatEventClose(event);
  return code;
}

}  // namespace

TEST(PlatEventNamed, TheCreatorHoldsTheNameAndOpenersDoNot) {
  const std::string name = UniqueName("holder");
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

TEST(PlatEventNamed, TheNameEndsWithTheCreatingProcess) {
  const std::string name = UniqueName("process");
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    close(release[1]);
    PLATEVENT *event = PlatEventCreateNamed(name.c_str(), true, false);
    char state = event && PlatGetLastError() == ERROR_SUCCESS ? 'c' : 'x';
    if (write(ready[1], &state, 1) != 1) _exit(2);
    char ignored;
    // Ends without closing its handle, as a program that crashes does.
    if (read(release[0], &ignored, 1) < 0) _exit(3);
    _exit(0);
  }
  close(ready[1]);
  close(release[0]);
  char state = 0;
  ASSERT_EQ(read(ready[0], &state, 1), 1);
  ASSERT_EQ(state, 'c');
  EXPECT_EQ(Outcome(name), ERROR_ALREADY_EXISTS);
  close(release[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  close(ready[0]);
  EXPECT_EQ(Outcome(name), ERROR_SUCCESS);
}

TEST(PlatEventNamed, OnlyAListenerOfOurUserMakesTheNameOurs) {
  const std::string name = UniqueName("listener");
  sockaddr_un address;
  socklen_t length = ConventionAddress(name, &address);
  int holder = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr *>(&address), length), 0) << errno;
  // Bound but never listening: somebody holds the name, and it is not one of our programs.
  EXPECT_EQ(Outcome(name), ~0u);
  EXPECT_EQ(PlatGetLastError(), ERROR_ACCESS_DENIED);
  // Listening, under our uid, at exactly the agreed address: now it is ours.
  ASSERT_EQ(listen(holder, 1), 0);
  EXPECT_EQ(Outcome(name), ERROR_ALREADY_EXISTS);
  close(holder);
  EXPECT_EQ(Outcome(name), ERROR_SUCCESS);
}

TEST(PlatEventNamed, ANameHeldByAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  const std::string name = UniqueName("foreign");
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    close(release[1]);
    // The address names our uid: a hostile user squatting on our name.
    sockaddr_un address;
    socklen_t length = ConventionAddress(name, &address);
    char state = 'x';
    if (setresgid(65534, 65534, 65534) == 0 && setresuid(65534, 65534, 65534) == 0) {
      int holder = socket(AF_UNIX, SOCK_STREAM, 0);
      if (holder >= 0 && bind(holder, reinterpret_cast<sockaddr *>(&address), length) == 0 &&
          listen(holder, 8) == 0) {
        state = 'l';
      }
    }
    if (write(ready[1], &state, 1) != 1) _exit(2);
    char ignored;
    if (read(release[0], &ignored, 1) < 0) _exit(3);
    _exit(0);
  }
  close(ready[1]);
  close(release[0]);
  char state = 0;
  ASSERT_EQ(read(ready[0], &state, 1), 1);
  EXPECT_EQ(state, 'l');
  EXPECT_EQ(Outcome(name), ~0u);
  EXPECT_EQ(PlatGetLastError(), ERROR_ACCESS_DENIED);
  close(release[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  close(ready[0]);
  EXPECT_EQ(Outcome(name), ERROR_SUCCESS);
}

TEST(PlatEventNamed, NamesThatDoAndDoNotFit) {
  const std::string prefix = UniqueName("long") + " ";
  const std::string longest = prefix + std::string(LongestName() - prefix.size(), 'n');
  const std::string tooLong = longest + "n";
  const std::string odd = UniqueName("Local\\with/slashes and blanks");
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
      {"separators", odd.c_str(), true, ERROR_SUCCESS},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    PlatSetLastError(0xDEAD);
    PLATEVENT *event = PlatEventCreateNamed(c.name, false, false);
    EXPECT_EQ(event != nullptr, c.made);
    EXPECT_EQ(PlatGetLastError(), c.error);
    PlatEventClose(event);
  }
}

TEST(PlatEventNamed, TheHandleIsAPlainEventOfItsOwn) {
  const std::string name = UniqueName("plain");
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
