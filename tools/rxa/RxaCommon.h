// What the rxa commands share: the exit statuses, the argument parsing, the usage, help and
// failure lines, the progress lines on a terminal, opening and reading an archive through the
// library, the names an archive tells, the --compress values, the names of the signature
// check's results and the library's fatal report in a tool. rxa.cpp and the commands in their
// own files (RxaCommands.h) all speak through these, so that every command words its lines the
// same way.
#pragma once
#include <stdint.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "tools/kkey/Kkey.h"
#include "tools/rxa/RxaSystem.h"
#include "tools/rxa/RxaWriter.h"

struct ARCHIVEREC;
struct RXAVIEW;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// A usage error: the problem (may be null), then the usage lines of help (up to its first blank
// line) on standard error; returns kExitUsage.
int Usage(const char *problem, const char *help);

// Prints text on standard output; kExitOk, or kExitFailed when it cannot be written.
int Help(const char *text);

// The text of code for one line: the message's own line end taken off, "error N" when no text.
std::string CodeText(uint32_t code);

// One failure line on standard error: "rxa: SUBJECT: WHAT: the code's text" (WHAT may be
// empty); returns kExitFailed.
int Failed(const std::string &subject, const std::string &what, uint32_t code);

// The failure line of the key library; returns kExitFailed.
int KeyFailed(const std::string &subject, const KKEYERROR &error);

std::string Quoted(const std::string &text);

// How much a command says besides its results and errors: -q drops progress and warnings
// (errors always stay), -v also names each file as it is written or read.
enum RXAVERBOSITY { RXA_QUIET, RXA_NORMAL, RXA_VERBOSE };
void SetVerbosity(RXAVERBOSITY verbosity);
RXAVERBOSITY Verbosity();

// One warning line on standard error, "rxa: warning: TEXT", unless quiet.
void Warning(const std::string &text);

// A refusal that --force overrides: with force the warning line "rxa: warning: SUBJECT: WHAT"
// and true (the command goes on; a patch the stager refuses must stay possible to make, to test
// the stager with), otherwise the failure line "rxa: SUBJECT: WHAT" and false.
bool Refusal(bool force, const std::string &subject, const std::string &what);

// One line on standard error naming a file as it is written or read ("rxa: TEXT"), with -v only.
void Verbose(const std::string &text);

// A count on stderr that shows only when stderr is a terminal and the work has already taken a
// moment, so that short runs and redirected output stay quiet.
struct PROGRESS {
  bool terminal = RxaErrorIsTerminal();
  bool shown = false;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

  // A line of text (a count, or a step such as writing the archive) in place of the last one,
  // once the run has taken a moment.
  void Note(const char *what);
  void Done();
};

// A command's arguments split into options (with their values) and operands. Options may stand
// anywhere; "--" ends them. Each option of the command is named in valued (takes a value, given
// as "--opt V" or "--opt=V") or in flags.
struct ARGS {
  std::vector<std::pair<std::string, std::string>> options;
  std::vector<std::string> operands;
  bool help = false;
};

// Splits argc arguments at argv; false with *problem naming an unknown option, a missing value
// or a value given to a flag. -q (--quiet) and -v (--verbose), which every command takes, set
// the verbosity (SetVerbosity) here and are not among the options; both at once are a problem.
bool ParseArgs(int argc, char **argv, const std::vector<std::string> &valued,
               const std::vector<std::string> &flags, ARGS *args, std::string *problem);

// A decimal number of at most max.
bool ParseNumber(const std::string &text, uint32_t max, uint32_t *number);

// The archive path as the library takes it: absolute, so that a missing file is reported as
// missing rather than looked for beside this program. full holds PLAT_MAX_PATH bytes.
bool LibraryPath(const std::string &path, char *full);

// Opens path through the library with flags (KFILE_OPEN_*); on failure prints the line and
// returns null. The caller closes the archive.
ARCHIVEREC *OpenArchive(const std::string &path, uint32_t flags = 0);

// The file the library opens for path, as a native path: the platform matches a path's case
// and separators as the system's paths need, which a plain open does not. path itself when
// that fails.
std::string LibraryNative(const std::string &path);

// Opens path through the library (so that rxa calls an archive what the stager calls one) and
// reads its header and tables for display, from the file the library found; on failure prints
// the line and returns false.
bool ViewArchive(const std::string &path, RXAVIEW *view);

// True when path names a directory.
bool IsDirectory(const std::string &path);

// The line for a directory given where a file is wanted; returns kExitFailed.
int NotAFile(const std::string &subject);

// The library's fatal report (PlatSetMessageBox), in a tool: one line on standard error and
// exit status 1, never a window that waits for a click nor the report's page of text. The
// report hands its box only the text; the reason is the code's text in it, put in plain words.
// What rxa was reading when the report came (Load, KnownNames) names the line's subject.
int FatalBox(const char *text, const char *caption, uint32_t type);

// The names an archive tells by itself: its script and its signature, and every name that the
// script's Extract lines give, in the script's order (script/ScriptRules.h reads the script).
std::vector<std::string> KnownNames(ARCHIVEREC *archive, const std::string &archivePath);

// The size of name in archive, or false when the archive does not hold it.
bool Holds(ARCHIVEREC *archive, const std::string &name, uint64_t *size);

// The path under an output directory for an archive name, or false with *refusal ("refused,
// ..."): an absolute name, a drive, a ".." component, or no file. Backslashes and slashes both
// divide directories; empty and "." components drop out.
bool NamePath(const std::string &name, std::string *path, std::string *refusal);

// Loads name from archive whole into *buffer (the caller frees it with KMemFree); on failure
// prints the line and returns false.
bool Load(ARCHIVEREC *archive, const std::string &archivePath, const std::string &name,
          void **buffer, uint32_t *size);

// The progress line of build and extract: files and bytes done of the totals, at most ten
// times a second, on a terminal only. BuildProgress is an RXAPROGRESS with a BUILDPROGRESS as
// its context.
struct BUILDPROGRESS {
  const char *what;
  PROGRESS line;
  std::chrono::steady_clock::time_point last;
};
void BuildProgress(void *context, size_t filesDone, size_t files, uint64_t bytesDone,
                   uint64_t bytes);

// "implode" or "multi:LIST" into the method byte and the multi-method mask.
bool ParseCompress(const std::string &value, uint8_t *method, uint8_t *mask);

// The name of a result of KArchiveAuthenticate, or null for a value it never gives.
const char *AuthName(uint32_t result);

// The length the stager counts of the installation directory dir, given as a native path
// (ScriptDirectoryLength): without its trailing separators, slashes as well as backslashes.
size_t RxaInstallLength(const std::string &dir);
