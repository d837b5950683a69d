// The message box of the fatal report, behind one replaceable function.
//
// The default box shows a window (each backend's PlatMessageBoxWindow.cpp, on Linux
// posix/fltk/'s) when the process has a display (PlatDisplayAvailable). Without one, or when the
// window cannot be made, it writes the caption and the text to standard error and counts as a
// box that failed to appear (answer 0).
// Tests install boxes that give each answer through PlatSetMessageBox.
#pragma once
#include <stdint.h>

// Styles, with the values of the system the report was designed for. The low four bits choose
// the buttons, the next four the icon.
constexpr uint32_t PLAT_MB_OK = 0x00000000;
constexpr uint32_t PLAT_MB_OKCANCEL = 0x00000001;
constexpr uint32_t PLAT_MB_YESNOCANCEL = 0x00000003;
constexpr uint32_t PLAT_MB_YESNO = 0x00000004;
constexpr uint32_t PLAT_MB_TYPEMASK = 0x0000000F;
constexpr uint32_t PLAT_MB_ICONERROR = 0x00000010;
constexpr uint32_t PLAT_MB_ICONMASK = 0x000000F0;
constexpr uint32_t PLAT_MB_TASKMODAL = 0x00002000;
constexpr uint32_t PLAT_MB_SETFOREGROUND = 0x00010000;
constexpr uint32_t PLAT_MB_TOPMOST = 0x00040000;

// Answers; 0 means that the box could not be shown.
constexpr int PLAT_IDOK = 1;
constexpr int PLAT_IDCANCEL = 2;
constexpr int PLAT_IDYES = 6;
constexpr int PLAT_IDNO = 7;

typedef int (*PLATMESSAGEBOX)(const char *text, const char *caption, uint32_t style);

// Shows text with caption (either may be null: empty) in the installed box and returns the
// answer, or 0 when the box could not be shown (the default box then leaves 50
// ERROR_NOT_SUPPORTED, or the window's code, as the last error). Blocks until answered; the
// default box runs the toolkit on the calling thread and takes no lock.
int PlatMessageBox(const char *text, const char *caption, uint32_t style);

// Installs box (null restores the default) and returns the one installed before. Not
// synchronized: install boxes before other threads can show one.
PLATMESSAGEBOX PlatSetMessageBox(PLATMESSAGEBOX box);
