// The last-error value is the calling thread's own.
#include <gtest/gtest.h>

#include <thread>

#include "kiln/err/KErr.h"

TEST(KErrCode, SetAndGetStayWithTheirThread) {
  KErrSetCode(KILN_ERROR_NOT_ARCHIVE);
  uint32_t seenByOther = 1;
  std::thread other([&] {
    seenByOther = KErrGetCode();
    KErrSetCode(87);
  });
  other.join();
  EXPECT_EQ(seenByOther, 0u);
  EXPECT_EQ(KErrGetCode(), KILN_ERROR_NOT_ARCHIVE);
}
