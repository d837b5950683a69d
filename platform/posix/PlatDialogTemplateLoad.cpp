// Dialog templates found among the program's resources: a dialog resource (type 5) holds the
// layout of docs/dialog-template.md, which PlatDialogTemplate.cpp reads.
#include "platform/PlatDialogInternal.h"

int PlatDialogTemplateLoad(PLATMODULE module, const char *name, PLATDIALOGTEMPLATE *dialog) {
  return PlatDialogTemplateLoadResource(module, name, dialog);
}
