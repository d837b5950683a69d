// Icons found among the program's resources: an icon resource (type 3) holds one image in the
// layout of docs/dialog-template.md, which PlatIcon.cpp reads.
#include "platform/PlatDialogInternal.h"

PLATICON PlatIconLoad(PLATMODULE module, const char *name) {
  return PlatIconLoadImageResource(module, name);
}
