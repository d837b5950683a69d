// Icons found among the program's resources: an icon resource (type 3) holds one image in the
// layout of docs/dialog-template.md, which PlatIcon.cpp reads.
#include "platform/PlatDialogInternal.h"
#include "platform/PlatResource.h"

PLATICON PlatIconLoad(PLATMODULE module, const char *name) {
  PLATRESOURCE resource =
      PlatResourceFind(module, PlatResourceId(PLAT_RT_ICON), name, PLAT_LANG_NEUTRAL);
  if (resource == nullptr) return nullptr;
  PLATRESOURCEDATA data = PlatResourceLoad(module, resource);
  const void *bytes = data != nullptr ? PlatResourceLock(data) : nullptr;
  if (bytes == nullptr) return nullptr;
  return PlatIconFromImage(bytes, PlatResourceSize(module, resource));
}
