// The Windows dialog manager's shared parts: the dialogs that PlatDialogBoxParam runs as the
// system's own windows (PlatDialogBox.cpp), the operations on them (PlatDialogSystem.cpp), the
// module's templates in the system's form (PlatDialogTemplateSystem.cpp and
// PlatDialogTemplateLoad.cpp) and the system's icons (PlatIconLoad.cpp). A real dialog's
// PLATWINDOW is its HWND, and a control's the control's HWND; they are never records of the
// model. Not for use outside platform/win32/.
//
// It brings in <windows.h>: include it LAST, in place of PlatWindows.h.
#pragma once
#include <stdint.h>

#include "platform/PlatDialogInternal.h"

#include "platform/win32/PlatModuleInternal.h"

// A system window as a procedure gets it, and back.
inline PLATWINDOW PlatWindowFromSystem(HWND window) {
  return reinterpret_cast<PLATWINDOW>(window);
}
inline HWND PlatSystemWindow(PLATWINDOW window) {
  return reinterpret_cast<HWND>(window);
}

// Whether window is a dialog that PlatDialogBoxParam runs now, from the WM_INITDIALOG it handed
// on until DialogBoxParamA returns. Defined in PlatDialogBox.cpp.
bool PlatDialogBoxIsRunning(HWND window);

// Converts a template in the system's layout (what DialogBoxParamW reads, bytes untrusted) into
// the manager's layout (docs/dialog-template.md), for PlatDialogTemplateParse. On success
// *converted is a malloc'd copy of *convertedSize bytes that the caller frees; its texts are in
// UTF-8. 0 with ERROR_INVALID_DATA for a damaged template or one the
// manager cannot show, ERROR_NOT_ENOUGH_MEMORY, 87 for null arguments.
int PlatDialogTemplateFromSystem(const void *bytes, uint32_t size, unsigned char **converted,
                                 uint32_t *convertedSize);

// Finds dialog resource name of module as DialogBoxParamA finds it (FindResourceA, never a table
// set for a test) and parses it into *dialog, whose texts stay valid for the process's life.
// 0 with 87 for a null dialog or a name that is no id or name, 6 for a module that is not one,
// the system's lookup codes (1812, 1813, 1814), or those of PlatDialogTemplateFromSystem and
// PlatDialogTemplateParse. Defined in PlatDialogTemplateLoad.cpp.
int PlatDialogTemplateLoadSystem(PLATMODULE module, const char *name, PLATDIALOGTEMPLATE *dialog);

// The icon that PlatIconLoad made for the system's icon handle, or null. Defined in
// PlatIconLoad.cpp.
PLATICON PlatIconFromSystem(HICON icon);
