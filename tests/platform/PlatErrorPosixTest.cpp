// The errno values that only the Linux C library has: a full quota is a full disk.
#include <gtest/gtest.h>

#include <errno.h>

#include "platform/PlatError.h"

TEST(PlatErrorPosix, AFullQuotaIsAFullDisk) {
  EXPECT_EQ(PlatErrorFromErrno(EDQUOT), ERROR_DISK_FULL);
  EXPECT_EQ(PlatErrorToErrno(ERROR_DISK_FULL), ENOSPC);  // the first row still names the code
}
