// The priority step on Windows: the next of the system's priority levels, from wherever the
// thread stands, and no step past the highest.
#include <gtest/gtest.h>

#include "platform/PlatEvent.h"
#include "platform/PlatThread.h"

#include "platform/win32/PlatWindows.h"

namespace {

// What a test thread is given: the level it puts itself at, the events of the handshake, and
// the level it then runs at.
struct RUN {
  int start = THREAD_PRIORITY_NORMAL;
  PLATEVENT *placed = nullptr;
  PLATEVENT *go = nullptr;
  volatile LONG seen = THREAD_PRIORITY_ERROR_RETURN;
};

uint32_t PlaceAndWait(void *argument) {
  RUN *run = static_cast<RUN *>(argument);
  if (!SetThreadPriority(GetCurrentThread(), run->start)) return 1;
  PlatEventSet(run->placed);
  PlatEventWait(run->go, PLAT_WAIT_INFINITE);
  run->seen = GetThreadPriority(GetCurrentThread());
  return 0;
}

}  // namespace

TEST(PlatThreadWin32, OnePriorityLevelUp) {
  struct {
    int start, raised;
  } const cases[] = {
      {THREAD_PRIORITY_NORMAL, THREAD_PRIORITY_ABOVE_NORMAL},
      {THREAD_PRIORITY_IDLE, THREAD_PRIORITY_LOWEST},
      {THREAD_PRIORITY_BELOW_NORMAL, THREAD_PRIORITY_NORMAL},
      {THREAD_PRIORITY_HIGHEST, THREAD_PRIORITY_TIME_CRITICAL},
      {THREAD_PRIORITY_TIME_CRITICAL, THREAD_PRIORITY_TIME_CRITICAL},  // nothing above it
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.start);
    RUN run;
    run.start = c.start;
    run.placed = PlatEventCreate(true, false);
    run.go = PlatEventCreate(true, false);
    PLATTHREAD *thread = PlatThreadCreate(PlaceAndWait, &run);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(PlatEventWait(run.placed, 20000), 1);
    EXPECT_EQ(PlatThreadRaisePriority(thread), 1);
    PlatEventSet(run.go);
    uint32_t code = ~0u;
    ASSERT_EQ(PlatThreadWait(thread, PLAT_WAIT_INFINITE, &code), 1);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(run.seen, c.raised);
    EXPECT_EQ(PlatThreadRaisePriority(thread), 1);  // an ended thread has nothing left to raise
    PlatThreadClose(thread);
    PlatEventClose(run.placed);
    PlatEventClose(run.go);
  }
}
