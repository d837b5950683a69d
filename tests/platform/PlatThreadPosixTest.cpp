// The priority step on Linux: one nice level of the thread alone, refused for an ordinary user.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>

#include "platform/PlatError.h"
#include "platform/PlatEvent.h"
#include "platform/PlatThread.h"

namespace {

// What a test thread is given: an event it waits for, and the nice value it then runs at.
struct RUN {
  PLATEVENT *go = nullptr;
  std::atomic<int> nice{1000};
};

uint32_t WaitForGo(void *argument) {
  RUN *run = static_cast<RUN *>(argument);
  PlatEventWait(run->go, PLAT_WAIT_INFINITE);
  run->nice = getpriority(PRIO_PROCESS, 0);  // the calling thread's own value on Linux
  return 0;
}

}  // namespace

TEST(PlatThreadPosix, OnePriorityStepUpWhereTheSystemAllowsIt) {
  RUN run;
  run.go = PlatEventCreate(true, false);
  PLATTHREAD *thread = PlatThreadCreate(WaitForGo, &run);
  ASSERT_NE(thread, nullptr);
  const int base = getpriority(PRIO_PROCESS, 0);
  const int raised = PlatThreadRaisePriority(thread);
  const uint32_t error = PlatGetLastError();
  PlatEventSet(run.go);
  ASSERT_EQ(PlatThreadWait(thread, PLAT_WAIT_INFINITE, nullptr), 1);
  if (raised) {
    EXPECT_EQ(run.nice.load(), base > -20 ? base - 1 : base);
  } else {
    // Refused: an ordinary user's thread stays where it started.
    EXPECT_EQ(error, ERROR_ACCESS_DENIED);
    EXPECT_EQ(run.nice.load(), base);
  }
  // A thread that has ended has nothing left to raise.
  EXPECT_EQ(PlatThreadRaisePriority(thread), 1);
  PlatThreadClose(thread);
  PlatEventClose(run.go);
}

