// Where every dialog is a record of the model (Linux, whose windows on the screen mirror the
// records), there are no system windows for the model's operations to hand a handle to: one that
// is no record is no window.
#include "platform/PlatDialogInternal.h"

const PLATDIALOGSYSTEM *PlatDialogSystem(void) {
  return nullptr;
}
