// The message box of the fatal report, behind one replaceable function.
//
// The default box writes the caption and the text to standard error and counts as a box that
// failed to appear (answer 0). A windowed build installs a real box; tests install boxes that
// give each answer.
#pragma once
#include <stdint.h>

// Styles, with the values of the system the report was designed for.
constexpr uint32_t PLAT_MB_OKCANCEL = 0x00000001;
constexpr uint32_t PLAT_MB_YESNOCANCEL = 0x00000003;
constexpr uint32_t PLAT_MB_ICONERROR = 0x00000010;
constexpr uint32_t PLAT_MB_TASKMODAL = 0x00002000;
constexpr uint32_t PLAT_MB_SETFOREGROUND = 0x00010000;
constexpr uint32_t PLAT_MB_TOPMOST = 0x00040000;

// Answers; 0 means that the box could not be shown.
constexpr int PLAT_IDOK = 1;
constexpr int PLAT_IDCANCEL = 2;
constexpr int PLAT_IDYES = 6;
constexpr int PLAT_IDNO = 7;

typedef int (*PLATMESSAGEBOX)(const char *text, const char *caption, uint32_t style);

// Shows text with caption in the installed box and returns the answer.
int PlatMessageBox(const char *text, const char *caption, uint32_t style);

// Installs box (null restores the default) and returns the one installed before.
PLATMESSAGEBOX PlatSetMessageBox(PLATMESSAGEBOX box);
