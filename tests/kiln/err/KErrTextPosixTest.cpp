// Error texts with the Linux backend's stand-in for the program's resources: a table set with
// PlatResourceSetTable replaces the message table too (on Windows the message table stays the
// module's own), so a program without one can be shown.
#include <stdint.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SystemFacts.h"
#include "kiln/err/KErr.h"
#include "platform/PlatError.h"
#include "platform/PlatResource.h"

namespace {

class KErrTextPosixTest : public ::testing::Test {
 protected:
  void SetUp() override { KErrShutdown(); }
  void TearDown() override {
    PlatResourceSetTable(nullptr);
    KErrShutdown();
  }
};

// The text of code, and the result; the buffer starts full of 'x' so a missing terminator shows.
std::string Text(uint32_t code, int *result) {
  std::vector<char> buffer(257, 'x');
  buffer[256] = 0;
  *result = KErrCodeText(code, buffer.data(), 256);
  return buffer.data();
}

// With no message table in the program, a served facility fails in the resource lookup rather
// than reaching the system's texts; a system code is unaffected.
TEST_F(KErrTextPosixTest, AServedFacilityNeverFallsBackToTheSystem) {
  const PLATRESOURCETABLE empty = {nullptr, 0};
  PlatResourceSetTable(&empty);
  int result = 1;
  KErrSetCode(0);
  EXPECT_EQ(Text(0x8510006C, &result), "");
  EXPECT_EQ(result, 0);
  EXPECT_EQ(KErrGetCode(), ERROR_RESOURCE_DATA_NOT_FOUND);
  EXPECT_EQ(Text(ERROR_FILE_NOT_FOUND, &result), SystemText(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(result, 1);
}

}  // namespace
