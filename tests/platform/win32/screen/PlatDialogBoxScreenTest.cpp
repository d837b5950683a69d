// The Windows dialog manager's real dialogs: PlatDialogBoxParam runs the program's own dialog
// 113 as the system's window, with procedures of the tests' own that drive it through the
// operations of PlatDialog.h and check each against the system's view of the same window. A
// procedure acts while the dialog initialises (before it is shown) and once it is on the screen
// (a timer that the dialog's message loop delivers when it first waits), then ends the dialog.
//
// The program needs a screen: tests/win32/OnAScreen.sh runs it on a virtual one, in a Wine
// prefix of its own (CTest: Win32.DialogBoxOnAScreen).
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/PlatDialog.h"
#include "platform/PlatError.h"
#include "platform/PlatResource.h"
#include "tests/support/DialogTemplateBytes.h"
#include "tests/platform/ErrorDialogDesign.h"

#include "platform/win32/PlatWindows.h"

namespace {

constexpr intptr_t kParam = 0x5150;
constexpr UINT_PTR kShownTimer = 1;

// What a test does with its dialog, and what the procedure saw.
struct SCENE {
  intptr_t initAnswer = 1;
  std::function<void(PLATWINDOW)> initialising;  // inside PLAT_WM_INITDIALOG
  std::function<void(PLATWINDOW)> shown;         // once on the screen; then the dialog ends
  std::function<intptr_t(PLATWINDOW, int)> command;  // a PLAT_WM_COMMAND's answer
  intptr_t result = 42;                          // the result the dialog ends with after shown
  PLATWINDOW dialog = nullptr;
  intptr_t param = 0;
  std::vector<int> commands;
  bool ended = false;
};

SCENE *g_scene = nullptr;

HWND System(PLATWINDOW window) {
  return reinterpret_cast<HWND>(window);
}

void CALLBACK Shown(HWND window, UINT, UINT_PTR, DWORD) {
  // A timer that is due when the loop first looks may come before the dialog is shown.
  if (!IsWindowVisible(window)) return;
  KillTimer(window, kShownTimer);
  if (g_scene->shown) g_scene->shown(reinterpret_cast<PLATWINDOW>(window));
  if (!g_scene->ended) {
    g_scene->ended = true;
    EXPECT_TRUE(PlatDialogEnd(reinterpret_cast<PLATWINDOW>(window), g_scene->result));
  }
}

intptr_t SceneProc(PLATWINDOW dialog, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (message == PLAT_WM_INITDIALOG) {
    EXPECT_EQ(wParam, 0u);
    g_scene->dialog = dialog;
    g_scene->param = lParam;
    if (g_scene->initialising) g_scene->initialising(dialog);
    SetTimer(System(dialog), kShownTimer, 10, Shown);
    return g_scene->initAnswer;
  }
  EXPECT_EQ(message, PLAT_WM_COMMAND);
  EXPECT_EQ(PlatHighWord(wParam), PLAT_BN_CLICKED);
  EXPECT_EQ(lParam, 0);
  g_scene->commands.push_back(PlatLowWord(wParam));
  return g_scene->command ? g_scene->command(dialog, PlatLowWord(wParam)) : 0;
}

intptr_t QuietProc(PLATWINDOW, uint32_t, uintptr_t, intptr_t) {
  return 1;
}

intptr_t RunScene(SCENE *scene) {
  PlatResourceSetTable(nullptr);
  g_scene = scene;
  intptr_t result =
      PlatDialogBoxParam(PlatModuleSelf(), PlatResourceId(113), nullptr, SceneProc, kParam);
  g_scene = nullptr;
  return result;
}

PLATWINDOW Item(PLATWINDOW dialog, int id) {
  PLATWINDOW item = PlatDialogGetItem(dialog, id);
  EXPECT_NE(item, nullptr) << "no control " << id;
  return item;
}

std::string Text(PLATWINDOW window) {
  char text[512];
  PlatWindowGetText(window, text, sizeof text);
  return text;
}

// The top left corner of the dialog's client area on the screen.
POINT ClientOrigin(PLATWINDOW dialog) {
  POINT origin = {0, 0};
  MapWindowPoints(System(dialog), nullptr, &origin, 1);
  return origin;
}

TEST(PlatDialogBoxOnAScreen, RunsTheModulesTemplateWithTheParameterUntilEnded) {
  SCENE scene;
  bool visibleWhileInitialising = true;
  scene.initialising = [&](PLATWINDOW dialog) {
    EXPECT_EQ(Text(dialog), kErrorDialogCaption);
    EXPECT_EQ(PlatWindowGetId(dialog), 0);
    for (const ERRORDIALOGITEM &item : kErrorDialogItems) {
      if (item.id == PLAT_ID_NONE) continue;
      SCOPED_TRACE(item.id);
      PLATWINDOW control = Item(dialog, item.id);
      EXPECT_EQ(PlatWindowGetId(control), item.id);
      EXPECT_EQ(Text(control), item.text);
      EXPECT_EQ(GetParent(System(control)), System(dialog));
    }
    visibleWhileInitialising = PlatWindowIsVisible(dialog) || PlatWindowIsVisible(Item(dialog, 2));
    EXPECT_EQ(PlatDialogGetItem(dialog, 99), nullptr);
    EXPECT_EQ(PlatGetLastError(), ERROR_CONTROL_ID_NOT_FOUND);
    // A control where a dialog is needed.
    EXPECT_EQ(PlatDialogGetItem(Item(dialog, 2), 1001), nullptr);
    EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_WINDOW_HANDLE);

    // A headless dialog beside the real one keeps to the model.
    PLATWINDOW headless =
        PlatDialogCreateHeadless(PlatModuleSelf(), PlatResourceId(113), QuietProc, 0, nullptr);
    ASSERT_NE(headless, nullptr) << PlatGetLastError();
    EXPECT_TRUE(PlatWindowShow(Item(headless, 1003), 0));
    EXPECT_FALSE(PlatWindowIsVisible(Item(headless, 1003)));
    EXPECT_NE(GetWindowLongA(System(Item(dialog, 1003)), GWL_STYLE) & WS_VISIBLE, 0);
    PlatDialogDestroy(headless);
  };
  scene.shown = [&](PLATWINDOW dialog) {
    EXPECT_TRUE(PlatWindowIsVisible(dialog));
    EXPECT_TRUE(PlatWindowIsVisible(Item(dialog, 2)));
  };
  EXPECT_EQ(RunScene(&scene), 42);
  EXPECT_EQ(scene.param, kParam);
  EXPECT_FALSE(visibleWhileInitialising);

  // The dialog's handles are dead once the call returns.
  PlatSetLastError(0);
  EXPECT_FALSE(PlatWindowShow(scene.dialog, 1));
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_FALSE(PlatDialogEnd(scene.dialog, 1));
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_EQ(PlatDialogGetItem(scene.dialog, 2), nullptr);
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

// A nonzero answer to PLAT_WM_INITDIALOG leaves the focus to the system, which gives it to the
// first tab stop (OK); zero keeps the focus where the procedure put it.
TEST(PlatDialogBoxOnAScreen, TheFirstFocusIsTheSystemsOrTheProcedures) {
  for (intptr_t answer : {1, 0}) {
    SCOPED_TRACE(answer);
    SCENE scene;
    scene.initAnswer = answer;
    scene.initialising = [&](PLATWINDOW dialog) {
      if (answer == 0) {
        EXPECT_EQ(PlatWindowSetFocus(Item(dialog, 1001)), nullptr);
      }
    };
    PLATWINDOW focus = nullptr, expected = nullptr;
    scene.shown = [&](PLATWINDOW dialog) {
      focus = PlatDialogGetFocus(dialog);
      expected = Item(dialog, answer ? 2 : 1001);
    };
    EXPECT_EQ(RunScene(&scene), 42);
    EXPECT_EQ(focus, expected);
  }
}

TEST(PlatDialogBoxOnAScreen, TextsReachTheControlsAndComeBackCutToTheBuffer) {
  SCENE scene;
  scene.shown = [&](PLATWINDOW dialog) {
    PLATWINDOW log = Item(dialog, 1001);
    ASSERT_TRUE(PlatWindowSetText(log, "one\r\ntwo\r\nthree"));
    EXPECT_EQ(Text(log), "one\r\ntwo\r\nthree");
    EXPECT_EQ(SendMessageA(System(log), EM_GETLINECOUNT, 0, 0), 3);  // CR LF breaks the lines
    char small[4];
    EXPECT_EQ(PlatWindowGetText(log, small, sizeof small), 3u);
    EXPECT_STREQ(small, "one");
    EXPECT_EQ(PlatWindowGetText(log, nullptr, 8), 0u);
    EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(PlatWindowGetText(log, small, 0), 0u);
    EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_PARAMETER);
    ASSERT_TRUE(PlatWindowSetText(log, nullptr));
    EXPECT_EQ(PlatWindowGetText(log, small, sizeof small), 0u);
    EXPECT_STREQ(small, "");

    ASSERT_TRUE(PlatWindowSetText(dialog, "Another caption"));
    char caption[64];
    GetWindowTextA(System(dialog), caption, sizeof caption);
    EXPECT_STREQ(caption, "Another caption");
  };
  EXPECT_EQ(RunScene(&scene), 42);
}

// A control that is hidden or disabled with the focus leaves it to the dialog, which passes it on
// as the system's dialogs do: to a control that can take it.
TEST(PlatDialogBoxOnAScreen, ShowAndEnableReportTheStateBeforeAndTheFocusIsPassedOn) {
  SCENE scene;
  scene.shown = [&](PLATWINDOW dialog) {
    PLATWINDOW ok = Item(dialog, 2), show = Item(dialog, 1002), hide = Item(dialog, 1003);
    auto expectPassedOn = [&](PLATWINDOW from) {
      PLATWINDOW focus = PlatDialogGetFocus(dialog);
      EXPECT_NE(focus, nullptr);
      EXPECT_NE(focus, from);
      EXPECT_EQ(System(focus), GetFocus());
      EXPECT_TRUE(PlatWindowIsVisible(focus) && PlatWindowIsEnabled(focus));
    };
    EXPECT_EQ(PlatWindowSetFocus(show), ok);  // the system gave OK the first focus
    EXPECT_EQ(PlatDialogGetFocus(dialog), show);

    EXPECT_FALSE(PlatWindowEnable(show, 0));  // it was enabled
    EXPECT_FALSE(PlatWindowIsEnabled(show));
    expectPassedOn(show);
    EXPECT_TRUE(PlatWindowEnable(show, 0));  // it was disabled
    EXPECT_TRUE(PlatWindowEnable(show, 1));
    EXPECT_TRUE(PlatWindowIsEnabled(show));

    PLATWINDOW before = PlatDialogGetFocus(dialog);
    EXPECT_EQ(PlatWindowSetFocus(show), before);
    EXPECT_TRUE(PlatWindowShow(show, 0));  // it was visible
    EXPECT_FALSE(PlatWindowIsVisible(show));
    expectPassedOn(show);
    EXPECT_FALSE(PlatWindowShow(show, 0));
    EXPECT_FALSE(PlatWindowShow(show, 1));
    EXPECT_TRUE(PlatWindowIsVisible(show));

    // Only a visible, enabled push button or edit box takes the focus.
    const struct {
      const char *what;
      PLATWINDOW control;
    } refusing[] = {{"a group box", Item(dialog, 1004)}, {"a hidden button", hide},
                    {"a disabled button", show}};
    PlatWindowShow(hide, 0);
    PlatWindowEnable(show, 0);
    for (const auto &refused : refusing) {
      SCOPED_TRACE(refused.what);
      PlatSetLastError(0);
      EXPECT_EQ(PlatWindowSetFocus(refused.control), nullptr);
      EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_PARAMETER);
    }
    PlatWindowSetFocus(Item(dialog, 1001));
    EXPECT_EQ(GetFocus(), System(Item(dialog, 1001)));
    EXPECT_EQ(PlatDialogGetFocus(dialog), Item(dialog, 1001));
  };
  EXPECT_EQ(RunScene(&scene), 42);
}

// A dialog's rectangle is its whole window, a control's its place on the screen; a control
// moves within the client area, and the template's dialog units are the system's.
TEST(PlatDialogBoxOnAScreen, RectanglesAreTheWindowsOnTheScreenAndMovesKeepThem) {
  SCENE scene;
  scene.shown = [&](PLATWINDOW dialog) {
    PLATRECT frame;
    ASSERT_TRUE(PlatWindowGetRect(dialog, &frame));
    POINT origin = ClientOrigin(dialog);
    RECT client;
    GetClientRect(System(dialog), &client);
    EXPECT_GT(origin.y, frame.top);  // the caption lies inside the rectangle
    EXPECT_GT(frame.bottom - frame.top, client.bottom);

    // The box's x, y, width and height, each turned into pixels on its own as the system
    // places a control.
    PLATWINDOW summary = Item(dialog, 1004);
    RECT units = {7, 94, 339, 137};
    MapDialogRect(System(dialog), &units);
    PLATRECT place;
    ASSERT_TRUE(PlatWindowGetRect(summary, &place));
    EXPECT_EQ(place.left - origin.x, units.left);
    EXPECT_EQ(place.top - origin.y, units.top);
    EXPECT_EQ(place.right - place.left, units.right);
    EXPECT_EQ(place.bottom - place.top, units.bottom);

    // The error dialog's collapse: the window down to the top of the "Summary" box.
    const int32_t collapsed = place.top - frame.top;
    ASSERT_TRUE(PlatWindowMove(dialog, frame.left + 10, frame.top + 5, frame.right - frame.left,
                               collapsed, 1));
    PLATRECT moved;
    ASSERT_TRUE(PlatWindowGetRect(dialog, &moved));
    EXPECT_EQ(moved.left, frame.left + 10);
    EXPECT_EQ(moved.top, frame.top + 5);
    EXPECT_EQ(moved.right - moved.left, frame.right - frame.left);
    EXPECT_EQ(moved.bottom - moved.top, collapsed);
    GetClientRect(System(dialog), &client);
    EXPECT_LE(client.bottom, units.top);  // the box is below the client area now

    ASSERT_TRUE(PlatWindowMove(summary, 3, 4, 100, 20, 0));
    origin = ClientOrigin(dialog);
    ASSERT_TRUE(PlatWindowGetRect(summary, &place));
    EXPECT_EQ(place.left - origin.x, 3);
    EXPECT_EQ(place.top - origin.y, 4);
    EXPECT_EQ(place.right - place.left, 100);
    EXPECT_EQ(place.bottom - place.top, 20);

    PlatSetLastError(0);
    EXPECT_FALSE(PlatWindowMove(summary, 0, 0, -1, 5, 1));
    EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(PlatWindowGetRect(summary, nullptr));
    EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_PARAMETER);
  };
  EXPECT_EQ(RunScene(&scene), 42);
}

TEST(PlatDialogBoxOnAScreen, TheModulesIconGoesOnTheDialogsClass) {
  SCENE scene;
  scene.initialising = [&](PLATWINDOW dialog) {
    PLATICON icon = PlatIconLoad(PlatModuleSelf(), PlatResourceId(1));
    ASSERT_NE(icon, nullptr) << PlatGetLastError();
    ASSERT_TRUE(PlatWindowSetIcon(dialog, icon));
    HICON system = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(1));
    EXPECT_EQ(GetClassLongPtrA(System(dialog), GCLP_HICON), reinterpret_cast<LONG_PTR>(system));
    EXPECT_EQ(PlatWindowGetIcon(dialog), icon);
    // A control is no dialog.
    EXPECT_FALSE(PlatWindowSetIcon(Item(dialog, 2), icon));
    EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_WINDOW_HANDLE);

    // An icon from a table set for a test has no picture the system could show.
    {
      TestResources resources;
      resources.Add(PLAT_RT_ICON, 1, TestIconBytes({8}));
      resources.Install();
      PLATICON fromTable = PlatIconLoad(nullptr, PlatResourceId(1));
      ASSERT_NE(fromTable, nullptr);
      EXPECT_FALSE(PlatWindowSetIcon(dialog, fromTable));
      EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_PARAMETER);
      EXPECT_EQ(PlatWindowGetIcon(dialog), icon);
    }

    ASSERT_TRUE(PlatWindowSetIcon(dialog, nullptr));
    EXPECT_EQ(GetClassLongPtrA(System(dialog), GCLP_HICON), 0);
    EXPECT_EQ(PlatWindowGetIcon(dialog), nullptr);
    ASSERT_TRUE(PlatWindowSetIcon(dialog, icon));
  };
  EXPECT_EQ(RunScene(&scene), 42);
}

// A pressed button and the Esc key reach the procedure as PLAT_WM_COMMAND with the button's id;
// an edit box's notifications do not.
TEST(PlatDialogBoxOnAScreen, ButtonsAndKeysReachTheProcedureAsCommands) {
  SCENE scene;
  scene.command = [&](PLATWINDOW dialog, int id) -> intptr_t {
    if (id == PLAT_IDCANCEL) {
      EXPECT_TRUE(PlatDialogEnd(dialog, 7));
    }
    return 1;
  };
  scene.shown = [&](PLATWINDOW dialog) {
    SendMessageA(System(Item(dialog, 1002)), BM_CLICK, 0, 0);
    SendMessageA(System(dialog), WM_COMMAND, MAKEWPARAM(1001, EN_SETFOCUS),
                 reinterpret_cast<LPARAM>(System(Item(dialog, 1001))));
    // Through the dialog's own message loop, as a key would come.
    PlatWindowSetFocus(Item(dialog, 2));
    PostMessageA(System(Item(dialog, 2)), WM_KEYDOWN, VK_ESCAPE, 0);
    scene.ended = true;  // the key ends it
  };
  EXPECT_EQ(RunScene(&scene), 7);
  EXPECT_EQ(scene.commands, (std::vector<int>{1002, PLAT_IDCANCEL}));
}

}  // namespace
