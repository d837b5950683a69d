// What the rxa commands share (RxaCommon.h).
#include "tools/rxa/RxaCommon.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "kiln/archive/KArchive.h"
#include "kiln/comp/KComp.h"
#include "kiln/err/KErr.h"
#include "kiln/mem/KMem.h"
#include "platform/PlatDebug.h"
#include "platform/PlatError.h"
#include "platform/PlatFile.h"
#include "platform/PlatMessageBox.h"
#include "script/ScriptRules.h"
#include "tools/rxa/RxaInspect.h"
#include "tools/rxa/RxaSystem.h"

// Turns a command's arguments, error codes and progress into checked values and one-line messages,
// with exit statuses a command can return directly. Coded failures meet in Failed, which words the
// code through CodeText; KeyFailed and OpenArchive both end there. PROGRESS keeps its timing in
// the object: Due gates Step and Count, and Done wipes whatever line is still showing. RxaStubKey
// and RxaScriptNameRefusal print nothing and hand their reason back to the caller, and
// RxaInstallLength supplies the length that the latter expects.
int Usage(const char *problem, const char *help) {
  if (problem) fprintf(stderr, "rxa: %s\n", problem);
  const char *end = strstr(help, "\n\n");
  // The + 1 keeps the newline that ends the last usage line; a help text without a blank line is
  // written whole.
  fwrite(help, 1, end ? (size_t)(end - help) + 1 : strlen(help), stderr);
  return kExitUsage;
}

int Help(const char *text) {
  fputs(text, stdout);
  // Output is buffered, so a full disk or closed pipe may show only at the flush.
  return fflush(stdout) == 0 ? kExitOk : kExitFailed;
}

std::string CodeText(uint32_t code) {
  // Where the message table's text is a symbol, the line says it in words.
  switch (code) {
    case KILN_ERROR_NOT_ARCHIVE: return "not an RXA archive";
    case KILN_ERROR_NOT_IN_ARCHIVE: return "no file of that name in the archive";
    case KILN_ERROR_FILE_CORRUPT: return "the file data is corrupt";
    case KILN_ERROR_BAD_ARGUMENT: return "a value the library cannot take";
    case KILN_ERROR_NOT_IMPLEMENTED: return "not supported by this build";
    case KILN_ERROR_REQUIRES_CODEC:
    case KILN_ERROR_REQUIRES_CODEC + 1:
    case KILN_ERROR_REQUIRES_CODEC + 2: return "stored with a method the reader does not know";
    case KILN_ERROR_VERSION_MISMATCH: return "a version the reader does not know";
  }
  char text[512];
  if (KErrCodeText(code, text, sizeof text)) {
    size_t length = strlen(text);
    // A message made only of line ends and spaces shrinks to nothing and falls through to the
    // number below.
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' ||
                          text[length - 1] == ' ')) {
      text[--length] = '\0';
    }
    if (length > 0) return text;
  }
  // Codes with the top bit set read better in hex: 0x80070002 prints as "error 0x80070002", while
  // 1234 prints as "error 1234".
  snprintf(text, sizeof text, (code & 0x80000000u) ? "error 0x%08X" : "error %u", code);
  return text;
}

int Failed(const std::string &subject, const std::string &what, uint32_t code) {
  std::string line = "rxa: " + subject + ": ";
  if (!what.empty()) line += what + ": ";
  line += CodeText(code);
  fprintf(stderr, "%s\n", line.c_str());
  return kExitFailed;
}

namespace {
RXAVERBOSITY g_verbosity = RXA_NORMAL;
}  // namespace

void SetVerbosity(RXAVERBOSITY verbosity) {
  g_verbosity = verbosity;
}

RXAVERBOSITY Verbosity() {
  return g_verbosity;
}

namespace {

// A line of its own on standard error: on a terminal, a progress line that may stand there is
// cleared first, and the next step of the progress draws it again below.
void Line(const char *lead, const std::string &text) {
  fprintf(stderr, "%s%s%s\n", RxaErrorIsTerminal() ? "\r\033[K" : "", lead, text.c_str());
}

}  // namespace

void Warning(const std::string &text) {
  if (g_verbosity != RXA_QUIET) Line("rxa: warning: ", text);
}

bool Refusal(bool force, const std::string &subject, const std::string &what) {
  if (force) {
    Warning(subject + ": " + what);
  } else {
    fprintf(stderr, "rxa: %s: %s\n", subject.c_str(), what.c_str());
  }
  return force;
}

void Verbose(const std::string &text) {
  if (g_verbosity == RXA_VERBOSE) Line("rxa: ", text);
}

int KeyFailed(const std::string &subject, const KKEYERROR &error) {
  // A nonzero errno wins over code and is translated first, because CodeText looks up system error
  // numbers.
  const uint32_t code = error.errnoValue ? PlatErrorFromErrno(error.errnoValue) : error.code;
  return Failed(subject, error.text, code);
}

std::string Quoted(const std::string &text) {
  return "\"" + text + "\"";
}

void PROGRESS::Note(const char *what) {
  if (!terminal || g_verbosity == RXA_QUIET ||
      std::chrono::steady_clock::now() - start < std::chrono::milliseconds(500)) {
    return;
  }
  shown = true;
  fprintf(stderr, "\r\033[Krxa: %s", what);
  fflush(stderr);
}

void PROGRESS::Done() {
  if (shown) fputs("\r\033[K", stderr);
  shown = false;
}

bool ParseArgs(int argc, char **argv, const std::vector<std::string> &valued,
               const std::vector<std::string> &flags, ARGS *args, std::string *problem) {
  bool ended = false;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (ended || arg.empty() || arg[0] != '-' || arg == "-") {
      args->operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      ended = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      args->help = true;
      continue;
    }
    // Every command takes -q and -v, and each applies to the whole command at once.
    if (arg == "-q" || arg == "--quiet" || arg == "-v" || arg == "--verbose") {
      const RXAVERBOSITY wanted = arg == "-q" || arg == "--quiet" ? RXA_QUIET : RXA_VERBOSE;
      if (g_verbosity != RXA_NORMAL && g_verbosity != wanted) {
        *problem = "-q and -v exclude each other";
        return false;
      }
      SetVerbosity(wanted);
      continue;
    }
    std::string name = arg, value;
    bool inlineValue = false;
    const size_t equals = arg.find('=');
    if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
      inlineValue = true;
    }
    bool takesValue = false, isFlag = false;
    for (const std::string &v : valued) takesValue = takesValue || v == name;
    for (const std::string &f : flags) isFlag = isFlag || f == name;
    if (!isFlag && !takesValue) {
      *problem = "unknown option " + name;
      return false;
    }
    if (takesValue && !inlineValue) {
      if (i + 1 >= argc) {
        *problem = name + " takes a value";
        return false;
      }
      value = argv[++i];
    } else if (!takesValue && inlineValue) {
      *problem = name + " takes no value";
      return false;
    }
    args->options.push_back({name, value});
  }
  return true;
}

bool LibraryPath(const std::string &path, char *full) {
  const uint32_t length = PlatPathFull(path.c_str(), full, PLAT_MAX_PATH);
  return length > 0 && length < PLAT_MAX_PATH;
}

ARCHIVEREC *OpenArchive(const std::string &path, uint32_t flags) {
  char full[PLAT_MAX_PATH];
  if (!LibraryPath(path, full)) {
    Failed("archive " + Quoted(path), "", ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  ARCHIVEREC *archive = nullptr;
  if (!KArchiveOpen(full, 0, flags, &archive)) {
    Failed("archive " + Quoted(path), "", KErrGetCode());
    return nullptr;
  }
  return archive;
}

// Outputs are written only on success, and "implode" leaves mask untouched, so the caller must set
// it beforehand.
bool ParseCompress(const std::string &value, uint8_t *method, uint8_t *mask) {
  if (value == "implode") {
    *method = KFILE_COMPRESS_IMPLODE >> 8;
    return true;
  }
  if (value.rfind("multi:", 0) != 0) return false;
  uint8_t bits = 0;
  // The added "+" closes the last part, so "huffman+implode" yields two parts; a bare "multi:"
  // yields one empty part, which is refused below.
  std::string list = value.substr(6) + "+";
  for (size_t start = 0, plus; (plus = list.find('+', start)) != std::string::npos; start = plus + 1) {
    const std::string part = list.substr(start, plus - start);
    uint8_t bit = part == "adpcm1" ? KCOMP_METHOD_ADPCM1 : part == "adpcm2" ? KCOMP_METHOD_ADPCM2
                : part == "huffman" ? KCOMP_METHOD_HUFFMAN : part == "implode" ? KCOMP_METHOD_IMPLODE : 0;
    if (!bit || (bits & bit)) return false;
    bits |= bit;
  }
  // ADPCM1 codes one channel and ADPCM2 two, so a sector cannot take both.
  if ((bits & KCOMP_METHOD_ADPCM1) && (bits & KCOMP_METHOD_ADPCM2)) return false;
  *method = KFILE_COMPRESS_MULTI >> 8;
  *mask = bits;
  return true;
}

const char *AuthName(uint32_t result) {
  switch (result) {
    case KARCHIVE_AUTH_NO_VERDICT: return "KARCHIVE_AUTH_NO_VERDICT";
    case KARCHIVE_AUTH_UNSIGNED: return "KARCHIVE_AUTH_UNSIGNED";
    case KARCHIVE_AUTH_BAD: return "KARCHIVE_AUTH_BAD";
    case KARCHIVE_AUTH_UNKNOWN_VERSION: return "KARCHIVE_AUTH_UNKNOWN_VERSION";
    case KARCHIVE_AUTH_VERIFIED: return "KARCHIVE_AUTH_VERIFIED";
  }
  return nullptr;
}

size_t RxaInstallLength(const std::string &dir) {
  // "C:\Game\" counts as 7, and a path of separators alone as 0.
  size_t length = dir.size();
  while (length > 0 && (dir[length - 1] == '\\' || dir[length - 1] == '/')) --length;
  return length;
}

namespace {

// What rxa was reading when the library's fatal report came: the subject of FatalBox's line.
std::string g_reading;

// While the library reads a file's data, its debugger line (the fatal report's) goes nowhere:
// the box above says it in one line.
void DropDebugLine(const char *) {}

struct QUIET {
  PLATDEBUGOUTPUTFN before;
  explicit QUIET(const std::string &reading) : before(PlatDebugSetOutput(DropDebugLine)) {
    g_reading = reading;
  }
  ~QUIET() {
    PlatDebugSetOutput(before);
    g_reading.clear();
  }
};

std::string Mebibytes(uint64_t bytes) {
  char text[32];
  snprintf(text, sizeof text, "%.1f MiB", (double)bytes / (1024.0 * 1024.0));
  return text;
}

}  // namespace

int FatalBox(const char *text, const char *, uint32_t) {
  static const char kLead[] = "critical error:\n\n";
  std::string reason;
  const char *at = text ? strstr(text, kLead) : nullptr;
  if (at) {
    at += strlen(kLead);
    const char *end = strchr(at, '\n');
    reason.assign(at, end ? end : at + strlen(at));
  }
  while (!reason.empty() && (reason.back() == '\r' || reason.back() == ' ')) reason.pop_back();
  for (uint32_t code : {KILN_ERROR_FILE_CORRUPT, KILN_ERROR_NOT_ARCHIVE,
                        KILN_ERROR_NOT_IN_ARCHIVE, ERROR_NOT_ENOUGH_MEMORY}) {
    char raw[512];
    if (KErrCodeText(code, raw, sizeof raw)) {
      std::string known = raw;
      while (!known.empty() && (known.back() == '\n' || known.back() == '\r')) known.pop_back();
      if (known == reason) reason = CodeText(code);
    }
  }
  if (reason.empty()) reason = "the library reported a fatal error";
  const std::string line =
      "rxa: " + (g_reading.empty() ? std::string() : g_reading + ": ") + reason + "\n";
  fputs(line.c_str(), stderr);
  fflush(stderr);
  return PLAT_IDOK;  // the report then ends the process with its exit status, 1
}

// A decimal number of at most max.
bool ParseNumber(const std::string &text, uint32_t max, uint32_t *number) {
  if (text.empty() || text.size() > 10) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (uint32_t)(c - '0');
  }
  if (value > max) return false;
  *number = (uint32_t)value;
  return true;
}

// The file the library opens for path, as a native path: the platform matches a path's case
// and separators as the system's paths need, which a plain open does not.
std::string LibraryNative(const std::string &path) {
  char full[PLAT_MAX_PATH], native[PLAT_MAX_PATH];
  if (LibraryPath(path, full) && PlatPathToNative(full, native, sizeof native)) return native;
  return path;
}

// Opens path through the library (so that rxa calls an archive what the stager calls one) and
// reads its header and tables for display, from the file the library found.
bool ViewArchive(const std::string &path, RXAVIEW *view) {
  ARCHIVEREC *archive = OpenArchive(path);
  if (!archive) return false;
  KArchiveClose(archive);
  RXAERROR error;
  if (!RxaInspect(LibraryNative(path), view, &error)) {
    Failed("archive " + Quoted(path), error.text, error.code);
    return false;
  }
  return true;
}

bool IsDirectory(const std::string &path) {
  RXAPATHINFO info;
  uint32_t code = 0;
  return RxaPathInfo(path, &info, &code) && info.kind == RXA_PATH_DIRECTORY;
}

// The line for a directory given where a file is wanted.
int NotAFile(const std::string &subject) {
  fprintf(stderr, "rxa: %s: is a directory, not a file\n", subject.c_str());
  return kExitFailed;
}

// The names an archive tells by itself: its script and its signature, and every name that the
// script's Extract lines give, in the script's order. The script is read by the stager's rules
// (script/ScriptRules.h); a NUL ends it.
std::vector<std::string> KnownNames(ARCHIVEREC *archive, const std::string &archivePath) {
  std::vector<std::string> names = {"stager.lst", RXA_SIGNATURE_NAME};
  char *script = nullptr;
  bool loaded;
  {
    QUIET quiet(archivePath + ": stager.lst");
    loaded = KArchiveLoadFile(archive, "stager.lst", (void **)&script, nullptr, 1, 0, nullptr);
  }
  if (!loaded) return names;
  for (const char *line = script; *line;) {
    const char *next = nullptr;
    const std::string text(line, ScriptLineSplit(line, &next, nullptr));
    const char *rest = text.c_str();
    char command[SCRIPT_COMMAND_WORD_SIZE], argument[PLAT_MAX_PATH];
    if (NextArgument(&rest, command, sizeof command) &&
        ScriptCommandOf(command) == SCRIPT_EXTRACT &&
        NextArgument(&rest, argument, sizeof argument)) {
      bool seen = false;
      for (const std::string &name : names) seen = seen || RxaSameName(name, argument);
      if (!seen) names.push_back(argument);
    }
    line = next ? next : line + text.size();
  }
  KMemFree(script, "rxa", __LINE__, 0);
  return names;
}

// The size of name in archive, or false when the archive does not hold it.
bool Holds(ARCHIVEREC *archive, const std::string &name, uint64_t *size) {
  FILEREC *file = nullptr;
  if (!KArchiveOpenFile(archive, name.c_str(), 0, &file)) return false;
  *size = KArchiveGetFileSize(file, nullptr);
  KArchiveCloseFile(file);
  return true;
}

// The path under the output directory for an archive name, or the reason it is refused.
// Backslashes and slashes both divide directories; empty and "." components drop out.
bool NamePath(const std::string &name, std::string *path, std::string *refusal) {
  path->clear();
  if (name[0] == '\\' || name[0] == '/') {
    *refusal = "refused, it is an absolute name";
    return false;
  }
  const char first = name[0];
  if (name.size() >= 2 && name[1] == ':' &&
      ((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z'))) {
    *refusal = "refused, it names a drive";
    return false;
  }
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("\\/", start);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(start, end - start);
    if (part == "..") {
      *refusal = "refused, it leads out of the directory with \"..\"";
      return false;
    }
    if (!part.empty() && part != ".") {
      if (!path->empty()) *path += "/";
      *path += part;
    }
    start = end + 1;
  }
  if (path->empty() || name.back() == '\\' || name.back() == '/') {
    *refusal = "refused, it names no file";
    return false;
  }
  return true;
}

// Loads name from archive whole; on failure prints the line and returns false.
bool Load(ARCHIVEREC *archive, const std::string &archivePath, const std::string &name,
          void **buffer, uint32_t *size) {
  bool loaded;
  {
    QUIET quiet(archivePath + ": " + name);
    loaded = KArchiveLoadFile(archive, name.c_str(), buffer, size, 0, 0, nullptr);
  }
  if (!loaded) {
    Failed(Quoted(name) + " in archive " + Quoted(archivePath), "", KErrGetCode());
    return false;
  }
  return true;
}

void BuildProgress(void *context, size_t filesDone, size_t files, uint64_t bytesDone,
                   uint64_t bytes) {
  BUILDPROGRESS *progress = static_cast<BUILDPROGRESS *>(context);
  const auto now = std::chrono::steady_clock::now();
  if (!progress->line.terminal || now - progress->last < std::chrono::milliseconds(100)) return;
  progress->last = now;
  const std::string text = std::string(progress->what) + ": " + std::to_string(filesDone) + " of " +
                           std::to_string(files) + " files, " + Mebibytes(bytesDone) + " of " +
                           Mebibytes(bytes);
  progress->line.Note(text.c_str());
}
