// errno values map onto the system's error numbers through one table, both ways, by their
// names, whose numbers differ between the C runtimes; the last-error value is per thread.
#include <gtest/gtest.h>

#include <errno.h>

#include <atomic>
#include <thread>

#include "platform/PlatError.h"

TEST(PlatError, ErrnoMapsBothWays) {
  struct Case {
    int errnoValue;
    uint32_t code;
  } cases[] = {
      {ENOENT, ERROR_FILE_NOT_FOUND}, {EACCES, ERROR_ACCESS_DENIED},
      {ENOMEM, ERROR_NOT_ENOUGH_MEMORY}, {ENOSPC, ERROR_DISK_FULL},
      {EEXIST, ERROR_FILE_EXISTS}, {EINVAL, ERROR_INVALID_PARAMETER},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(PlatErrorFromErrno(c.errnoValue), c.code);
    EXPECT_EQ(PlatErrorToErrno(c.code), c.errnoValue);
  }
  EXPECT_EQ(PlatErrorFromErrno(EPERM), ERROR_ACCESS_DENIED);  // many to one: EACCES names it
  EXPECT_EQ(PlatErrorFromErrno(EFBIG), ERROR_FILE_TOO_LARGE);
  EXPECT_EQ(PlatErrorToErrno(ERROR_PATH_NOT_FOUND), 0);
  EXPECT_EQ(PlatErrorToErrno(ERROR_NOT_AUTHENTICATED), 0);
  EXPECT_EQ(PlatErrorFromErrno(123456), ERROR_GEN_FAILURE);
}

TEST(PlatError, SetFromErrnoLeavesTheCode) {
  EXPECT_EQ(PlatSetLastErrorFromErrno(ENOSPC), ERROR_DISK_FULL);
  EXPECT_EQ(PlatGetLastError(), ERROR_DISK_FULL);
  PlatSetLastError(0);
  EXPECT_EQ(PlatGetLastError(), 0u);
}

TEST(PlatError, EachThreadHasItsOwnValue) {
  // Between each thread's set and its read only the atomic handshake runs: starting and joining
  // a thread may themselves leave a value behind.
  std::atomic<int> step{0};
  uint32_t seenThere = ~0u;
  std::thread other([&] {
    PlatSetLastError(ERROR_DISK_FULL);
    step = 1;
    while (step != 2) {
    }
    seenThere = PlatGetLastError();
  });
  PlatSetLastError(ERROR_ACCESS_DENIED);
  while (step != 1) {
  }
  const uint32_t seenHere = PlatGetLastError();
  step = 2;
  other.join();
  EXPECT_EQ(seenHere, ERROR_ACCESS_DENIED);
  EXPECT_EQ(seenThere, ERROR_DISK_FULL);
}
