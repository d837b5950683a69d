// The updater as a stager meets it while it runs: it holds the updater's instance event and shows
// a top-level window of the updater's class with a child (an edit box) in it, and another
// window, of a class of its own, in front of it. It prints "window W child C other O" (the
// windows' handles, in decimal) and "ready", then stays until it is killed, printing
// "foreground F focus G" each time the foreground window or the focus of its windows changes,
// so that a test sees where a stager put them. Without a display no window can be made: it
// prints "no window" and "ready", and its event alone stands for the updater.
#include <stdint.h>
#include <stdio.h>

#include "platform/win32/PlatWindows.h"

namespace {

const char kEvent[] = "QXUpdate Check For Other Instances";
const char kClass[] = "QXUpdateWndClass";
const char kOtherClass[] = "KilnOtherProgramClass";

HWND g_foreground = nullptr;
HWND g_focus = nullptr;

unsigned long Number(HWND window) {
  return (unsigned long)(uintptr_t)window;
}

void CALLBACK Report(HWND, UINT, UINT_PTR, DWORD) {
  HWND foreground = GetForegroundWindow();
  HWND focus = GetFocus();
  if (foreground == g_foreground && focus == g_focus) return;
  g_foreground = foreground;
  g_focus = focus;
  printf("foreground %lu focus %lu\n", Number(foreground), Number(focus));
  fflush(stdout);
}

bool Register(const char *name) {
  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = DefWindowProcA;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = name;
  return RegisterClassA(&windowClass) != 0;
}

HWND TopLevel(const char *className, const char *title, int x) {
  return CreateWindowExA(0, className, title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, x, 100, 320, 200,
                         nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
}

}  // namespace

int main() {
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, kEvent);
  if (!event || GetLastError() == ERROR_ALREADY_EXISTS) {
    printf("the updater's event is taken\n");
    return 2;
  }
  HWND window = nullptr, child = nullptr, other = nullptr;
  if (Register(kClass) && Register(kOtherClass)) window = TopLevel(kClass, "QXUpdate", 50);
  if (window) {
    child = CreateWindowExA(0, "EDIT", "", WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP, 10, 10,
                            200, 24, window, nullptr, GetModuleHandleA(nullptr), nullptr);
    other = TopLevel(kOtherClass, "Another program", 450);
  }
  if (!child || !other) {
    printf("no window\nready\n");
    fflush(stdout);
    Sleep(INFINITE);
  }
  // The other window in front, with the focus: the updater's window is behind it.
  SetForegroundWindow(other);
  SetFocus(other);
  printf("window %lu child %lu other %lu\nready\n", Number(window), Number(child),
         Number(other));
  fflush(stdout);
  SetTimer(nullptr, 0, 50, Report);
  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  CloseHandle(event);
  return 0;
}
