// The error dialog's procedure and the call that shows it. It uses only the dialog manager's
// operations (platform/PlatDialog.h), so that the same code runs on a screen and, for tests, in
// a headless dialog.
#include "stager/ErrorDialog.h"

#include <stdio.h>
#include <string.h>

#include "kiln/util/KStr.h"
#include "platform/PlatFile.h"
#include "platform/PlatResource.h"

namespace {

// Measured once, when the dialog is created, so that toggling never drifts: the whole window as
// the template makes it, and the window down to the top edge of the "Summary" group box.
int32_t g_expandedHeight;
int32_t g_collapsedHeight;

// Whether the run's log file is there to be named.
int g_logSaved = 1;

// Whether line (up to end) opens one of the log's failures or warnings: what "Show Details"
// would have the user look for. The registry's lines are failures too, in their own words.
bool IsReportedLine(const char *line, const char *end) {
  static const char *const kOpenings[] = {"ERROR:", "WARNING:", "Registry error "};
  for (const char *opening : kOpenings) {
    const uint32_t length = KStrLength(opening);
    if ((uint32_t)(end - line) >= length && memcmp(line, opening, length) == 0) return true;
  }
  return false;
}

// The log's errors and warnings, each with the lines of its entry up to the blank line that
// ends it (the reason, as the system words it), with LF line ends: without a screen there is
// no "Show Details", and a terminal user should not have to open the log to see what failed.
void WriteReportedEntries(const char *log) {
  bool inEntry = false;
  for (const char *line = log; line && *line;) {
    const char *end = line;
    while (*end && *end != '\r' && *end != '\n') ++end;
    if (end == line) inEntry = false;
    else if (!inEntry) inEntry = IsReportedLine(line, end);
    if (inEntry) fprintf(stderr, "%.*s\n", (int)(end - line), line);
    // One line end, CR LF as the log stores it or a lone LF or CR.
    line = end;
    if (*line == '\r') ++line;
    if (*line == '\n') ++line;
  }
}

// Without a screen there is no OK to press and no "Show Details": the dialog's second sentence,
// which says to press them, gives way to this one, which points at what follows it.
constexpr char kStoppedSentence[] = "The patch stopped; the lines below and the log say why.";

// The explanation, for a run without a screen: the first of the template's static texts in
// reading order (top to bottom, then left to right), so the first sentence says the same as the
// window would, then kStoppedSentence in place of the rest; then the log's errors and warnings
// (text, the log as the dialog gets it, may be null) and the log file's path.
void WriteExplanation(uint16_t templateId, const char *text) {
  static PLATDIALOGTEMPLATE dialog;  // static: too large for a comfortable stack frame
  if (PlatDialogTemplateLoad(PlatModuleSelf(), PlatResourceId(templateId), &dialog)) {
    const PLATDIALOGITEMTEMPLATE *texts[PLAT_DIALOG_MAX_ITEMS];
    uint32_t count = 0;
    for (uint32_t i = 0; i < dialog.itemCount; ++i) {
      const PLATDIALOGITEMTEMPLATE *item = &dialog.items[i];
      if (item->controlClass == PLAT_CLASS_STATIC && item->text[0]) texts[count++] = item;
    }
    for (uint32_t i = 1; i < count; ++i) {
      const PLATDIALOGITEMTEMPLATE *moving = texts[i];
      uint32_t j = i;
      for (; j > 0 && (texts[j - 1]->y > moving->y ||
                       (texts[j - 1]->y == moving->y && texts[j - 1]->x > moving->x));
           --j) {
        texts[j] = texts[j - 1];
      }
      texts[j] = moving;
    }
    if (count > 0) fprintf(stderr, "%s\n", texts[0]->text);
  }
  fprintf(stderr, "%s\n", kStoppedSentence);
  WriteReportedEntries(text);

  // The log is saved as stager.log beside the program; name it in the system's own path form.
  char path[PLAT_MAX_PATH];
  char native[PLAT_MAX_PATH * 4];
  if (g_logSaved && PlatPathExecutable(path, sizeof path)) {
    char *name = KStrFindLastChar(path, '\\');
    if (name) name[1] = '\0';
    KStrAppendBounded(path, "stager.log", sizeof path);
    if (PlatPathToNative(path, native, sizeof native)) {
      fprintf(stderr, "The log of this run: %s\n", native);
    }
  }
  fflush(stderr);
}

}  // namespace

void SetErrorDialogLogSaved(int saved) {
  g_logSaved = saved;
}

void ShowErrorDialog(uint16_t templateId, const char *text) {
  intptr_t result = PlatDialogBoxParam(PlatModuleSelf(), PlatResourceId(templateId), nullptr,
                                       ErrorDialogProc, reinterpret_cast<intptr_t>(text));
  if (result == -1) WriteExplanation(templateId, text);
}

intptr_t ErrorDialogProc(PLATWINDOW window, uint32_t message, uintptr_t wParam,
                         intptr_t lParam) {
  if (message == PLAT_WM_INITDIALOG) {
    InitErrorDialog(window, reinterpret_cast<const char *>(lParam));
    return 0;
  }
  if (message != PLAT_WM_COMMAND) return 0;
  switch (PlatLowWord(wParam)) {
    case PLAT_IDOK:
    case PLAT_IDCANCEL:
      PlatDialogEnd(window, 0);
      return 1;
    case ERROR_DIALOG_SHOW_DETAILS:
      ShowDetails(window, 1);
      return 1;
    case ERROR_DIALOG_HIDE_DETAILS:
      ShowDetails(window, 0);
      return 1;
    default:
      return 0;
  }
}

void InitErrorDialog(PLATWINDOW window, const char *text) {
  PLATWINDOW log = PlatDialogGetItem(window, ERROR_DIALOG_LOG);
  if (text && log) PlatWindowSetText(log, text);

  PLATRECT frame = {0, 0, 0, 0};
  PlatWindowGetRect(window, &frame);
  g_expandedHeight = frame.bottom - frame.top;
  // Without a "Summary" box there is nothing to hide: the dialog keeps its full height.
  g_collapsedHeight = g_expandedHeight;
  PLATRECT summary;
  PLATWINDOW box = PlatDialogGetItem(window, ERROR_DIALOG_SUMMARY);
  if (box && PlatWindowGetRect(box, &summary)) g_collapsedHeight = summary.top - frame.top;

  PLATICON icon = PlatIconLoad(PlatModuleSelf(), PlatResourceId(ERROR_DIALOG_ICON));
  if (icon) PlatWindowSetIcon(window, icon);

  ShowDetails(window, 0);
}

void ShowDetails(PLATWINDOW window, int show) {
  PLATWINDOW showButton = PlatDialogGetItem(window, ERROR_DIALOG_SHOW_DETAILS);
  PLATWINDOW hideButton = PlatDialogGetItem(window, ERROR_DIALOG_HIDE_DETAILS);
  if (!showButton || !hideButton) return;

  PLATRECT frame = {0, 0, 0, 0};
  PlatWindowGetRect(window, &frame);

  // The button that is going away is disabled before it is hidden, so that it can neither keep
  // the focus nor be pressed by a key on the way out.
  PLATWINDOW going = show ? showButton : hideButton;
  PLATWINDOW coming = show ? hideButton : showButton;
  PlatWindowEnable(going, 0);
  PlatWindowShow(going, 0);
  PlatWindowEnable(coming, 1);
  PlatWindowShow(coming, 1);
  int32_t height = show ? g_expandedHeight : g_collapsedHeight;

  PlatWindowMove(window, frame.left, frame.top, frame.right - frame.left, height, 1);

  PLATWINDOW focus = show ? PlatDialogGetItem(window, ERROR_DIALOG_LOG) : nullptr;
  if (!focus) focus = PlatDialogGetItem(window, PLAT_IDOK);
  if (!focus) focus = PlatDialogGetItem(window, PLAT_IDCANCEL);
  if (focus) PlatWindowSetFocus(focus);
}
