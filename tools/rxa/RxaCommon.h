// What the rxa commands share: the exit statuses, the argument parsing, the usage, help and
// failure lines, the progress line on a terminal, opening an archive through the library, the
// --compress values, the names of the signature check's results, and the key built into a
// stager program. rxa.cpp and the commands in their own files (RxaCommands.h) all speak through
// these, so that every command words its lines the same way.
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

// A count on stderr that shows only when stderr is a terminal and the work has already taken a
// moment, so that short runs and redirected output stay quiet.
struct PROGRESS {
  bool terminal = RxaErrorIsTerminal();
  bool shown = false;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last = start;

  void Step(const char *what, size_t done, size_t total);
  // Files and bytes done of their totals, at the pace of Step.
  void Count(const char *what, size_t files, size_t totalFiles, uint64_t bytes,
             uint64_t totalBytes);
  // A step without a count, such as writing the archive, once the run has taken a moment.
  void Note(const char *what);
  void Done();

 private:
  // True (and the line counts as shown) when a line is due: on a terminal, half a second into
  // the run, and a tenth of a second after the last one.
  bool Due();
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
// or a value given to a flag.
bool ParseArgs(int argc, char **argv, const std::vector<std::string> &valued,
               const std::vector<std::string> &flags, ARGS *args, std::string *problem);

// The archive path as the library takes it: absolute, so that a missing file is reported as
// missing rather than looked for beside this program. full holds PLAT_MAX_PATH bytes.
bool LibraryPath(const std::string &path, char *full);

// Opens path through the library with flags (KFILE_OPEN_*); on failure prints the line and
// returns null. The caller closes the archive.
ARCHIVEREC *OpenArchive(const std::string &path, uint32_t flags = 0);

// "implode" or "multi:LIST" into the method byte and the multi-method mask.
bool ParseCompress(const std::string &value, uint8_t *method, uint8_t *mask);

// The name of a result of KArchiveAuthenticate, or null for a value it never gives.
const char *AuthName(uint32_t result);

// The public-key blob built into the stager program whose bytes are stub: the key resource
// (type KKEY_RESOURCE_TYPE, name KKEY_RESOURCE_NAME). A Windows program (RxaPeIsImage) has it
// as a real resource: the data that its resource directory gives for that type and name
// (RxaPeResource.h), which must pass KkeyBlobCheck. The Linux program has it as the resource
// compiler put it into its read-only data, in a table that is only addresses the loader fixes
// up, so there the blob is found by its own form instead: the one run of bytes that starts
// with a public-key blob's header and passes KkeyBlobCheck, in a program that carries the
// resource's name. Fails with ERROR_RESOURCE_NAME_NOT_FOUND when the program carries no key,
// and with ERROR_INVALID_DATA when it carries two different ones, when a Windows program's key
// resource is no key blob or when its headers or resource directory are damaged (the text
// says which).
bool RxaStubKey(const RXABYTES &stub, std::string *blob, RXAERROR *error);

// The key built into the stub in front of the archive in the file at path (native), which the
// library has opened, into *blob (RxaStubKey); left empty when the archive has nothing in front
// of it or what is there carries no key. False, with *error, when the stub's key cannot be
// read: a damaged Windows program, two keys, a key resource that is no key, a failed read.
bool RxaPatchStubKey(const std::string &path, std::string *blob, RXAERROR *error);

// Why stub cannot be the program in front of a patch although it is a stager, or "" when it
// can: a Windows program that carries a certificate table already (a signed stub), which
// signing the patch would not cover and the archive behind it would break.
std::string RxaSignedStubProblem(const RXABYTES &stub);

// The length the stager counts of the installation directory dir, given as a native path
// (ScriptDirectoryLength): without its trailing separators, slashes as well as backslashes.
size_t RxaInstallLength(const std::string &dir);
