// Threads: the function and its argument, the result through a wait, waits that time out, and
// a handle let go while its thread runs. The priority step is each backend's own
// (PlatThreadPosixTest.cpp, win32/PlatThreadWin32Test.cpp).
#include <gtest/gtest.h>

#include "platform/PlatError.h"
#include "platform/PlatEvent.h"
#include "platform/PlatThread.h"

namespace {

// What a test thread is given: an event it waits for before it ends, and what it hands back.
struct RUN {
  PLATEVENT *go = nullptr;
  PLATEVENT *ended = nullptr;
  uint32_t result = 0;
};

uint32_t WaitForGo(void *argument) {
  RUN *run = static_cast<RUN *>(argument);
  PlatEventWait(run->go, PLAT_WAIT_INFINITE);
  uint32_t result = run->result;
  if (run->ended) PlatEventSet(run->ended);
  return result;
}

}  // namespace

TEST(PlatThread, TheResultComesBackThroughAWaitThatMayTimeOut) {
  RUN run;
  run.go = PlatEventCreate(true, false);
  run.result = 0xC0FFEE;
  PLATTHREAD *thread = PlatThreadCreate(WaitForGo, &run);
  ASSERT_NE(thread, nullptr);
  uint32_t code = 7;
  EXPECT_EQ(PlatThreadWait(thread, 0, &code), 0);
  EXPECT_EQ(PlatGetLastError(), ERROR_TIMEOUT);
  EXPECT_EQ(PlatThreadWait(thread, 30, &code), 0);
  EXPECT_EQ(code, 7u);  // untouched while it runs
  PlatEventSet(run.go);
  EXPECT_EQ(PlatThreadWait(thread, PLAT_WAIT_INFINITE, &code), 1);
  EXPECT_EQ(code, 0xC0FFEEu);
  // An ended thread answers at once, as often as asked.
  code = 0;
  EXPECT_EQ(PlatThreadWait(thread, 0, &code), 1);
  EXPECT_EQ(code, 0xC0FFEEu);
  EXPECT_EQ(PlatThreadWait(thread, 0, nullptr), 1);
  PlatThreadClose(thread);
  PlatEventClose(run.go);
}

TEST(PlatThread, AThreadGoesOnAfterItsHandleIsClosed) {
  RUN run;
  run.go = PlatEventCreate(true, false);
  run.ended = PlatEventCreate(true, false);
  PLATTHREAD *thread = PlatThreadCreate(WaitForGo, &run);
  ASSERT_NE(thread, nullptr);
  PlatThreadClose(thread);
  PlatEventSet(run.go);
  EXPECT_EQ(PlatEventWait(run.ended, 20000), 1);
  // Its handle is gone, yet it ran to the end; it touches nothing of ours after setting ended.
  PlatEventClose(run.go);
  PlatEventClose(run.ended);
}

TEST(PlatThread, AResultThatLooksLikeStillRunningIsTheThreadsOwn) {
  RUN run;
  run.go = PlatEventCreate(true, true);
  run.result = 259;  // the value by which Windows tells a running thread
  PLATTHREAD *thread = PlatThreadCreate(WaitForGo, &run);
  ASSERT_NE(thread, nullptr);
  uint32_t code = 0;
  EXPECT_EQ(PlatThreadWait(thread, PLAT_WAIT_INFINITE, &code), 1);
  EXPECT_EQ(code, 259u);
  PlatThreadClose(thread);
  PlatEventClose(run.go);
}

TEST(PlatThread, MissingArguments) {
  EXPECT_EQ(PlatThreadCreate(nullptr, nullptr), nullptr);
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(PlatThreadRaisePriority(nullptr), 0);
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(PlatThreadWait(nullptr, 0, nullptr), 0);
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_PARAMETER);
  PlatThreadClose(nullptr);
}
