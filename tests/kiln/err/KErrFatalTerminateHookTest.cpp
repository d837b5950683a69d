// The fatal report's terminate hook: what a fuzz target installs so that a report which would end
// the process returns instead, and only for the answers that end it.
#include <gtest/gtest.h>

#include <vector>

#include "kiln/err/KErr.h"
#include "kiln/err/KErrFatalInternal.h"
#include "platform/PlatMessageBox.h"

namespace {

struct ENDING {
  uint32_t code, exitCode;
};
std::vector<ENDING> g_endings;
int g_answer = PLAT_IDOK;
int g_boxes = 0;

void RecordEnding(uint32_t code, uint32_t exitCode) {
  g_endings.push_back({code, exitCode});
}

int AnsweringBox(const char *, const char *, uint32_t) {
  ++g_boxes;
  return g_answer;
}

class KErrFatalTerminateHook : public ::testing::Test {
 protected:
  void SetUp() override {
    g_endings.clear();
    g_boxes = 0;
    g_answer = PLAT_IDOK;
    PlatSetMessageBox(AnsweringBox);
    KErrFatalSetTerminateHook(RecordEnding);
  }
  void TearDown() override {
    KErrFatalSetTerminateHook(nullptr);
    PlatSetMessageBox(nullptr);
  }
};

TEST_F(KErrFatalTerminateHook, AnEndingReportCallsTheHookAndReturns) {
  struct Case {
    int answer, ask;
    bool ends;
  } cases[] = {
      {PLAT_IDOK, 0, true},  {PLAT_IDCANCEL, 0, true}, {PLAT_IDYES, 1, true},
      {0, 1, true},          {PLAT_IDNO, 1, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "answer " << c.answer << " ask " << c.ask);
    g_endings.clear();
    g_answer = c.answer;
    int result = KErrShowFatal(KILN_ERROR_FILE_CORRUPT, "patch.rxa", -4, nullptr, c.ask, 7);
    EXPECT_EQ(result, c.ends ? 0 : 1);
    ASSERT_EQ(g_endings.size(), c.ends ? 1u : 0u);
    if (c.ends) {
      EXPECT_EQ(g_endings[0].code, KILN_ERROR_FILE_CORRUPT);
      EXPECT_EQ(g_endings[0].exitCode, 7u);
    }
  }
  // Every one of them was shown: a report that returned through the hook suppresses none after it.
  EXPECT_EQ(g_boxes, 5);
}

TEST_F(KErrFatalTerminateHook, WithoutTheHookTheReportEndsTheProcess) {
  KErrFatalSetTerminateHook(nullptr);
  EXPECT_EXIT(KErrShowFatal(KILN_ERROR_FILE_CORRUPT, "patch.rxa", -4, nullptr, 0, 9),
              ::testing::ExitedWithCode(9), "");
}

}  // namespace
