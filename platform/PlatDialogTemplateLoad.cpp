// Dialog templates found among the program's resources: a dialog resource (type 5) holds the
// layout of docs/dialog-template.md, which PlatDialogTemplate.cpp reads.
#include <string.h>

#include "platform/PlatDialog.h"
#include "platform/PlatError.h"
#include "platform/PlatResource.h"

int PlatDialogTemplateLoad(PLATMODULE module, const char *name, PLATDIALOGTEMPLATE *dialog) {
  if (dialog != nullptr) memset(dialog, 0, sizeof *dialog);
  if (dialog == nullptr) {
    PlatSetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  PLATRESOURCE resource =
      PlatResourceFind(module, PlatResourceId(PLAT_RT_DIALOG), name, PLAT_LANG_NEUTRAL);
  if (resource == nullptr) return 0;
  PLATRESOURCEDATA data = PlatResourceLoad(module, resource);
  const void *bytes = data != nullptr ? PlatResourceLock(data) : nullptr;
  if (bytes == nullptr) return 0;
  return PlatDialogTemplateParse(bytes, PlatResourceSize(module, resource), dialog);
}
