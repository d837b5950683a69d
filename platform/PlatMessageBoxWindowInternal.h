// The message box as a window of the system's screen, for the default box of PlatMessageBox.cpp
// when a display is available; each backend implements it (posix/fltk/PlatMessageBoxWindow.cpp,
// whose layout and keys are described there, and win32/PlatMessageBoxWindow.cpp). Not for use
// outside platform/.
#pragma once
#include <stdint.h>

// Shows text (null is empty) with caption (null is empty) as a modal window and returns the
// answer (PLAT_IDOK, PLAT_IDCANCEL, PLAT_IDYES, PLAT_IDNO). 0 when it cannot be shown: 50
// ERROR_NOT_SUPPORTED without a display, 87 ERROR_INVALID_PARAMETER for a button set other than
// OK, OK/Cancel, Yes/No/Cancel or Yes/No, 8 ERROR_NOT_ENOUGH_MEMORY. Runs the toolkit's event
// loop on the calling thread, which must be the one that runs the toolkit; takes no lock.
int PlatMessageBoxWindow(const char *text, const char *caption, uint32_t style);
