// The last-error value is the calling thread's own.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "kiln/err/KErr.h"

TEST(KErrCode, SetAndGetStayWithTheirThread) {
  // The threads meet through atomics alone: starting and joining a thread are system calls,
  // and any system call may change the caller's last error on Windows.
  std::atomic<int> step{0};
  uint32_t seenByOther = 1;
  std::thread other([&] {
    while (step.load() != 1) {
    }
    seenByOther = KErrGetCode();
    KErrSetCode(87);
    step = 2;
  });
  KErrSetCode(KILN_ERROR_NOT_ARCHIVE);
  step = 1;
  while (step.load() != 2) {
  }
  EXPECT_EQ(KErrGetCode(), KILN_ERROR_NOT_ARCHIVE);
  other.join();
  EXPECT_EQ(seenByOther, 0u);
}
