// The check pass (ScriptCheck.h). The script is split on a copy, line by line as the stager
// splits it, and each line is judged as its command would meet it after the lines before it:
// the model answers for every name an earlier line has touched, the file system (through the
// platform's probes) for every other. Warnings are held back until a failure shows that the log
// needs them; a pass that finds nothing writes nothing, and the commands then log their own
// warnings as they meet them.
#include "script/ScriptCheck.h"

#include "kiln/archive/KArchive.h"
#include "kiln/err/KErr.h"
#include "kiln/mem/KMem.h"
#include "kiln/util/KStr.h"
#include "platform/PlatError.h"
#include "platform/PlatFile.h"
#include "platform/PlatFileProbe.h"
#include "platform/PlatFileReplace.h"
#include "script/ScriptLines.h"
#include "script/ScriptRules.h"

namespace {

constexpr char kTag[] = "ScriptCheck";

// A command's argument is read into a buffer of this size, as the stager reads it.
constexpr uint32_t kArgumentSize = PLAT_MAX_PATH;

// Room for a line's reason: the system's text, a line end and who holds the file.
constexpr uint32_t kReasonSize = 1024;

constexpr uint32_t kNone = 0xFFFFFFFF;

SCRIPTFREESPACEFN g_freeSpace = nullptr;

// What an earlier line left at a name.
enum STATE : uint8_t {
  STATE_FILE_WRITTEN,  // Extract wrote a file there
  STATE_FILE_GONE,     // Delete removed the file
  STATE_DIR_MADE,      // MakeDir made the directory, or found it there
  STATE_DIR_GONE,      // RemoveDir removed the directory
};

struct ENTRY {
  char *key;  // the folded name (Fold), from KMem
  uint32_t hash;
  uint32_t next;  // the next entry of the same bucket, or kNone
  STATE state;
};

// The names earlier lines have touched, by their folded name: a table whose buckets chain the
// entries, so that a script of thousands of lines costs no more than a look per name.
struct MODEL {
  ENTRY *entries;
  uint32_t count, capacity;
  uint32_t *buckets;
  uint32_t bucketCount;  // a power of two, at least twice count
};

// A warning held back: the line's format (with a path and a reason), its path and its code.
struct WARNING {
  const char *format;
  char *path;  // from KMem
  uint32_t code;
};

struct CHECK {
  const char *installDir;
  ARCHIVEREC *archive;
  const SCRIPTCHECKLOG *log;
  MODEL model;
  MODEL swept;  // the directories whose left-behind temporary files are gone, by their key
  WARNING *warnings;
  uint32_t warningCount, warningCapacity;
  bool freeKnown;
  uint64_t freeBytes;
};

// ---- Names ----

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

// The name as the directory commands take it and the model keys it: its components between
// single backslashes, without the separators around them and without "." components, which a
// lookup passes. Its components then start at the same places as those of its key.
void Normalise(const char *name, char out[kArgumentSize]) {
  uint32_t used = 0;
  for (const char *at = ScriptRelativeName(name); *at;) {
    const char *start = at;
    while (*at && !IsSeparator(*at)) ++at;
    const uint32_t length = (uint32_t)(at - start);
    while (IsSeparator(*at)) ++at;
    if (length == 1 && start[0] == '.') continue;
    // The argument fits its buffer, so its components do as well.
    if (used + 1 + length >= kArgumentSize) break;
    if (used > 0) out[used++] = '\\';
    for (uint32_t i = 0; i < length; ++i) out[used++] = start[i];
  }
  out[used] = '\0';
}

// Whether the last component of name, its trailing separators aside, is ".": the directory
// commands refuse it (ERROR_ACCESS_DENIED), as it names a directory there under another name.
bool EndsInDot(const char *name) {
  uint32_t end = KStrLength(name);
  while (end > 0 && IsSeparator(name[end - 1])) --end;
  return end > 0 && name[end - 1] == '.' && (end == 1 || IsSeparator(name[end - 2]));
}

// Whether the last component of a normalised name ends in a dot or a blank: the file operations
// refuse such a name (ERROR_INVALID_NAME) wherever it lies, so a name that the model settles
// without the disk (beneath a directory an earlier line made) is held to the same rule.
bool EndsInDotOrBlank(const char *name) {
  const uint32_t end = KStrLength(name);
  return end > 0 && (name[end - 1] == '.' || name[end - 1] == ' ');
}

// The normalised name as the model keys it: ASCII letters in lower case, since every lookup on
// disk ignores their case.
void Fold(const char *name, char key[kArgumentSize]) {
  Normalise(name, key);
  for (char *at = key; *at; ++at) {
    if (*at >= 'A' && *at <= 'Z') *at = (char)(*at - 'A' + 'a');
  }
}

// The key of the directory that holds key ("" for the installation directory itself).
void ParentKey(const char *key, char parent[kArgumentSize]) {
  KStrCopyBounded(parent, key, kArgumentSize);
  char *last = KStrFindLastChar(parent, '\\');
  if (last) *last = '\0';
  else parent[0] = '\0';
}

// The installation directory joined with name as the commands put it into their lines: the
// directory without its trailing backslashes, one backslash, the name without its leading
// separators, cut to a path buffer.
void JoinPath(const char *dir, const char *name, char path[PLAT_MAX_PATH]) {
  KStrCopyBounded(path, dir, PLAT_MAX_PATH);
  uint32_t length = KStrLength(path);
  while (length > 0 && path[length - 1] == '\\') path[--length] = '\0';
  KStrAppendBounded(path, "\\", PLAT_MAX_PATH);
  KStrAppendBounded(path, ScriptRelativeName(name), PLAT_MAX_PATH);
}

// ---- The model ----

uint32_t Hash(const char *key) {
  uint32_t hash = 2166136261u;  // FNV-1a
  for (; *key; ++key) hash = (hash ^ (uint8_t)*key) * 16777619u;
  return hash;
}

ENTRY *Find(const MODEL *model, const char *key) {
  if (model->bucketCount == 0) return nullptr;
  const uint32_t hash = Hash(key);
  for (uint32_t at = model->buckets[hash & (model->bucketCount - 1)]; at != kNone;
       at = model->entries[at].next) {
    ENTRY *entry = &model->entries[at];
    if (entry->hash == hash && KStrCompareNoCase(entry->key, key, kArgumentSize) == 0) {
      return entry;
    }
  }
  return nullptr;
}

void Rehash(MODEL *model, uint32_t bucketCount) {
  if (model->buckets) KMemFree(model->buckets, kTag, __LINE__, 0);
  model->buckets =
      static_cast<uint32_t *>(KMemAlloc(bucketCount * sizeof(uint32_t), kTag, __LINE__, 0));
  model->bucketCount = bucketCount;
  for (uint32_t i = 0; i < bucketCount; ++i) model->buckets[i] = kNone;
  for (uint32_t i = 0; i < model->count; ++i) {
    ENTRY *entry = &model->entries[i];
    uint32_t *head = &model->buckets[entry->hash & (bucketCount - 1)];
    entry->next = *head;
    *head = i;
  }
}

void Set(MODEL *model, const char *key, STATE state) {
  ENTRY *found = Find(model, key);
  if (found) {
    found->state = state;
    return;
  }
  if (model->count == model->capacity) {
    model->capacity = model->capacity ? model->capacity * 2 : 64;
    model->entries = static_cast<ENTRY *>(
        KMemReAlloc(model->entries, model->capacity * sizeof(ENTRY), kTag, __LINE__, 0));
  }
  ENTRY *entry = &model->entries[model->count++];
  const uint32_t size = KStrLength(key) + 1;
  entry->key = static_cast<char *>(KMemAlloc(size, kTag, __LINE__, 0));
  KStrCopyBounded(entry->key, key, size);
  entry->hash = Hash(key);
  entry->state = state;
  if (model->count * 2 > model->bucketCount) {
    Rehash(model, model->bucketCount ? model->bucketCount * 2 : 128);
  } else {
    uint32_t *head = &model->buckets[entry->hash & (model->bucketCount - 1)];
    entry->next = *head;
    *head = model->count - 1;
  }
}

void FreeModel(MODEL *model) {
  for (uint32_t i = 0; i < model->count; ++i) KMemFree(model->entries[i].key, kTag, __LINE__, 0);
  if (model->entries) KMemFree(model->entries, kTag, __LINE__, 0);
  if (model->buckets) KMemFree(model->buckets, kTag, __LINE__, 0);
}

// Whether an entry the model holds directly inside the directory key is there now (a file
// written or a directory made).
bool HoldsPresentEntry(const MODEL *model, const char *key) {
  const uint32_t length = KStrLength(key);
  for (uint32_t i = 0; i < model->count; ++i) {
    const ENTRY &entry = model->entries[i];
    if (entry.state != STATE_FILE_WRITTEN && entry.state != STATE_DIR_MADE) continue;
    const char *name = entry.key;
    if (length > 0) {
      if (KStrCompareNoCase(name, key, length) != 0 || name[length] != '\\') continue;
      name += length + 1;
    }
    if (*name && !KStrFindChar(name, '\\')) return true;
  }
  return false;
}

// What the model says of the directory that holds key: 1 it is a directory that an earlier
// line made, 0 the model does not know it, -1 it is not there as a directory (removed, or an
// earlier Extract wrote a file in its place).
int ParentState(const MODEL *model, const char *key) {
  char parent[kArgumentSize];
  ParentKey(key, parent);
  if (!parent[0]) return 0;
  const ENTRY *entry = Find(model, parent);
  if (!entry) return 0;
  return entry->state == STATE_DIR_MADE ? 1 : -1;
}

// A probe's code once the model's word on the name's directory is heard: a directory an earlier
// line removed (or wrote a file over) is missing whatever the disk says; one it made and the
// disk does not have yet is a new, empty directory of ours, where found says what the code is.
uint32_t WithParent(const MODEL *model, const char *key, uint32_t code, uint32_t found) {
  const int parent = ParentState(model, key);
  if (parent < 0) return ERROR_PATH_NOT_FOUND;
  if (parent > 0 && code == ERROR_PATH_NOT_FOUND) {
    return EndsInDotOrBlank(key) ? ERROR_INVALID_NAME : found;
  }
  return code;
}

// ---- Lines ----

void HoldWarning(CHECK *check, const char *format, const char *path, uint32_t code) {
  if (check->warningCount == check->warningCapacity) {
    check->warningCapacity = check->warningCapacity ? check->warningCapacity * 2 : 16;
    check->warnings = static_cast<WARNING *>(KMemReAlloc(
        check->warnings, check->warningCapacity * sizeof(WARNING), kTag, __LINE__, 0));
  }
  WARNING *warning = &check->warnings[check->warningCount++];
  const uint32_t size = KStrLength(path) + 1;
  warning->format = format;
  warning->path = static_cast<char *>(KMemAlloc(size, kTag, __LINE__, 0));
  KStrCopyBounded(warning->path, path, size);
  warning->code = code;
}

// The held warnings, in order, ahead of a failure's line.
void WriteWarnings(CHECK *check) {
  for (uint32_t i = 0; i < check->warningCount; ++i) {
    const WARNING &warning = check->warnings[i];
    check->log->print(warning.format, warning.path, check->log->codeText(warning.code));
  }
}

// The failing line: the warnings before it, then its own line, formatted with subject (the
// path or name) and the code's text, with more of the reason behind it when note is given.
// Returns 0, for the caller to return.
int Fail(CHECK *check, const char *format, const char *subject, uint32_t code,
         const char *note = nullptr) {
  WriteWarnings(check);
  char reason[kReasonSize];
  KStrCopyBounded(reason, check->log->codeText(code), sizeof reason);
  if (note && note[0]) {
    KStrAppendBounded(reason, "\n", sizeof reason);
    KStrAppendBounded(reason, note, sizeof reason);
  }
  check->log->print(format, subject, reason);
  return 0;
}

// A line that takes no words of its own: an invalid argument.
int FailPlain(CHECK *check, const char *line) {
  WriteWarnings(check);
  check->log->print("%s", line);
  return 0;
}

// The argument of a command that works on a path, as the commands read it; false when there is
// none or it would lead out of the installation directory, and with join also when its join
// with the installation directory would not fit a path buffer.
bool ReadArgument(const CHECK *check, const char *rest, char argument[kArgumentSize], bool join) {
  if (!NextArgument(&rest, argument, kArgumentSize) || !ScriptArgumentIsSafe(argument)) {
    return false;
  }
  return !join || ScriptJoinFits(ScriptDirectoryLength(check->installDir), argument);
}

int CheckDelete(CHECK *check, const char *rest) {
  char argument[kArgumentSize];
  if (!ReadArgument(check, rest, argument, true)) {
    return FailPlain(check, SCRIPT_LINE_DELETE_INVALID);
  }
  char key[kArgumentSize];
  Fold(argument, key);
  uint32_t code = ERROR_SUCCESS;
  if (const ENTRY *entry = Find(&check->model, key)) {
    // Our own file goes; a directory is refused as PlatFileDeleteBeneath refuses one.
    if (entry->state == STATE_DIR_MADE) code = ERROR_ACCESS_DENIED;
    else if (entry->state != STATE_FILE_WRITTEN) code = ERROR_FILE_NOT_FOUND;
  } else {
    const uint32_t probed = PlatProbeDelete(check->installDir, ScriptRelativeName(argument));
    code = WithParent(&check->model, key, probed, ERROR_FILE_NOT_FOUND);
  }
  if (code == ERROR_SUCCESS) {
    Set(&check->model, key, STATE_FILE_GONE);
  } else {
    char path[PLAT_MAX_PATH];
    JoinPath(check->installDir, argument, path);
    HoldWarning(check, SCRIPT_LINE_DELETE_FAILED, path, code);
  }
  return 1;
}

// Removes, once for each directory that an Extract writes into, the temporary files that a
// killed run left there (up to the size of the largest file it wrote), before the room for the
// files is judged: they are no one's, and the next replacement there would only add its own.
void SweepDirectoryOf(CHECK *check, const char *key, const char *name) {
  char parent[kArgumentSize];
  ParentKey(key, parent);
  if (Find(&check->swept, parent)) return;
  Set(&check->swept, parent, STATE_DIR_MADE);
  if (PlatFileReplaceRemoveStale(check->installDir, name) && check->freeKnown) {
    check->freeKnown = (g_freeSpace ? g_freeSpace : PlatVolumeFreeBytes)(check->installDir,
                                                                         &check->freeBytes) != 0;
  }
}

int CheckExtract(CHECK *check, const char *rest) {
  char argument[kArgumentSize];
  if (!ReadArgument(check, rest, argument, true)) {
    return FailPlain(check, SCRIPT_LINE_EXTRACT_INVALID);
  }
  // The archive first, as the command opens the file before it creates anything.
  FILEREC *file = nullptr;
  if (!KArchiveOpenFile(check->archive, argument, 0, &file)) {
    return Fail(check, SCRIPT_LINE_LOAD_FAILED, argument, KErrGetCode());
  }
  const uint32_t size = KArchiveGetFileSize(file, nullptr);
  KArchiveCloseFile(file);

  char key[kArgumentSize];
  Fold(argument, key);
  const char *name = ScriptRelativeName(argument);
  SweepDirectoryOf(check, key, name);
  uint32_t code = ERROR_SUCCESS;
  if (const ENTRY *entry = Find(&check->model, key)) {
    // A file we wrote is ours to replace again; in a place an earlier line emptied only the
    // way there and the directory count.
    if (entry->state == STATE_DIR_MADE) {
      code = ERROR_ACCESS_DENIED;
    } else if (entry->state != STATE_FILE_WRITTEN) {
      code = WithParent(&check->model, key, PlatProbeCreate(check->installDir, name),
                        ERROR_SUCCESS);
    }
  } else {
    const uint32_t probed = PlatProbeReplace(check->installDir, name,
                                             PLAT_REPLACE_FOLLOW_LINK | PLAT_REPLACE_EXCLUSIVE);
    code = WithParent(&check->model, key, probed, ERROR_SUCCESS);
  }
  char path[PLAT_MAX_PATH];
  JoinPath(check->installDir, argument, path);
  if (ScriptCreateFailureIsWarning(code)) {
    // A directory the game may lack: the command only warns, and writes nothing.
    HoldWarning(check, SCRIPT_LINE_CREATE_FAILED, path, code);
    return 1;
  }
  if (code != ERROR_SUCCESS) {
    char holder[kReasonSize] = "";
    if (code == ERROR_SHARING_VIOLATION) {
      PlatFileHolderText(check->installDir, name, holder, sizeof holder);
    }
    return Fail(check, SCRIPT_LINE_CREATE_FAILED, path, code, holder);
  }
  if (check->freeKnown && (uint64_t)size + SCRIPT_CHECK_SPARE_BYTES > check->freeBytes) {
    return Fail(check, SCRIPT_LINE_CREATE_FAILED, path, ERROR_DISK_FULL);
  }
  Set(&check->model, key, STATE_FILE_WRITTEN);
  return 1;
}

int CheckExecute(CHECK *check, const char *rest) {
  char argument[kArgumentSize];
  if (!ReadArgument(check, rest, argument, false)) {
    return FailPlain(check, SCRIPT_LINE_EXECUTE_INVALID);
  }
  // The program is queued by its joined path, which must fit; whether it starts is the end's.
  if (!ScriptJoinFits(ScriptDirectoryLength(check->installDir), argument)) {
    char path[PLAT_MAX_PATH];
    JoinPath(check->installDir, argument, path);
    return Fail(check, SCRIPT_LINE_EXECUTE_FAILED, path, ERROR_FILENAME_EXCED_RANGE);
  }
  return 1;
}

// MakeDir walks the name from the installation directory down: a directory that is there (on
// disk, or made by an earlier line) is passed, a file in the way or a way out fails the line,
// and the first one that is missing is made in a directory that must take it; everything below
// it is then new as well.
int CheckMakeDir(CHECK *check, const char *rest) {
  char argument[kArgumentSize];
  if (!ReadArgument(check, rest, argument, true)) {
    return FailPlain(check, SCRIPT_LINE_MAKEDIR_INVALID);
  }
  char name[kArgumentSize], key[kArgumentSize];
  Normalise(argument, name);
  Fold(argument, key);
  char path[PLAT_MAX_PATH];
  JoinPath(check->installDir, argument, path);
  if (EndsInDot(argument)) {
    return Fail(check, SCRIPT_LINE_MAKEDIR_FAILED, path, ERROR_ACCESS_DENIED);
  }
  bool making = false;
  for (uint32_t end = 0;; ++end) {
    if (name[end] != '\\' && name[end] != '\0') continue;
    const char kept = name[end];
    name[end] = key[end] = '\0';
    uint32_t code = ERROR_SUCCESS;
    const ENTRY *entry = Find(&check->model, key);
    if (making) {
      // Each directory below the first new one is made as the last component of its step.
      if (EndsInDotOrBlank(key)) code = ERROR_INVALID_NAME;
    } else if (entry && entry->state == STATE_FILE_WRITTEN) {
      code = ERROR_ALREADY_EXISTS;
    } else if (!making && entry && entry->state != STATE_DIR_MADE) {
      making = true;
      code = WithParent(&check->model, key, PlatProbeCreate(check->installDir, name),
                        ERROR_SUCCESS);
    } else if (!making && !entry) {
      PLATPROBEKIND kind = PLAT_PROBE_NOTHING;
      code = PlatProbeKind(check->installDir, name, &kind);
      // Below a directory an earlier line made, the disk has nothing yet.
      if (code == ERROR_PATH_NOT_FOUND && ParentState(&check->model, key) > 0) {
        code = EndsInDotOrBlank(key) ? ERROR_INVALID_NAME : ERROR_SUCCESS;
      }
      if (code == ERROR_SUCCESS && kind == PLAT_PROBE_FILE) code = ERROR_ALREADY_EXISTS;
      if (code == ERROR_SUCCESS && kind == PLAT_PROBE_NOTHING) {
        making = true;
        code = WithParent(&check->model, key, PlatProbeCreate(check->installDir, name),
                          ERROR_SUCCESS);
      }
    }
    if (code != ERROR_SUCCESS) return Fail(check, SCRIPT_LINE_MAKEDIR_FAILED, path, code);
    Set(&check->model, key, STATE_DIR_MADE);
    if (kept == '\0') return 1;
    name[end] = key[end] = '\\';
  }
}

// Whether the entry of the directory being removed still counts: not when an earlier line
// removed it.
struct LISTING {
  const MODEL *model;
  const char *key;
};

int EntryCounts(const char *entry, void *context) {
  const LISTING *listing = static_cast<const LISTING *>(context);
  char joined[kArgumentSize * 2];
  KStrCopyBounded(joined, listing->key, sizeof joined);
  KStrAppendBounded(joined, "\\", sizeof joined);
  KStrAppendBounded(joined, entry, sizeof joined);
  char key[kArgumentSize];
  Fold(joined, key);
  const ENTRY *found = Find(listing->model, key);
  return !found || found->state == STATE_FILE_WRITTEN || found->state == STATE_DIR_MADE;
}

int CheckRemoveDir(CHECK *check, const char *rest) {
  char argument[kArgumentSize];
  if (!ReadArgument(check, rest, argument, true)) {
    return FailPlain(check, SCRIPT_LINE_REMOVEDIR_INVALID);
  }
  char name[kArgumentSize], key[kArgumentSize];
  Normalise(argument, name);
  Fold(argument, key);
  uint32_t code = ERROR_SUCCESS;
  const ENTRY *entry = Find(&check->model, key);
  if (EndsInDot(argument)) {
    code = ERROR_ACCESS_DENIED;
  } else if (entry && entry->state == STATE_FILE_WRITTEN) {
    code = ERROR_DIRECTORY;
  } else if (entry && entry->state != STATE_DIR_MADE) {
    code = ERROR_FILE_NOT_FOUND;
  } else {
    LISTING listing = {&check->model, key};
    code = PlatProbeRemoveDirectory(check->installDir, name, EntryCounts, &listing);
    if (entry && (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)) {
      code = ERROR_SUCCESS;  // made by an earlier line: new, and empty on disk
    } else if (!entry) {
      code = WithParent(&check->model, key, code, ERROR_FILE_NOT_FOUND);
    }
    if (code == ERROR_SUCCESS && HoldsPresentEntry(&check->model, key)) {
      code = ERROR_DIR_NOT_EMPTY;
    }
  }
  if (code == ERROR_SUCCESS) {
    Set(&check->model, key, STATE_DIR_GONE);
  } else {
    char path[PLAT_MAX_PATH];
    JoinPath(check->installDir, argument, path);
    HoldWarning(check, SCRIPT_LINE_REMOVEDIR_FAILED, path, code);
  }
  return 1;
}

// Judges one line (its separator already cut off) as ExecuteScriptLine would run it; 0 when it
// would fail the run, its lines written.
int CheckLine(CHECK *check, const char *line) {
  const char *rest = line;
  char command[SCRIPT_COMMAND_WORD_SIZE];
  if (!NextArgument(&rest, command, sizeof command)) return 1;
  switch (ScriptCommandOf(command)) {
    case SCRIPT_DELETE: return CheckDelete(check, rest);
    case SCRIPT_EXTRACT: return CheckExtract(check, rest);
    case SCRIPT_EXECUTE: return CheckExecute(check, rest);
    case SCRIPT_MAKEDIR: return CheckMakeDir(check, rest);
    case SCRIPT_REMOVEDIR: return CheckRemoveDir(check, rest);
    case SCRIPT_UNKNOWN: break;
  }
  WriteWarnings(check);
  check->log->print(SCRIPT_LINE_UNKNOWN_COMMAND, command);
  return 0;
}

}  // namespace

int ScriptCheckRun(const char *script, const char *installDir, ARCHIVEREC *archive,
                   const SCRIPTCHECKLOG *log) {
  if (!script || !installDir || !archive || !log || !log->print || !log->codeText) {
    KErrSetCode(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The lines are cut apart on a copy: the text the run then parses stays as it was.
  const uint32_t size = KStrLength(script) + 1;
  char *copy = static_cast<char *>(KMemAlloc(size, kTag, __LINE__, 0));
  KStrCopyBounded(copy, script, size);

  CHECK check = {};
  check.installDir = installDir;
  check.archive = archive;
  check.log = log;
  check.freeKnown = (g_freeSpace ? g_freeSpace : PlatVolumeFreeBytes)(installDir,
                                                                      &check.freeBytes) != 0;
  int result = 1;
  for (char *cursor = copy; cursor && result;) {
    char *line = cursor;
    const char *next = nullptr;
    const uint32_t length = ScriptLineSplit(line, &next, nullptr);
    cursor = next ? line + (next - line) : nullptr;
    line[length] = '\0';
    result = CheckLine(&check, line);
  }

  for (uint32_t i = 0; i < check.warningCount; ++i) {
    KMemFree(check.warnings[i].path, kTag, __LINE__, 0);
  }
  if (check.warnings) KMemFree(check.warnings, kTag, __LINE__, 0);
  FreeModel(&check.model);
  FreeModel(&check.swept);
  KMemFree(copy, kTag, __LINE__, 0);
  return result;
}

void ScriptCheckSetFreeSpaceQuery(SCRIPTFREESPACEFN query) {
  g_freeSpace = query;
}
