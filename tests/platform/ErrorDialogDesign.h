// The program's own error dialog (resource 113) as its source describes it, for the tests of
// what each build carries: the dialog manager's template on Linux, the system's template on
// Windows. Both hold the same window and the same controls in the same order.
#pragma once
#include <stdint.h>

#include <gtest/gtest.h>

#include "platform/PlatDialog.h"

// Holds the expected error dialog as constants and compares a loaded template with them. The
// window's own values stand alone, while its controls form a table with one ERRORDIALOGITEM for
// each. ExpectTheErrorDialogDesign checks the window first, then walks the template's items and
// the table by the same index, so a control's position in the table is part of what is compared.
// Mismatches are reported as failures of the test that calls it.
struct ERRORDIALOGITEM {
  uint16_t controlClass;
  uint16_t id;
  int16_t x, y, cx, cy;
  uint32_t style;
  const char *text;
};

// PLAT_DS_SETFONT belongs with the point size and font name below: in a dialog template this style
// says that a font is given.
constexpr uint32_t kErrorDialogStyle =
    PLAT_WS_POPUP | PLAT_WS_CAPTION | PLAT_DS_MODALFRAME | PLAT_DS_SETFONT | PLAT_DS_CENTER;
constexpr int16_t kErrorDialogWidth = 353;
constexpr int16_t kErrorDialogHeight = 239;
constexpr uint16_t kErrorDialogPointSize = 8;
constexpr const char kErrorDialogFont[] = "MS Sans Serif";
constexpr const char kErrorDialogCaption[] = "Quenlin Stager v2.23";

// Part of every row's style, because styles are compared whole and a loaded control must carry
// these bits too.
constexpr uint32_t kErrorDialogChild = PLAT_WS_CHILD | PLAT_WS_VISIBLE;
// Keep the template's order, since rows are matched by index and three of them share PLAT_ID_NONE.
// Buttons 1002 and 1003 have the same rectangle and are both visible here, so code that shows the
// dialog has to hide one.
constexpr ERRORDIALOGITEM kErrorDialogItems[] = {
    {PLAT_CLASS_BUTTON, 2, 192, 66, 66, 15,
     kErrorDialogChild | PLAT_BS_DEFPUSHBUTTON | PLAT_WS_GROUP | PLAT_WS_TABSTOP, "&OK"},
    {PLAT_CLASS_EDIT, 1001, 17, 104, 319, 118,
     kErrorDialogChild | PLAT_ES_MULTILINE | PLAT_ES_AUTOVSCROLL | PLAT_ES_READONLY |
         PLAT_WS_BORDER | PLAT_WS_VSCROLL | PLAT_WS_TABSTOP,
     ""},
    {PLAT_CLASS_STATIC, PLAT_ID_NONE, 17, 46, 319, 11,
     kErrorDialogChild | PLAT_SS_LEFT | PLAT_WS_GROUP,
     "Please press \"OK\" to exit or press \"Show Details\" to see more information about the "
     "error."},
    {PLAT_CLASS_BUTTON, PLAT_ID_NONE, 7, 7, 339, 80, kErrorDialogChild | PLAT_BS_GROUPBOX, ""},
    {PLAT_CLASS_BUTTON, 1004, 7, 94, 339, 137, kErrorDialogChild | PLAT_BS_GROUPBOX, "Summary"},
    {PLAT_CLASS_STATIC, PLAT_ID_NONE, 17, 20, 319, 24,
     kErrorDialogChild | PLAT_SS_LEFT | PLAT_WS_GROUP,
     "An error has occurred preparing the patch. This problem can commonly be corrected by "
     "reinstalling the game and trying the update again. If this error repeats then contact "
     "Quenlin Technical Support."},
    {PLAT_CLASS_BUTTON, 1002, 266, 66, 70, 15,
     kErrorDialogChild | PLAT_BS_PUSHBUTTON | PLAT_WS_TABSTOP, "&Show Details >>"},
    {PLAT_CLASS_BUTTON, 1003, 266, 66, 70, 15,
     kErrorDialogChild | PLAT_BS_PUSHBUTTON | PLAT_WS_TABSTOP, "&Hide Details <<"},
};
constexpr uint32_t kErrorDialogItemCount = sizeof kErrorDialogItems / sizeof kErrorDialogItems[0];

// Checks a loaded template against the design, field by field and control by control.
inline void ExpectTheErrorDialogDesign(const PLATDIALOGTEMPLATE &dialog) {
  EXPECT_EQ(dialog.style, kErrorDialogStyle);
  EXPECT_EQ(dialog.x, 0);
  EXPECT_EQ(dialog.y, 0);
  EXPECT_EQ(dialog.cx, kErrorDialogWidth);
  EXPECT_EQ(dialog.cy, kErrorDialogHeight);
  EXPECT_STREQ(dialog.caption, kErrorDialogCaption);
  EXPECT_STREQ(dialog.font, kErrorDialogFont);
  EXPECT_EQ(dialog.pointSize, kErrorDialogPointSize);

  // Ends the function on a mismatch, so the loop never indexes past the table when the template
  // holds more controls.
  ASSERT_EQ(dialog.itemCount, kErrorDialogItemCount);
  for (uint32_t i = 0; i < dialog.itemCount; ++i) {
    // Adds the control's index to each failure, which the line number alone would not tell.
    SCOPED_TRACE(i);
    const PLATDIALOGITEMTEMPLATE &item = dialog.items[i];
    const ERRORDIALOGITEM &expected = kErrorDialogItems[i];
    EXPECT_EQ(item.controlClass, expected.controlClass);
    EXPECT_EQ(item.id, expected.id);
    EXPECT_EQ(item.x, expected.x);
    EXPECT_EQ(item.y, expected.y);
    EXPECT_EQ(item.cx, expected.cx);
    EXPECT_EQ(item.cy, expected.cy);
    EXPECT_EQ(item.style, expected.style);
    // Compares the characters, not the pointers. A null text does not equal "", so a control
    // without text must load with an empty string.
    EXPECT_STREQ(item.text, expected.text);
  }
}
