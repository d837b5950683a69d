// The instance guard: named events mark a running stager or updater, and the other program's
// window is brought to the front when there is one.
#include "stager/InstanceGuard.h"

#include <stdio.h>

#include "kiln/err/KErr.h"
#include "platform/PlatError.h"
#include "platform/PlatFile.h"
#include "platform/PlatTime.h"
#include "platform/PlatWindowFind.h"

namespace {

// The stager never creates a window of its own class, so a second stager always waits through
// every try (about two seconds) before it ends; a running updater's window ends the wait early.
constexpr int kWindowTries = 8;
constexpr uint32_t kWindowTryPause = 250;

// The stager's own event, never closed: while this process lives it marks the stager as
// running. It is kept here, where the process can still reach it, rather than dropped.
PLATEVENT *g_stagerEvent = nullptr;

}  // namespace

int DetectOtherInstance(const char *windowClass, const char *eventName, PLATEVENT **outEvent) {
  if (outEvent) *outEvent = nullptr;
  if (!windowClass || !eventName) {
    KErrSetCode(ERROR_INVALID_PARAMETER);
    return 0;
  }
  PLATEVENT *event = PlatEventCreateNamed(eventName, false, false);
  if (outEvent) *outEvent = event;
  if (KErrGetCode() != ERROR_ALREADY_EXISTS) return 0;

  for (int attempt = 0; attempt < kWindowTries; ++attempt) {
    PlatSleep(kWindowTryPause);
    PLATHWND window = PlatWindowFindByClass(windowClass);
    if (!window) continue;
    PLATHWND popup = PlatWindowLastActivePopup(window);
    if (popup) window = popup;
    PLATHWND focus = PlatWindowTopChild(window);
    PlatWindowBringToFront(window, focus ? focus : window);
    break;
  }
  return 1;
}

int CheckOtherInstances(void) {
  // An event that could not be made (its directory is not ours alone) guards nothing; where
  // another user took the directory first, standard error says so, once: the updater's event
  // below meets the same directory.
  if (DetectOtherInstance("Stager Fake Window Class", "Stager Check For Other Instances",
                          &g_stagerEvent)) {
    return 1;
  }
  char squatted[PLAT_MAX_PATH * 4];
  if (!g_stagerEvent && PlatEventNamedOwnedByOther(squatted, sizeof squatted)) {
    fprintf(stderr, "another user owns %s; a second stager cannot be detected\n", squatted);
    fflush(stderr);
  }
  // The updater's event is held only for the moment of the check, so that an updater started at
  // the end of the run does not take itself for a second instance.
  PLATEVENT *event = nullptr;
  int found = DetectOtherInstance("QXUpdateWndClass", "QXUpdate Check For Other Instances", &event);
  if (event) PlatEventClose(event);
  return found;
}
