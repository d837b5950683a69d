// The Windows dialog manager without a screen: a headless dialog made from the program's own
// dialog 113, the system's template, as the tests and the explanation without a screen read it;
// and the real dialog's refusals that come before any window is made. The real dialog on a
// screen is tested in screen/ (on a virtual screen of its own).
#include <gtest/gtest.h>

#include "platform/PlatDialog.h"
#include "platform/PlatError.h"
#include "platform/PlatResource.h"
#include "tests/platform/ErrorDialogDesign.h"

namespace {

int g_initialised = 0;

intptr_t CountingProc(PLATWINDOW, uint32_t message, uintptr_t, intptr_t) {
  if (message == PLAT_WM_INITDIALOG) ++g_initialised;
  return 1;
}

TEST(PlatDialogBoxWin32, AHeadlessDialogOfTheModulesOwnTemplateHasItsControlsInPixels) {
  PlatResourceSetTable(nullptr);
  const PLATDIALOGMETRICS metrics = {6, 13, 1024, 768};
  PLATWINDOW dialog =
      PlatDialogCreateHeadless(PlatModuleSelf(), PlatResourceId(113), CountingProc, 0, &metrics);
  ASSERT_NE(dialog, nullptr) << PlatGetLastError();
  char text[256];
  PlatWindowGetText(dialog, text, sizeof text);
  EXPECT_STREQ(text, kErrorDialogCaption);
  PLATRECT window;
  ASSERT_TRUE(PlatWindowGetRect(dialog, &window));
  EXPECT_EQ(window.right - window.left, PlatDialogUnitsToPixelsX(kErrorDialogWidth, &metrics));
  EXPECT_EQ(window.bottom - window.top, PlatDialogUnitsToPixelsY(kErrorDialogHeight, &metrics));
  for (const ERRORDIALOGITEM &item : kErrorDialogItems) {
    if (item.id == PLAT_ID_NONE) continue;
    SCOPED_TRACE(item.id);
    PLATWINDOW control = PlatDialogGetItem(dialog, item.id);
    ASSERT_NE(control, nullptr);
    PlatWindowGetText(control, text, sizeof text);
    EXPECT_STREQ(text, item.text);
    PLATRECT place;
    ASSERT_TRUE(PlatWindowGetRect(control, &place));
    EXPECT_EQ(place.left - window.left, PlatDialogUnitsToPixelsX(item.x, &metrics));
    EXPECT_EQ(place.top - window.top, PlatDialogUnitsToPixelsY(item.y, &metrics));
    EXPECT_EQ(place.right - place.left, PlatDialogUnitsToPixelsX(item.cx, &metrics));
    EXPECT_EQ(place.bottom - place.top, PlatDialogUnitsToPixelsY(item.cy, &metrics));
  }
  PlatDialogDestroy(dialog);
}

// Refusals that come before a window exists, so that they hold with a display and without.
TEST(PlatDialogBoxWin32, RefusesBeforeAnyWindowIsMade) {
  PlatResourceSetTable(nullptr);
  g_initialised = 0;
  struct REFUSAL {
    const char *what;
    PLATMODULE module;
    const char *name;
    PLATWINDOW owner;
    PLATDLGPROC proc;
    uint32_t error;
  };
  int notAWindow = 0;
  const REFUSAL refusals[] = {
      {"no procedure", nullptr, PlatResourceId(113), nullptr, nullptr, ERROR_INVALID_PARAMETER},
      {"an owner", nullptr, PlatResourceId(113), reinterpret_cast<PLATWINDOW>(&notAWindow),
       CountingProc, ERROR_INVALID_PARAMETER},
      {"no such template", nullptr, PlatResourceId(999), nullptr, CountingProc,
       ERROR_RESOURCE_NAME_NOT_FOUND},
      {"no template name", nullptr, "", nullptr, CountingProc, ERROR_INVALID_PARAMETER},
      {"no module", &notAWindow, PlatResourceId(113), nullptr, CountingProc,
       ERROR_INVALID_HANDLE},
  };
  for (const REFUSAL &refusal : refusals) {
    SCOPED_TRACE(refusal.what);
    PlatSetLastError(0);
    EXPECT_EQ(PlatDialogBoxParam(refusal.module, refusal.name, refusal.owner, refusal.proc, 7),
              -1);
    EXPECT_EQ(PlatGetLastError(), refusal.error);
  }
  EXPECT_EQ(g_initialised, 0);
}

}  // namespace
