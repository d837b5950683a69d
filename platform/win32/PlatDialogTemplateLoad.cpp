// Dialog templates found among a module's resources on Windows. The module's own templates are
// in the system's form, found as DialogBoxParamA finds them and rewritten once each into the
// manager's layout (PlatDialogTemplateSystem.cpp), so that the explanation without a screen and
// a headless dialog read the very template that the window shows. A table set for a test stands
// in for the program's module with templates in the manager's layout, as on Linux.
//
// The rewritten copies are kept for the life of the process, one for each resource, because the
// parsed template's texts point into them; a module's resources never change while it is loaded.
#include <stdlib.h>
#include <string.h>

#include "platform/PlatDialog.h"
#include "platform/PlatError.h"
#include "platform/PlatResource.h"
#include "platform/PlatResourceInternal.h"

#include "platform/win32/PlatDialogBoxInternal.h"

namespace {

struct CONVERTED {
  const void *source;  // the resource's bytes in the system's form
  uint32_t sourceSize;
  unsigned char *bytes;  // in the manager's layout
  uint32_t size;
  CONVERTED *next;
};

CONVERTED *s_converted = nullptr;

const CONVERTED *Converted(const void *source, uint32_t sourceSize) {
  for (const CONVERTED *known = s_converted; known != nullptr; known = known->next) {
    if (known->source == source && known->sourceSize == sourceSize) return known;
  }
  CONVERTED *made = static_cast<CONVERTED *>(malloc(sizeof *made));
  if (made == nullptr) {
    PlatSetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (!PlatDialogTemplateFromSystem(source, sourceSize, &made->bytes, &made->size)) {
    free(made);
    return nullptr;
  }
  made->source = source;
  made->sourceSize = sourceSize;
  made->next = s_converted;
  s_converted = made;
  return made;
}

}  // namespace

int PlatDialogTemplateLoadSystem(PLATMODULE module, const char *name, PLATDIALOGTEMPLATE *dialog) {
  if (dialog != nullptr) memset(dialog, 0, sizeof *dialog);
  PLATRESOURCEKEY key;
  if (dialog == nullptr || !PlatResourceParseKey(name, &key)) {
    PlatSetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  HMODULE system = PlatSystemModule(module);
  if (system == nullptr) return 0;
  HRSRC found = FindResourceA(system, key.id != 0 ? MAKEINTRESOURCEA(key.id) : key.name,
                              MAKEINTRESOURCEA(PLAT_RT_DIALOG));
  if (found == nullptr) return 0;
  HGLOBAL loaded = LoadResource(system, found);
  const void *bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (bytes == nullptr) return 0;
  const CONVERTED *converted = Converted(bytes, SizeofResource(system, found));
  if (converted == nullptr) return 0;
  return PlatDialogTemplateParse(converted->bytes, converted->size, dialog);
}

int PlatDialogTemplateLoad(PLATMODULE module, const char *name, PLATDIALOGTEMPLATE *dialog) {
  if (!PlatResourceTableStandsIn(module)) return PlatDialogTemplateLoadSystem(module, name, dialog);
  return PlatDialogTemplateLoadResource(module, name, dialog);
}
