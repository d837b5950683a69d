// Named events on Windows are the system's named objects: created once and opened after, one
// event for every handle of the name in any process, and a name that lives while any handle of
// it is open.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "tests/platform/PlatEventNamedFixture.h"
#include "platform/PlatError.h"
#include "platform/PlatEvent.h"

#include "platform/win32/PlatWindows.h"

namespace {

// The test program started again as the second process of AnotherProcessSetsTheSameEvent:
// before any test runs, it opens the event that KILN_TEST_EVENT_CHILD names, sets it and ends,
// with 0 when the name existed (it opened the parent's event) and 1 when it did not.
const int kChild = [] {
  const char *name = getenv("KILN_TEST_EVENT_CHILD");
  if (!name || !name[0]) return 0;
  PLATEVENT *event = PlatEventCreateNamed(name, false, false);
  bool opened = event && PlatGetLastError() == ERROR_ALREADY_EXISTS;
  PlatEventSet(event);
  PlatEventClose(event);
  ExitProcess(opened ? 0 : 1);
}();

std::string UniqueName(const char *what) {
  return std::string("Kiln test event ") + what + " " + std::to_string(GetCurrentProcessId());
}

// <windows.h> turns the error codes into macros of type long; the two outcomes, as the
// unsigned values that PlatGetLastError gives.
constexpr uint32_t kCreated = ERROR_SUCCESS;
constexpr uint32_t kExisted = ERROR_ALREADY_EXISTS;

}  // namespace

TEST(PlatEventNamedWin32, EveryHandleOfANameIsOneEventThatLivesWhileAnyIsOpen) {
  const std::string name = UniqueName("handles");
  PLATEVENT *creator = nullptr, *opener = nullptr;
  ASSERT_EQ(Outcome(name, &creator), kCreated);
  ASSERT_EQ(Outcome(name, &opener), kExisted);
  // Set through one handle, seen (once: it resets itself) through the other.
  PlatEventSet(opener);
  EXPECT_EQ(PlatEventWait(creator, 0), 1);
  EXPECT_EQ(PlatEventWait(opener, 0), 0);
  // The opener keeps the name once the creator has let go; the last handle takes it along.
  PlatEventClose(creator);
  EXPECT_EQ(Outcome(name), kExisted);
  PlatEventClose(opener);
  EXPECT_EQ(Outcome(name), kCreated);
}

TEST(PlatEventNamedWin32, AnotherProcessSetsTheSameEvent) {
  const std::string name = UniqueName("process");
  PLATEVENT *event = nullptr;
  ASSERT_EQ(Outcome(name, &event), kCreated);
  char program[MAX_PATH];
  ASSERT_GT(GetModuleFileNameA(nullptr, program, sizeof program), 0u);
  // The child inherits the environment, and in it the event's name.
  ASSERT_TRUE(SetEnvironmentVariableA("KILN_TEST_EVENT_CHILD", name.c_str()));
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child = {};
  BOOL started = CreateProcessA(program, nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                &startup, &child);
  SetEnvironmentVariableA("KILN_TEST_EVENT_CHILD", nullptr);
  ASSERT_TRUE(started) << GetLastError();
  EXPECT_EQ(PlatEventWait(event, 60000), 1) << "the child's set did not reach this handle";
  EXPECT_EQ(WaitForSingleObject(child.hProcess, 60000), WAIT_OBJECT_0);
  DWORD code = ~0u;
  EXPECT_TRUE(GetExitCodeProcess(child.hProcess, &code));
  EXPECT_EQ(code, 0u) << "the child made an event of its own instead of opening ours";
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  PlatEventClose(event);
}

TEST(PlatEventNamedWin32, NamesTheSystemRefuses) {
  struct {
    const char *what;
    const char *name;
  } const cases[] = {{"null", nullptr}, {"empty", ""}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    PlatSetLastError(0xDEAD);
    EXPECT_EQ(PlatEventCreateNamed(c.name, false, false), nullptr);
    EXPECT_EQ(PlatGetLastError(), uint32_t{ERROR_INVALID_PARAMETER});
  }
  // A name that another kind of object holds is not an event's.
  const std::string name = UniqueName("mutex");
  HANDLE mutex = CreateMutexA(nullptr, FALSE, name.c_str());
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(Outcome(name), ~0u);
  EXPECT_EQ(PlatGetLastError(), uint32_t{ERROR_INVALID_HANDLE});
  CloseHandle(mutex);
}
