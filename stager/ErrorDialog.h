// The error dialog: the one window the stager shows, when a run has failed. It explains the
// failure in two sentences and, on request, grows to show the whole run log in a read-only box.
//
// The dialog comes from dialog resource 113 and icon resource 1 of the program. It opens
// collapsed at the top edge of its "Summary" group box; "&Show Details >>" expands it to the
// template's full height with the focus in the log, "&Hide Details <<" collapses it again with
// the focus on OK. OK (which carries the id IDCANCEL), Esc and Enter close it. Everything here
// runs on the main thread; the two heights are static, measured once when the dialog is created.
#pragma once
#include <stdint.h>

#include "platform/PlatDialog.h"

// The error dialog's template and the ids of its controls.
constexpr uint16_t ERROR_DIALOG_TEMPLATE = 113;
constexpr int ERROR_DIALOG_LOG = 1001;
constexpr int ERROR_DIALOG_SHOW_DETAILS = 1002;
constexpr int ERROR_DIALOG_HIDE_DETAILS = 1003;
constexpr int ERROR_DIALOG_SUMMARY = 1004;
constexpr uint16_t ERROR_DIALOG_ICON = 1;

// Runs dialog templateId of the program modally, with no owner, handing it text (the log with
// CR LF line ends, or null) as the creation parameter; returns when the dialog is closed. The
// caller keeps text and frees it afterwards. Without a screen (or when the dialog cannot be
// shown) it writes to standard error the dialog's first explanation text and, in place of the
// second one (which names the buttons), "The patch stopped; the lines below and the log say
// why.", then the entries of text that open with "ERROR:", "WARNING:" or "Registry error "
// (each up to its blank line, with LF line ends) and the log file's path, and returns at once,
// so a run without a display never waits.
// The path is left out when the log could not be saved (SetErrorDialogLogSaved).
void ShowErrorDialog(uint16_t templateId, const char *text);

// Tells the explanation without a screen whether the run's log was saved (nonzero, the
// default): only a saved log file is named there.
void SetErrorDialogLogSaved(int saved);

// The dialog procedure: PLAT_WM_INITDIALOG sets the dialog up (and returns 0, the focus being
// set); PLAT_WM_COMMAND with IDOK or IDCANCEL ends the dialog, with 1002 expands and with 1003
// collapses it (each returns nonzero); any other id and any other message return 0.
intptr_t ErrorDialogProc(PLATWINDOW window, uint32_t message, uintptr_t wParam, intptr_t lParam);

// Sets the log into the edit box (when text is given and the box exists), measures the two
// heights, sets icon 1 on the window and collapses the dialog.
void InitErrorDialog(PLATWINDOW window, const char *text);

// Expands (show nonzero) or collapses the dialog: swaps the two details buttons, moves the
// window to the expanded or collapsed height and moves the focus. Does nothing when either
// details button is missing.
void ShowDetails(PLATWINDOW window, int show);
