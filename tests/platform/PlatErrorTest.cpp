// errno values map onto the system's error numbers through one table, both ways.
#include <gtest/gtest.h>

#include <errno.h>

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
  EXPECT_EQ(PlatErrorFromErrno(EDQUOT), ERROR_DISK_FULL);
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
