// Text for the user who started a program: where the test's standard output leads somewhere (a
// pipe or a file, as under CTest), the caller writes the text there itself, on both systems.
// What Windows does without one is in win32/PlatConsoleWin32Test.cpp.
#include <gtest/gtest.h>

#include "platform/PlatConsole.h"
#include "platform/PlatMessageBox.h"

namespace {

int g_boxes = 0;

int CountingBox(const char *, const char *, uint32_t) {
  ++g_boxes;
  return PLAT_IDOK;
}

}  // namespace

TEST(PlatConsole, WithAStandardOutputTheCallerWritesTheText) {
  g_boxes = 0;
  PLATMESSAGEBOX before = PlatSetMessageBox(CountingBox);
  int shown = -1;
  EXPECT_TRUE(PlatShowText("Caption", "Usage: program\n", &shown));
  PlatSetMessageBox(before);
  EXPECT_EQ(shown, 0);
  EXPECT_EQ(g_boxes, 0);
}
