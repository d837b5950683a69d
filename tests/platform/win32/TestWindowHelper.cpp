// A program for the window search tests on Windows: it puts windows on the test's screen and
// keeps them there until it is ended or its window is closed. It prints one line per window
// it made ("KIND HANDLE", the handle in decimal) and then "ready", once they all exist.
//   test_window_helper window CLASS TITLE [--children N] [--popups KINDS] [--raise-first-popup]
//     registers the window class CLASS and makes a top-level window 200 x 150 at 0,0 titled
//     TITLE; N child windows (each made after, and so below, the one before); for each letter of
//     KINDS a popup owned by the window, "m" shown (and so made active) or "u" left hidden;
//     --raise-first-popup then makes the first popup the active one again. Prints "window H",
//     "child H" and "popup H" lines. The arguments are those of the Linux helper
//     (tests/platform/TestWindowHelper.cpp) where it has them.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "platform/win32/PlatWindows.h"

namespace {

constexpr char kPartClass[] = "KilnHelperPart";

HWND g_window = nullptr;

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DESTROY && window == g_window) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

bool Register(const char *name) {
  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = WindowProcedure;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  windowClass.lpszClassName = name;
  return RegisterClassA(&windowClass) != 0;
}

void Report(const char *kind, HWND window) {
  printf("%s %lu\n", kind, (unsigned long)reinterpret_cast<uintptr_t>(window));
}

int Usage(void) {
  fprintf(stderr, "usage: test_window_helper window CLASS TITLE [--children N]\n"
                  "                          [--popups KINDS] [--raise-first-popup]\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 4 || strcmp(argv[1], "window") != 0) return Usage();
  const char *className = argv[2];
  const char *title = argv[3];
  int children = 0;
  const char *popups = "";
  bool activateFirst = false;
  for (int i = 4; i < argc; ++i) {
    if (strcmp(argv[i], "--children") == 0 && i + 1 < argc) children = atoi(argv[++i]);
    else if (strcmp(argv[i], "--popups") == 0 && i + 1 < argc) popups = argv[++i];
    else if (strcmp(argv[i], "--raise-first-popup") == 0) activateFirst = true;
    else return Usage();
  }
  if (!Register(className) || !Register(kPartClass)) {
    fprintf(stderr, "test_window_helper: cannot register the classes (%lu)\n", GetLastError());
    return 1;
  }
  HINSTANCE instance = GetModuleHandleA(nullptr);
  g_window = CreateWindowExA(0, className, title, WS_OVERLAPPEDWINDOW, 0, 0, 200, 150, nullptr,
                             nullptr, instance, nullptr);
  if (!g_window) {
    fprintf(stderr, "test_window_helper: no window (%lu)\n", GetLastError());
    return 1;
  }
  Report("window", g_window);
  for (int i = 0; i < children; ++i) {
    HWND child = CreateWindowExA(0, kPartClass, "child", WS_CHILD | WS_VISIBLE, 0, 0, 100, 50,
                                 g_window, nullptr, instance, nullptr);
    Report("child", child);
  }
  ShowWindow(g_window, SW_SHOWNORMAL);
  UpdateWindow(g_window);

  std::vector<HWND> made;
  for (const char *kind = popups; *kind; ++kind) {
    HWND popup = CreateWindowExA(0, kPartClass, "popup", WS_POPUP | WS_CAPTION, 20, 20, 120, 80,
                                 g_window, nullptr, instance, nullptr);
    if (*kind == 'm') ShowWindow(popup, SW_SHOW);
    made.push_back(popup);
    Report("popup", popup);
  }
  if (activateFirst && !made.empty()) SetActiveWindow(made[0]);

  printf("ready\n");
  fflush(stdout);
  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return 0;
}
