// Text for the user of a Windows program without a standard output (PlatConsole.h): the
// console of its starter takes it when there is one, else a message box. The test takes its own
// standard output away for the call; under CTest its starter is no Windows program with a
// console, so the box is what it meets (a run that has a console says so and skips).
#include <gtest/gtest.h>

#include <string>

#include "platform/PlatConsole.h"
#include "platform/PlatError.h"
#include "platform/PlatMessageBox.h"

#include "platform/win32/PlatWindows.h"

namespace {

struct BOXSEEN {
  int count;
  std::string text, caption;
  uint32_t style;
  int answer;
};
BOXSEEN g_box;

int RecordingBox(const char *text, const char *caption, uint32_t style) {
  ++g_box.count;
  g_box.text = text ? text : "";
  g_box.caption = caption ? caption : "";
  g_box.style = style;
  return g_box.answer;
}

// PlatShowText with no standard output, the recording box answering answer.
int ShowWithoutOutput(const char *text, int answer, int *shown) {
  g_box = BOXSEEN{0, "", "", 0xFFFF, answer};
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  PLATMESSAGEBOX before = PlatSetMessageBox(RecordingBox);
  SetStdHandle(STD_OUTPUT_HANDLE, nullptr);
  const int result = PlatShowText("Quenlin Stager", text, shown);
  const uint32_t code = PlatGetLastError();
  SetStdHandle(STD_OUTPUT_HANDLE, out);
  PlatSetMessageBox(before);
  PlatSetLastError(code);
  return result;
}

}  // namespace

TEST(PlatConsoleWin32, WithoutAnOutputOrAConsoleAMessageBoxShowsTheText) {
  int shown = -1;
  ASSERT_TRUE(ShowWithoutOutput("Usage: patch.exe\n\nIts help.\n", PLAT_IDOK, &shown));
  if (g_box.count == 0) {
    FreeConsole();
    GTEST_SKIP() << "the test was started from a console, which took the text";
  }
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(g_box.count, 1);
  EXPECT_EQ(g_box.text, "Usage: patch.exe\n\nIts help.\n");
  EXPECT_EQ(g_box.caption, "Quenlin Stager");
  EXPECT_EQ(g_box.style, PLAT_MB_OK);

  // A box that cannot be shown leaves the text nowhere: a failure the caller reports.
  EXPECT_FALSE(ShowWithoutOutput("text\n", 0, &shown));
  EXPECT_EQ(shown, 0);
  EXPECT_EQ(g_box.count, 1);
}
