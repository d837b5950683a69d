// The updater's settings. Before any script runs, the stager reads where the game is installed
// and where its CD data lies, and writes into the updater's key the values the updater starts
// from: the patch archives (the stager itself), the flag to keep files, and the full paths of the
// game's source data, of the patch archive in the installation and of the game's launcher.
// Every registry access goes through a wrapper that turns its failure into a run-log line.
#include "stager/UpdaterSettings.h"

#include "kiln/err/KErr.h"
#include "kiln/util/KReg.h"
#include "kiln/util/KStr.h"
#include "platform/PlatError.h"
#include "platform/PlatFile.h"
#include "stager/PathText.h"
#include "stager/RunLog.h"

namespace {

// The value names under the updater's key; the first entry is the key path itself.
enum { kPatchKey, kPatches, kSrcData, kDstData, kLauncher, kKeepFiles, kValueNameCount };
const char *const kValueNames[kValueNameCount] = {"Patch",   "Patches",  "SrcData",
                                                  "DstData", "Launcher", "KeepFiles"};

// Where the game's directories are read from, under the maker's root.
const char kSourceKey[32] = "Archives";
const char kInstallValue[32] = "VorgathInstall";

// Each record joins the directory in a source value with every item of its list and writes the
// joined paths, separated by semicolons, into the target value. A null target ends the table.
// The CD's data may sit at the top of its medium; the installation is never the root, whose
// files a patch would otherwise replace.
struct UPDATERPATHREC {
  char sourceValue[32];
  char items[256];
  const char *const *targetValue;
  int mayBeRoot;
};

const UPDATERPATHREC kPathTable[] = {
    {"VorgathCD", "vorgdat.rxa", &kValueNames[kSrcData], 1},
    {"VorgathInstall", "Patch_rt.rxa", &kValueNames[kDstData], 0},
    {"VorgathInstall", "Vorgath.exe", &kValueNames[kLauncher], 0},
    {"", "", nullptr, 0},
};

// Room for five joined paths of a record's list; no list of the table comes near it.
constexpr uint32_t kJoinedSize = 1300;

// The text of a registry error as the system gives it, with its line break.
constexpr uint32_t kRegistryTextSize = 256;

const UPDATERREGISTRY kRegistryLayer = {KRegGetText, KRegGetString, KRegSetBlob, KRegSetText,
                                        KRegSetNumber};
const UPDATERREGISTRY *s_registry = &kRegistryLayer;

}  // namespace

void SetUpdaterRegistry(const UPDATERREGISTRY *calls) {
  s_registry = calls ? calls : &kRegistryLayer;
}

void LogRegistryError(const char *keyPath, const char *valueName, int saving) {
  // Taken before anything else can change it.
  uint32_t code = KErrGetCode();
  if (!keyPath || !valueName) {
    KErrSetCode(ERROR_INVALID_PARAMETER);
    return;
  }
  char text[kRegistryTextSize];
  text[0] = '\0';
  if (code != 0 && (!KErrCodeText(code, text, sizeof text) || !text[0])) {
    KStrFormat(text, sizeof text, "error 0x%08x", code);
  }
  // The system's text ends with its own line break, so this entry ends with two empty lines.
  LogPrintf("Registry error %s key '%s\\%s'\n%s\n\n", saving ? "saving" : "loading", keyPath,
            valueName, text);
  KErrSetCode(code);
}

int ReadRegText(const char *keyPath, const char *valueName, uint32_t flags, char *buffer,
                uint32_t size) {
  if (s_registry->getText(keyPath, valueName, flags, buffer, size)) return 1;
  if (buffer && size) buffer[0] = '\0';
  LogRegistryError(keyPath, valueName, 0);
  return 0;
}

int ReadRegDirectory(const char *keyPath, const char *valueName, uint32_t flags, char *buffer,
                     uint32_t size, int mayBeRoot) {
  if (!s_registry->getString(keyPath, valueName, flags, buffer, size)) {
    if (buffer && size) buffer[0] = '\0';
    LogRegistryError(keyPath, valueName, 0);
    return 0;
  }
  // A relative directory would be taken from wherever the stager was started, and the root
  // would let a patch replace the system's own files: neither is where the game can be.
  if (!PlatPathIsAbsolute(buffer) || (!mayBeRoot && PlatPathIsRoot(buffer))) {
    buffer[0] = '\0';
    KErrSetCode(ERROR_BAD_PATHNAME);
    LogRegistryError(keyPath, valueName, 0);
    return 0;
  }
  return 1;
}

int WriteRegBlob(const char *keyPath, const char *valueName, uint32_t flags, const void *data,
                 uint32_t size) {
  if (s_registry->setBlob(keyPath, valueName, flags, data, size)) return 1;
  LogRegistryError(keyPath, valueName, 1);
  return 0;
}

int WriteRegText(const char *keyPath, const char *valueName, uint32_t flags, const char *text) {
  if (s_registry->setText(keyPath, valueName, flags, text)) return 1;
  LogRegistryError(keyPath, valueName, 1);
  return 0;
}

int WriteRegNumber(const char *keyPath, const char *valueName, uint32_t flags, uint32_t number) {
  if (s_registry->setNumber(keyPath, valueName, flags, number)) return 1;
  LogRegistryError(keyPath, valueName, 1);
  return 0;
}

int ReadInstallDir(char *buffer, uint32_t size) {
  if (buffer && size) buffer[0] = '\0';
  if (!buffer || size == 0) {
    KErrSetCode(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return ReadRegDirectory(kSourceKey, kInstallValue, 0, buffer, size, 0);
}

int NextListItem(const char **cursor, char *item, uint32_t size) {
  if (item && size) item[0] = '\0';
  if (!cursor || !*cursor || !item || size == 0) {
    KErrSetCode(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const char *at = *cursor;
  if (!*at) return 0;
  while (*at == ';') ++at;
  const char *end = KStrFindChar(at, ';');
  uint32_t length = end ? (uint32_t)(end - at) : KStrLength(at);
  // An item too long for the buffer is cut, and the rest of it skipped: one item of the list
  // never comes out as two.
  KStrCopyBounded(item, at, length < size ? length + 1 : size);
  *cursor = end ? end + 1 : at + length;
  return item[0] != '\0';
}

int WriteUpdaterSettings(const char *ownPath) {
  // The list must hold exactly one path: the updater is given one patch archive.
  if (!ownPath || ownPath[KStrLength(ownPath) + 1] != '\0') {
    KErrSetCode(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const char *patchKey = kValueNames[kPatchKey];
  // The path, its NUL and the empty string that ends the list.
  uint32_t listSize = KStrLength(ownPath) + 2;
  if (!WriteRegBlob(patchKey, kValueNames[kPatches], KREG_SERVICE_ROOT | KREG_MULTI_STRING,
                    ownPath, listSize)) {
    return 0;
  }
  // The updater does without this flag; a failure is only a warning.
  WriteRegNumber(patchKey, kValueNames[kKeepFiles], KREG_SERVICE_ROOT, 1);

  for (const UPDATERPATHREC *record = kPathTable; record->targetValue; ++record) {
    char directory[PLAT_MAX_PATH];
    if (!ReadRegDirectory(kSourceKey, record->sourceValue, 0, directory, sizeof directory,
                          record->mayBeRoot)) {
      return 0;
    }

    char joined[kJoinedSize];
    joined[0] = '\0';
    const char *cursor = record->items;
    char item[PLAT_MAX_PATH];
    int first = 1;
    while (NextListItem(&cursor, item, sizeof item)) {
      char path[PLAT_MAX_PATH];
      KStrCopyBounded(path, directory, sizeof path);
      AppendPathComponent(path, item, sizeof path);
      if (!first) KStrAppendBounded(joined, ";", sizeof joined);
      KStrAppendBounded(joined, path, sizeof joined);
      first = 0;
    }
    if (!WriteRegText(patchKey, *record->targetValue, KREG_SERVICE_ROOT, joined)) return 0;
  }
  return 1;
}
