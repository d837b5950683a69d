// The run's work in its fixed order: the installation directory, the updater's settings, then
// the stager's own archive.
#include "stager/PrepareUpdate.h"

#include "kiln/err/KErr.h"
#include "kiln/util/KMemBlock.h"
#include "platform/PlatError.h"
#include "platform/PlatFile.h"
#include "stager/ExecutablePath.h"
#include "stager/Script.h"
#include "stager/UpdaterSettings.h"

int PrepareUpdate(char *installDir, uint32_t size) {
  if (!installDir || size < PLAT_MAX_PATH) {
    KErrSetCode(ERROR_INVALID_PARAMETER);
    return 0;
  }
  installDir[0] = '\0';
  if (!ReadInstallDir(installDir, size)) {
    installDir[0] = '\0';
    return 0;
  }

  // One byte more than a path, zero-filled, and filled with at most a path: the path is always
  // followed by a second NUL, which makes it a list of exactly one entry, the form the archive
  // list and the "Patches" value take.
  char ownPath[PLAT_MAX_PATH + 1];
  KMemClearBlock(ownPath, sizeof ownPath);
  if (!GetExecutableName(ownPath, PLAT_MAX_PATH)) return 0;

  if (!WriteUpdaterSettings(ownPath)) return 0;
  return RunArchiveList(ownPath, installDir);
}
