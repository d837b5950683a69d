// The error dialog in a headless dialog: the template's own resource 113 with the stager's
// procedure, driven by keys and clicks, read back control by control.
#include "stager/ErrorDialog.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/PlatResource.h"

namespace {

// The dialog under test, destroyed with the test.
class ErrorDialogTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (dialog_) PlatDialogDestroy(dialog_);
  }

  void Open(const char *text, const PLATDIALOGMETRICS *metrics = nullptr) {
    dialog_ = PlatDialogCreateHeadless(PlatModuleSelf(), PlatResourceId(ERROR_DIALOG_TEMPLATE),
                                       ErrorDialogProc, reinterpret_cast<intptr_t>(text),
                                       metrics);
    ASSERT_NE(dialog_, nullptr) << "last error " << PlatGetLastError();
  }

  PLATWINDOW Item(int id) { return PlatDialogGetItem(dialog_, id); }

  int32_t Height() {
    PLATRECT rect;
    EXPECT_TRUE(PlatWindowGetRect(dialog_, &rect));
    return rect.bottom - rect.top;
  }

  // The window's height down to the top edge of the "Summary" box.
  int32_t SummaryTop() {
    PLATRECT window, summary;
    EXPECT_TRUE(PlatWindowGetRect(dialog_, &window));
    EXPECT_TRUE(PlatWindowGetRect(Item(ERROR_DIALOG_SUMMARY), &summary));
    return summary.top - window.top;
  }

  // Exactly one details button is shown and enabled, and it is the one for the state.
  void ExpectDetailsButton(int id) {
    int other = id == ERROR_DIALOG_SHOW_DETAILS ? ERROR_DIALOG_HIDE_DETAILS
                                                : ERROR_DIALOG_SHOW_DETAILS;
    EXPECT_TRUE(PlatWindowIsVisible(Item(id)));
    EXPECT_TRUE(PlatWindowIsEnabled(Item(id)));
    EXPECT_FALSE(PlatWindowIsVisible(Item(other)));
    EXPECT_FALSE(PlatWindowIsEnabled(Item(other)));
  }

  std::string Text(int id) {
    char text[256];
    PlatWindowGetText(Item(id), text, sizeof text);
    return text;
  }

  PLATWINDOW dialog_ = nullptr;
};

// The heights follow from the template (239 and 94 dialog units high) and the font: with the
// 6 x 13 default, 239 * 13 / 8 = 388.4 and 94 * 13 / 8 = 152.75; with 8 x 16, 478 and 188.
struct HEIGHTCASE {
  PLATDIALOGMETRICS metrics;
  int32_t expanded;
  int32_t collapsed;
};

TEST_F(ErrorDialogTest, OpensCollapsedAtTheSummaryBoxAndTogglesBetweenTwoFixedHeights) {
  const HEIGHTCASE cases[] = {
      {{6, 13, 1024, 768}, 388, 153},
      {{8, 16, 1280, 1024}, 478, 188},
  };
  for (const HEIGHTCASE &c : cases) {
    SCOPED_TRACE(c.metrics.charWidth);
    Open("one line\r\n", &c.metrics);
    EXPECT_EQ(Height(), c.collapsed);
    EXPECT_EQ(Height(), SummaryTop());
    ExpectDetailsButton(ERROR_DIALOG_SHOW_DETAILS);
    EXPECT_EQ(PlatDialogGetFocus(dialog_), Item(PLAT_IDCANCEL));

    for (int round = 0; round < 3; ++round) {
      ASSERT_TRUE(PlatDialogClick(Item(ERROR_DIALOG_SHOW_DETAILS)));
      EXPECT_EQ(Height(), c.expanded);
      ExpectDetailsButton(ERROR_DIALOG_HIDE_DETAILS);
      EXPECT_EQ(PlatDialogGetFocus(dialog_), Item(ERROR_DIALOG_LOG));

      ASSERT_TRUE(PlatDialogClick(Item(ERROR_DIALOG_HIDE_DETAILS)));
      EXPECT_EQ(Height(), c.collapsed);
      ExpectDetailsButton(ERROR_DIALOG_SHOW_DETAILS);
      EXPECT_EQ(PlatDialogGetFocus(dialog_), Item(PLAT_IDCANCEL));
    }
    EXPECT_FALSE(PlatDialogIsEnded(dialog_, nullptr));
    PlatDialogDestroy(dialog_);
    dialog_ = nullptr;
  }
}

TEST_F(ErrorDialogTest, MovingKeepsTheWindowsLeftTopAndWidth) {
  Open("text");
  PLATRECT before, after;
  ASSERT_TRUE(PlatWindowGetRect(dialog_, &before));
  ASSERT_TRUE(PlatDialogClick(Item(ERROR_DIALOG_SHOW_DETAILS)));
  ASSERT_TRUE(PlatWindowGetRect(dialog_, &after));
  EXPECT_EQ(after.left, before.left);
  EXPECT_EQ(after.top, before.top);
  EXPECT_EQ(after.right, before.right);
}

// How a way of closing is taken: the keys go to the dialog with the focus where the case puts it.
struct CLOSECASE {
  const char *what;
  bool expandFirst;     // the focus is then in the log
  bool tabToDetails;    // the focus is then on the details button
  uint32_t key;         // 0: a click on OK
  bool ends;
};

TEST_F(ErrorDialogTest, EscOkAndEnterCloseItButEnterOnADetailsButtonPressesThatButton) {
  const CLOSECASE cases[] = {
      {"Esc, collapsed", false, false, PLAT_VK_ESCAPE, true},
      {"Esc, expanded", true, false, PLAT_VK_ESCAPE, true},
      {"a click on OK", false, false, 0, true},
      {"Enter with the focus on OK", false, false, PLAT_VK_RETURN, true},
      {"Enter with the focus in the log", true, false, PLAT_VK_RETURN, true},
      {"Enter on Show Details", false, true, PLAT_VK_RETURN, false},
      {"Space on Show Details", false, true, PLAT_VK_SPACE, false},
  };
  for (const CLOSECASE &c : cases) {
    SCOPED_TRACE(c.what);
    Open("line\r\n");
    if (c.expandFirst) {
      ASSERT_TRUE(PlatDialogClick(Item(ERROR_DIALOG_SHOW_DETAILS)));
    }
    if (c.tabToDetails) {
      // The collapsed log still counts as shown (it only lies below the window's edge), so Tab
      // from OK passes through it on the way to the details button.
      ASSERT_TRUE(PlatDialogSendKey(dialog_, PLAT_VK_TAB, 0));
      ASSERT_EQ(PlatDialogGetFocus(dialog_), Item(ERROR_DIALOG_LOG));
      ASSERT_TRUE(PlatDialogSendKey(dialog_, PLAT_VK_TAB, 0));
      ASSERT_EQ(PlatDialogGetFocus(dialog_), Item(ERROR_DIALOG_SHOW_DETAILS));
    }
    int32_t height = Height();
    if (c.key) {
      PlatDialogSendKey(dialog_, c.key, 0);
    } else {
      ASSERT_TRUE(PlatDialogClick(Item(PLAT_IDCANCEL)));
    }
    intptr_t result = -1;
    EXPECT_EQ(PlatDialogIsEnded(dialog_, &result) != 0, c.ends);
    if (c.ends) {
      EXPECT_EQ(result, 0);
    } else {
      EXPECT_GT(Height(), height) << "the details button expands the dialog instead";
      ExpectDetailsButton(ERROR_DIALOG_HIDE_DETAILS);
    }
    PlatDialogDestroy(dialog_);
    dialog_ = nullptr;
  }
}

TEST_F(ErrorDialogTest, OtherCommandsAndMessagesAreNotHandled) {
  Open("text");
  EXPECT_EQ(PlatDialogSendCommand(dialog_, 1001), 0);
  EXPECT_EQ(PlatDialogSendCommand(dialog_, 4711), 0);
  EXPECT_EQ(ErrorDialogProc(dialog_, 0x000F, 0, 0), 0);
  EXPECT_FALSE(PlatDialogIsEnded(dialog_, nullptr));
  EXPECT_NE(PlatDialogSendCommand(dialog_, PLAT_IDOK), 0);
  EXPECT_TRUE(PlatDialogIsEnded(dialog_, nullptr));
}

TEST_F(ErrorDialogTest, WithoutTextTheDetailsShowAnEmptyBox) {
  Open(nullptr);
  ASSERT_TRUE(PlatDialogClick(Item(ERROR_DIALOG_SHOW_DETAILS)));
  EXPECT_TRUE(PlatWindowIsVisible(Item(ERROR_DIALOG_LOG)));
  EXPECT_EQ(Text(ERROR_DIALOG_LOG), "");
  EXPECT_EQ(PlatEditGetLineCount(Item(ERROR_DIALOG_LOG)), 1u);
}

TEST_F(ErrorDialogTest, TheDialogCarriesIconOneAndItsTexts) {
  Open("text");
  EXPECT_EQ(PlatWindowGetIcon(dialog_), PlatIconLoad(PlatModuleSelf(), PlatResourceId(1)));
  EXPECT_NE(PlatWindowGetIcon(dialog_), nullptr);
  char caption[64];
  PlatWindowGetText(dialog_, caption, sizeof caption);
  EXPECT_STREQ(caption, "Quenlin Stager v2.23");
  EXPECT_EQ(Text(PLAT_IDCANCEL), "&OK");
  EXPECT_EQ(Text(ERROR_DIALOG_SHOW_DETAILS), "&Show Details >>");
  EXPECT_EQ(Text(ERROR_DIALOG_HIDE_DETAILS), "&Hide Details <<");
  EXPECT_EQ(Text(ERROR_DIALOG_SUMMARY), "Summary");
}

TEST_F(ErrorDialogTest, ALongLogScrollsInsideTheReadOnlyBox) {
  std::string log;
  for (int i = 1; i <= 5000; ++i) log += "line " + std::to_string(i) + "\r\n";
  Open(log.c_str());
  ASSERT_TRUE(PlatDialogClick(Item(ERROR_DIALOG_SHOW_DETAILS)));
  int32_t height = Height();
  PLATWINDOW box = Item(ERROR_DIALOG_LOG);
  PLATRECT before, after;
  ASSERT_TRUE(PlatWindowGetRect(box, &before));

  // 5,000 lines and the empty one after the last line end.
  uint32_t lines = PlatEditGetLineCount(box);
  uint32_t shown = PlatEditGetVisibleLines(box);
  EXPECT_EQ(lines, 5001u);
  EXPECT_GT(shown, 0u);
  EXPECT_LT(shown, lines);
  EXPECT_EQ(PlatEditGetFirstVisibleLine(box), 0u);

  EXPECT_TRUE(PlatDialogSendKey(dialog_, PLAT_VK_NEXT, 0));
  EXPECT_EQ(PlatEditGetFirstVisibleLine(box), shown);
  EXPECT_TRUE(PlatDialogSendKey(dialog_, PLAT_VK_END, PLAT_KEY_CONTROL));
  EXPECT_EQ(PlatEditGetFirstVisibleLine(box), lines - shown);
  EXPECT_TRUE(PlatDialogSendKey(dialog_, PLAT_VK_HOME, PLAT_KEY_CONTROL));
  EXPECT_EQ(PlatEditGetFirstVisibleLine(box), 0u);

  // Typing changes nothing, and the box and the window keep their sizes.
  PlatDialogSendKey(dialog_, 'x', 0);
  std::string text(log.size() + 16, '\0');
  uint32_t length = PlatWindowGetText(box, &text[0], (uint32_t)text.size());
  text.resize(length);
  EXPECT_EQ(text, log);
  ASSERT_TRUE(PlatWindowGetRect(box, &after));
  EXPECT_EQ(after.bottom - after.top, before.bottom - before.top);
  EXPECT_EQ(Height(), height);
}

}  // namespace
