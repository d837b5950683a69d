// What the Linux build carries as dialog 113 and icon 1: the dialog manager's own template and
// icon image (docs/dialog-template.md), read through the resource table. The Windows build
// carries the system's forms instead (win32/PlatDialogResourceWin32Test.cpp).
#include <gtest/gtest.h>

#include "platform/PlatDialog.h"
#include "platform/PlatError.h"
#include "platform/PlatResource.h"
#include "tests/platform/ErrorDialogDesign.h"

namespace {

TEST(PlatDialogResource113, CarriesTheErrorDialogAsDesigned) {
  PlatResourceSetTable(nullptr);
  static PLATDIALOGTEMPLATE dialog;
  ASSERT_TRUE(PlatDialogTemplateLoad(PlatModuleSelf(), PlatResourceId(113), &dialog))
      << PlatGetLastError();
  ExpectTheErrorDialogDesign(dialog);
}

TEST(PlatDialogResource113, IconOneHoldsTwoSquarePictures) {
  PlatResourceSetTable(nullptr);
  PLATICON icon = PlatIconLoad(PlatModuleSelf(), PlatResourceId(1));
  ASSERT_NE(icon, nullptr) << PlatGetLastError();
  PLATICONIMAGE large, small;
  ASSERT_TRUE(PlatIconGetImage(icon, 0, &large));
  ASSERT_TRUE(PlatIconGetImage(icon, 1, &small));
  EXPECT_EQ(large.width, 32u);
  EXPECT_EQ(large.height, 32u);
  EXPECT_EQ(small.width, 16u);
  EXPECT_EQ(small.height, 16u);
  // Transparent corners around an opaque middle.
  EXPECT_EQ(large.rgba[3], 0);
  // Pixels are four bytes with alpha last, row by row. Column 16 of row 16 is pixel 16 * 32 + 16 =
  // 528, so its alpha is byte 2115.
  EXPECT_EQ(large.rgba[(16 * 32 + 16) * 4 + 3], 0xFF);
  PLATICONIMAGE none;
  EXPECT_FALSE(PlatIconGetImage(icon, 2, &none));
}

}  // namespace
