// The recursive lock, interlocked counters and the clocks.
#include <gtest/gtest.h>

#include <time.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/PlatSync.h"
#include "platform/PlatTime.h"

TEST(PlatSync, TheLockIsRecursiveAndExcludesOtherThreads) {
  PLATLOCK lock;
  PlatLockInit(&lock);
  PlatLockEnter(&lock);
  PlatLockEnter(&lock);  // the owner enters again
  std::atomic<int> entered{0};
  std::thread other([&] {
    PlatLockEnter(&lock);
    entered = 1;
    PlatLockLeave(&lock);
  });
  PlatLockLeave(&lock);
  PlatSleep(20);
  EXPECT_EQ(entered.load(), 0);  // one level is still held
  PlatLockLeave(&lock);
  other.join();
  EXPECT_EQ(entered.load(), 1);
  PlatLockDelete(&lock);
}

TEST(PlatSync, InterlockedCountersLoseNothing) {
  volatile int32_t counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        PlatAtomicIncrement(&counter);
        PlatAtomicIncrement(&counter);
        PlatAtomicDecrement(&counter);
      }
    });
  }
  for (auto &t : threads) t.join();
  EXPECT_EQ(PlatAtomicLoad(&counter), 80000);
  EXPECT_EQ(PlatAtomicIncrement(&counter), 80001);
  EXPECT_EQ(PlatAtomicDecrement(&counter), 80000);
}

TEST(PlatTime, LocalTimeAndTicks) {
  time_t now = time(nullptr);
  const tm local = *localtime(&now);  // no other thread of this test uses the C runtime's copy
  PLATTIME time;
  PlatTimeLocal(&time);
  EXPECT_EQ(time.year, local.tm_year + 1900);
  EXPECT_EQ(time.month, local.tm_mon + 1);
  EXPECT_EQ(time.dayOfWeek, local.tm_wday);
  EXPECT_LT(time.milliseconds, 1000);
  uint32_t before = PlatTickCount();
  PlatSleep(30);
  uint32_t elapsed = PlatTickCount() - before;  // unsigned difference survives the wrap
  // The count moves in steps of the system timer, which on Windows are up to 16 ms long, so it
  // may show one step less than was slept.
  EXPECT_GE(elapsed + 16u, 30u);
  EXPECT_LT(elapsed, 60000u);
}
