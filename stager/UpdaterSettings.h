// The updater's settings: where the game is installed (read), and the values the updater works
// from (written under Software\Orrenet\Patch of the machine's hive). Every registry failure
// becomes a "Registry error" line in the run log. Main thread only.
#pragma once
#include <stdint.h>

// Reads "VorgathInstall" from Software\Quenlin Entertainment\Archives into buffer with
// ReadRegDirectory, the root refused; returns 1, or 0 with the registry error line in the log
// (buffer then empty). The buffer's first byte is cleared first; a null buffer or
// size 0 gives 0 with ERROR_INVALID_PARAMETER and no log line.
int ReadInstallDir(char *buffer, uint32_t size);

// Writes "Patches" (ownPath, a list of one NUL-terminated path ended by an empty string),
// "KeepFiles" = 1, then "SrcData", "DstData" and "Launcher" from the path table, each the
// directory of a value under Archives (read with ReadRegDirectory: "VorgathCD" may be the root,
// "VorgathInstall" may not) joined with a file name. Returns 1 when every required value was
// written (a failed "KeepFiles" is only logged); at the first other failure returns 0, its line
// in the log and the values written before it kept. A null ownPath or a list of more than one
// path: 0 with ERROR_INVALID_PARAMETER, nothing logged.
int WriteUpdaterSettings(const char *ownPath);

// The next item of a semicolon-separated list at *cursor into item (size bytes), moving *cursor
// past it; empty items never come out, so "a;;b" and ";a;b;" both give a, then b. Returns 0 at
// the end of the list. An item longer than size - 1 characters is cut and the rest of it
// skipped. Missing cursor, text or item, or size 0: 0 with ERROR_INVALID_PARAMETER.
int NextListItem(const char **cursor, char *item, uint32_t size);

// The registry layer's calls (kiln/util/KReg.h), each returning 1 on success and logging its
// failure with LogRegistryError before it returns 0, the registry's code kept as the last
// error. ReadRegText leaves buffer empty after a failure.
int ReadRegText(const char *keyPath, const char *valueName, uint32_t flags, char *buffer,
                uint32_t size);
int WriteRegBlob(const char *keyPath, const char *valueName, uint32_t flags, const void *data,
                 uint32_t size);
int WriteRegText(const char *keyPath, const char *valueName, uint32_t flags, const char *text);
int WriteRegNumber(const char *keyPath, const char *valueName, uint32_t flags, uint32_t number);

// Reads a directory that the stager writes into or names to the updater: KRegGetString's text,
// which must be an absolute path (PlatPathIsAbsolute), and not the root (PlatPathIsRoot) unless
// mayBeRoot. Returns 1, or 0 with the registry error line in the log and buffer empty: the
// registry's code, ERROR_INVALID_DATA for a value that is no text or a text without room for
// its terminator, or ERROR_BAD_PATHNAME for an empty, relative or refused root path.
int ReadRegDirectory(const char *keyPath, const char *valueName, uint32_t flags, char *buffer,
                     uint32_t size, int mayBeRoot);

// Appends "Registry error %s key '%s\\%s'\n%s\n\n" for the calling thread's last error, with
// "saving" (saving nonzero) or "loading", the key path without root or hive, and the error's
// text as its source gives it, line break included (empty for 0; "error 0x%08x" when unknown).
// The last error is left as it was. A null key path or value name sets ERROR_INVALID_PARAMETER
// and logs nothing.
void LogRegistryError(const char *keyPath, const char *valueName, int saving);

// Test seam: the registry layer's calls under the logged wrappers, so that a test can make one
// chosen access fail. Null restores the registry layer; the table must outlive its use.
struct UPDATERREGISTRY {
  int (*getText)(const char *keyPath, const char *valueName, uint32_t flags, char *buffer,
                 uint32_t size);
  int (*getString)(const char *keyPath, const char *valueName, uint32_t flags, char *buffer,
                   uint32_t size);
  int (*setBlob)(const char *keyPath, const char *valueName, uint32_t flags, const void *data,
                 uint32_t size);
  int (*setText)(const char *keyPath, const char *valueName, uint32_t flags, const char *text);
  int (*setNumber)(const char *keyPath, const char *valueName, uint32_t flags, uint32_t number);
};
void SetUpdaterRegistry(const UPDATERREGISTRY *calls);
