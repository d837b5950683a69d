// The check pass: a patch's whole script looked over before its first line acts, with nothing
// changed, to find the failures that can be foreseen. It reads the lines by the grammar of
// ScriptRules.h and follows their effect on a model of the installation directory (the names
// that earlier lines create or remove: Extract writes a file, Delete removes one, MakeDir makes
// a directory and its parents, RemoveDir removes one), asking the file system through the
// platform's probes (platform/PlatFileProbe.h) about every name the model does not settle.
//
// It finds what would fail the run: a line that does not parse (an unknown command, an
// argument missing or refused), an Extract of a name the archive lacks, an Extract whose target
// cannot be replaced (held open by another program, read-only, in a directory we may not write,
// behind a link that leads out), a MakeDir that a file or a way out stands in, and a file
// system without room for a file plus SCRIPT_CHECK_SPARE_BYTES. What the commands only warn
// about stays a warning: an Extract into a directory that does not exist, every failure of
// Delete and RemoveDir. The lines it writes for a failure are those the commands would have
// logged had the run gone that far (ScriptLines.h), so the log reads byte for byte as that
// run's; only the earlier lines have not acted. Main thread only: the free space seam is a plain
// pointer.
#pragma once
#include <stdint.h>

struct ARCHIVEREC;

// Where the pass writes the run log's lines.
struct SCRIPTCHECKLOG {
  // Appends a line formatted by printf rules to the run log (the stager's LogPrintf).
  int (*print)(const char *format, ...);
  // The log's text for an error code (the stager's ErrorCodeText); used before the next call.
  const char *(*codeText)(uint32_t code);
};

// The room a new file needs beyond its own size on the file system that holds the installation
// directory. Every file is written whole beside its target before it replaces it, one at a
// time, so the largest file decides; the margin keeps the file system from being run to its
// last block by the patch.
constexpr uint64_t SCRIPT_CHECK_SPARE_BYTES = 16u << 20;

// Checks script (its text up to its first NUL, which is read, never written) against the
// installation directory installDir (the system's form) and the open archive whose files its
// Extract lines name. Returns 1 when it foresees no failure: nothing is written. Returns 0
// when a line would fail the run: the warnings of the lines before it, in order, and then its
// own line are written through log, and the caller must fail the run without running a line.
// A null argument: 0 with ERROR_INVALID_PARAMETER, nothing written. Its memory comes from
// KMem and is given back before it returns.
int ScriptCheckRun(const char *script, const char *installDir, ARCHIVEREC *archive,
                   const SCRIPTCHECKLOG *log);

// Test seam: the free space the pass reads for the installation directory, in the form of
// PlatVolumeFreeBytes (platform/PlatFileProbe.h); null restores the platform's own. A query
// that fails leaves the room unchecked.
typedef int (*SCRIPTFREESPACEFN)(const char *path, uint64_t *bytes);
void ScriptCheckSetFreeSpaceQuery(SCRIPTFREESPACEFN query);
