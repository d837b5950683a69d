// Unnamed events: the initial state, manual and automatic reset, waits that time out, and a
// waiter on another thread released by a set.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/PlatError.h"
#include "platform/PlatEvent.h"

TEST(PlatEvent, SetResetAndWaitByKind) {
  struct {
    bool manualReset;
    bool initiallySet;
  } const cases[] = {{false, false}, {false, true}, {true, false}, {true, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.manualReset ? "manual" : "auto") +
                 (c.initiallySet ? ", set" : ", clear"));
    PLATEVENT *event = PlatEventCreate(c.manualReset, c.initiallySet);
    ASSERT_NE(event, nullptr);
    PlatSetLastError(0);
    EXPECT_EQ(PlatEventWait(event, 0), c.initiallySet ? 1 : 0);
    if (!c.initiallySet) {
      EXPECT_EQ(PlatGetLastError(), ERROR_TIMEOUT);
    }
    PlatEventSet(event);
    EXPECT_EQ(PlatEventWait(event, 0), 1);
    // An auto-reset event let that one waiter through and cleared itself.
    EXPECT_EQ(PlatEventWait(event, 10), c.manualReset ? 1 : 0);
    PlatEventSet(event);
    PlatEventReset(event);
    EXPECT_EQ(PlatEventWait(event, 0), 0);
    PlatEventClose(event);
  }
  PlatEventClose(nullptr);
}

TEST(PlatEvent, ASetReleasesAWaiterOnAnotherThread) {
  PLATEVENT *event = PlatEventCreate(false, false);
  ASSERT_NE(event, nullptr);
  int waited = -1;
  std::thread waiter([&] { waited = PlatEventWait(event, PLAT_WAIT_INFINITE); });
  PlatEventSet(event);
  waiter.join();
  EXPECT_EQ(waited, 1);
  EXPECT_EQ(PlatEventWait(event, 0), 0) << "the waiter took the set with it";
  PlatEventClose(event);
}
