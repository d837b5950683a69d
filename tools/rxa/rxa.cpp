// rxa: builds RXA archives and looks into them, for the people who build, ship and debug
// patches. `build` lays files out with the writer in this folder; `info` and `list` show the
// header and the tables; `extract` and `cat` take files out through the library's own reader
// (KArchiveLoadFile), so that what they deliver is what the stager would read. `keygen` makes a
// signing key pair with the key library (tools/kkey), `build --sign` signs with it, and
// `verify` checks a signature through the library's own check (KArchiveAuthenticate), for a
// patch with the key its stub carries, which it then judges against the expected key.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "kiln/archive/KArchive.h"
#include "kiln/archive/KArchiveCipher.h"
#include "kiln/comp/KComp.h"
#include "kiln/comp/KCompImplode.h"
#include "kiln/err/KErr.h"
#include "kiln/mem/KMem.h"
#include "kiln/util/KStr.h"
#include "platform/PlatDebug.h"
#include "platform/PlatError.h"
#include "platform/PlatFile.h"
#include "platform/PlatMessageBox.h"
#include "platform/PlatModule.h"
#include "platform/PlatResource.h"
#include "script/ScriptRules.h"
#include "script/Version.h"
#include "tools/kkey/Kkey.h"
#include "tools/rxa/RxaCommands.h"
#include "tools/rxa/RxaCommon.h"
#include "tools/rxa/RxaFile.h"
#include "tools/rxa/RxaInspect.h"
#include "tools/rxa/RxaSystem.h"
#include "tools/rxa/RxaWriter.h"

namespace {

const char kUsage[] =
    "Usage: rxa build -o OUT [options] FILE[=NAME]...\n"
    "       rxa info ARCHIVE\n"
    "       rxa list ARCHIVE [--names FILE]\n"
    "       rxa extract ARCHIVE [NAME...] [-C DIR] [--read-ahead]\n"
    "       rxa cat ARCHIVE NAME\n"
    "       rxa expand --capacity N [--implode] IN OUT\n"
    "       rxa keygen -o NAME\n"
    "       rxa verify ARCHIVE [--key BLOB]\n"
    "       rxa make-patch --old DIR --new DIR --stub STAGER --sign KEY.pem -o PATCH [options]\n"
    "       rxa show PATCH [--key BLOB] [--install DIR]\n"
    "       rxa --help, rxa COMMAND --help, rxa --version\n";

const char kHelp[] =
    "\n"
    "Builds RXA archives and shows and extracts what they hold. Names inside an archive\n"
    "use backslashes and are matched without regard to the case of ASCII letters.\n"
    "\n"
    "build    writes an archive of the files given (see rxa build --help).\n"
    "info     prints where the header is, its fields and the table counts.\n"
    "list     prints every used hash slot with its block entry.\n"
    "extract  writes each NAME as a file under DIR.\n"
    "cat      writes NAME's contents to standard output.\n"
    "expand   decodes one compressed sector, as the reader would (see rxa expand --help).\n"
    "keygen   makes a signing key pair, NAME.pem and NAME.pub.\n"
    "verify   checks an archive's signature as the stager does and prints the result.\n"
    "make-patch  writes the patch from an old to a new game tree (see rxa make-patch --help).\n"
    "show     prints what a patch will do when the stager runs it (see rxa show --help).\n"
    "\n"
    "Exit status: 0 done, 1 a file or archive failed (one line on stderr each) or, for verify,\n"
    "an archive that is not verified, 2 wrong usage.\n";

const char kBuildHelp[] =
    "Usage: rxa build -o OUT [options] FILE[=NAME]...\n"
    "\n"
    "Writes the archive OUT holding each FILE under NAME; without NAME, under FILE's path\n"
    "as given with slashes turned into backslashes. The last '=' of an argument divides\n"
    "FILE from NAME. OUT is replaced only once the whole archive is written.\n"
    "\n"
    "  -o OUT             the archive to write\n"
    "  --sector-shift N   sectors of 512 << N bytes, N from 0 to 15 (default 3: 4096)\n"
    "  --hash-entries N   hash table entries: a power of two, at least the number of\n"
    "                     files (default: the smallest power of two at least twice the\n"
    "                     number of files, and at least 16)\n"
    "  --encrypt          encipher every file\n"
    "  --fix-key          adjust each file's key by its offset and size (with --encrypt)\n"
    "  --compress METHOD  implode: imploded sectors; multi:LIST: multi-method sectors of\n"
    "                     the methods in LIST (adpcm1, adpcm2, huffman, implode joined by\n"
    "                     '+'), applied in that order; a sector that does not shrink is\n"
    "                     stored as it is. ADPCM is lossy: such a file extracts to what the\n"
    "                     coding kept\n"
    "  --implode-dict N   the implode dictionary: 1024, 2048 or 4096 bytes (default 4096)\n"
    "  --implode-literals plain or coded (default plain)\n"
    "  --huffman-table N  the Huffman weight table, 0 (adaptive) to 8 (default 0)\n"
    "  --prefix FILE      put the archive behind FILE's bytes, at the next multiple of 512\n"
    "  --stub STAGER      write a patch executable: the stager program STAGER, zero padding\n"
    "                     to the next multiple of 512, then the archive; OUT can be run\n"
    "  --sign KEY.pem     sign the archive with the 512-bit RSA private key in KEY.pem\n"
    "                     (see rxa keygen): adds the file \"(signature)\", always stored\n"
    "                     plain, whatever --encrypt and --compress say\n"
    "  --force            build what is refused otherwise (a name with \"..\", a drive or an\n"
    "                     absolute form; an output that is an input; with --stub, no\n"
    "                     stager.lst, no --sign, a key other than the stub's, or a stub\n"
    "                     that carries an Authenticode signature already), with a warning\n"
    "\n"
    "A patch for Windows is signed for Windows (osslsigncode sign) once it is built: the\n"
    "certificate table that signing appends behind the archive is where the stager and rxa\n"
    "expect it. A signed stub is refused: sign the patch, not the stub.\n";

const char kInfoHelp[] =
    "Usage: rxa info ARCHIVE\n"
    "\n"
    "Prints the header's offset in the file and its fields, the sector size, the number of\n"
    "hash slots in use, deleted and empty, the number of blocks and of files, and the\n"
    "bytes behind the archive; for a signed Windows program also where its certificate\n"
    "table lies.\n";

const char kListHelp[] =
    "Usage: rxa list ARCHIVE [--names FILE]\n"
    "\n"
    "Prints one line for every hash slot that is not empty: the slot, the two name hashes,\n"
    "the variant code and class, the block index, the block's data offset (from the\n"
    "header), stored size, file size and flags. An archive holds no names; with --names,\n"
    "a file of names, one a line, the name whose hashes a slot holds is printed last.\n";

const char kExtractHelp[] =
    "Usage: rxa extract ARCHIVE [NAME...] [-C DIR] [--read-ahead]\n"
    "\n"
    "Without NAME, every name the archive tells (stager.lst, (signature) and the names of the\n"
    "script's Extract lines) that it holds. Writes each NAME as a file under DIR (default: the current directory; made when\n"
    "missing), its backslashes taken as directories. A file is written whole or not at\n"
    "all. A name that is absolute (a leading backslash or slash, or a drive such as C:)\n"
    "or that holds a \"..\" component is refused. The other names are still extracted.\n"
    "\n"
    "  -C DIR        the directory to write under\n"
    "  --read-ahead  open the archive in read-ahead mode: the library's worker thread\n"
    "                carries out the reads, as it would for a program that asks for it\n";

const char kCatHelp[] =
    "Usage: rxa cat ARCHIVE NAME\n"
    "\n"
    "Writes NAME's contents to standard output.\n";

const char kExpandHelp[] =
    "Usage: rxa expand --capacity N [--implode] IN OUT\n"
    "\n"
    "Decodes the raw block in the file IN, one sector's stored bytes as it sits in an archive\n"
    "(deciphered), into OUT: a multi-method block (its mask byte first), or with --implode an\n"
    "implode stream. N is the sector's expected size, the most bytes that may come out. Prints\n"
    "how many bytes came out; OUT is written whole or not at all.\n";

const char kKeygenHelp[] =
    "Usage: rxa keygen -o NAME\n"
    "\n"
    "Writes NAME.pem, a new 512-bit RSA private key in PEM form (mode 0600), and NAME.pub,\n"
    "its 84-byte public-key blob, the form the stager carries built in. Existing files are\n"
    "never replaced: the command fails and writes nothing. Keep NAME.pem offline; whoever\n"
    "holds it can sign archives that the stager takes as the maker's.\n";

const char kVerifyHelp[] =
    "Usage: rxa verify ARCHIVE [--key BLOB]\n"
    "\n"
    "Checks the archive's signature exactly as the stager does and prints the result's name:\n"
    "KARCHIVE_AUTH_VERIFIED, KARCHIVE_AUTH_UNSIGNED (no \"(signature)\"), KARCHIVE_AUTH_BAD\n"
    "(an unusable signature file, or one that does not match), KARCHIVE_AUTH_UNKNOWN_VERSION,\n"
    "or KARCHIVE_AUTH_NO_VERDICT (the check could not be made).\n"
    "\n"
    "A patch (an archive behind a stager program) is checked against the key built into its\n"
    "stager, the key the player's run checks it with, and a second line says whether that is\n"
    "the expected key, the one built into rxa or the public-key blob BLOB (NAME.pub of rxa\n"
    "keygen): \"key: the stub's key is the expected key\" or \"key: the stub carries another\n"
    "key\" (a patch whose stub carries a key of its own verifies against itself). An archive\n"
    "with no stager in front is checked against the expected key. Exit status 0 only for a\n"
    "verified archive whose stub, when it has one, carries the expected key.\n";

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

// The public-key blob built into rxa itself (its key resource), into *blob; false when it
// carries none.
bool BuiltInKey(std::string *blob) {
  PLATMODULE self = PlatModuleSelf();
  PLATRESOURCE resource = PlatResourceFind(self, "#256", KKEY_RESOURCE_NAME, PLAT_LANG_DEFAULT);
  PLATRESOURCEDATA data = resource ? PlatResourceLoad(self, resource) : nullptr;
  const void *bytes = data ? PlatResourceLock(data) : nullptr;
  if (bytes) blob->assign(static_cast<const char *>(bytes), PlatResourceSize(self, resource));
  if (data) PlatResourceFree(data);
  return bytes != nullptr;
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

std::string FlagWords(uint32_t flags) {
  std::string words;
  auto add = [&words](const char *word) {
    if (!words.empty()) words += ",";
    words += word;
  };
  if (flags & KFILE_FLAG_EXISTS) add("exists");
  const uint32_t method = (flags & KFILE_COMPRESS_MASK) >> 8;
  if (method == 1) {
    add("implode");
  } else if (method == 2) {
    add("multi");
  } else if (method != 0) {
    char text[16];
    snprintf(text, sizeof text, "method%u", method);
    add(text);
  }
  if (flags & KFILE_FLAG_ENCRYPTED) add("encrypted");
  if (flags & KFILE_FLAG_FIX_KEY) add("fix-key");
  return words.empty() ? "-" : words;
}

int Info(int argc, char **argv) {
  ARGS args;
  std::string problem;
  if (!ParseArgs(argc, argv, {}, {}, &args, &problem)) return Usage(problem.c_str(), kInfoHelp);
  if (args.help) return Help(kInfoHelp);
  if (args.operands.size() != 1) return Usage("info takes one ARCHIVE", kInfoHelp);
  RXAVIEW view;
  if (!ViewArchive(args.operands[0], &view)) return kExitFailed;
  const ARCHIVEHEADER &h = view.header;
  uint32_t used = 0, deleted = 0, files = 0;
  for (const HASHENTRY &e : view.hash) {
    if (e.blockIndex == KFILE_HASH_DELETED) {
      ++deleted;
    } else if (e.blockIndex != KFILE_HASH_EMPTY) {
      ++used;
    }
  }
  for (const BLOCKENTRY &b : view.blocks) files += (b.flags & KFILE_FLAG_EXISTS) ? 1 : 0;
  const uint32_t shift = h.sectorShift & 0xFF;
  printf("header offset     %u\n", view.headerOffset);
  printf("magic             0x%08X\n", h.magic);
  printf("header size       %u\n", h.headerSize);
  printf("archive size      %u\n", h.archiveSize);
  printf("format version    %u\n", h.formatVersion);
  printf("sector shift      %u\n", h.sectorShift);
  printf("sector size       %u\n", RxaSectorSize(shift));
  printf("hash table        offset %u, %u entries\n", h.hashTableOffset, h.hashEntryCount);
  printf("block table       offset %u, %u entries\n", h.blockTableOffset, h.blockEntryCount);
  printf("hash slots        %u used, %u deleted, %u empty\n", used, deleted,
         (uint32_t)view.hash.size() - used - deleted);
  printf("files             %u\n", files);
  printf("trailing bytes    %u\n", view.trailing);
  if (view.certificateSize > 0) {
    printf("certificate table offset %u, %u bytes\n", view.certificateOffset,
           view.certificateSize);
  }
  return fflush(stdout) == 0 ? kExitOk : kExitFailed;
}

// A refusal of build: with --force a warning and the build goes on (true), otherwise the failure
// line (false). A patch the stager refuses must stay possible to make, to test the stager with.
bool Refusal(bool force, const std::string &subject, const std::string &what) {
  fprintf(stderr, "rxa: %s%s: %s\n", force ? "warning: " : "", subject.c_str(), what.c_str());
  return force;
}

// The files build reads: the inputs, and the prefix or stub and the key when given.
std::vector<std::string> WithExtras(const std::vector<std::string> &paths,
                                    const std::string &prefix, const std::string &key) {
  std::vector<std::string> all = paths;
  if (!prefix.empty()) all.push_back(prefix);
  if (!key.empty()) all.push_back(key);
  return all;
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

// The library's fatal report, in a tool: one line on standard error and exit status 1, never a
// window that waits for a click nor the report's page of text. The report hands its box only the
// text; the reason is the code's text in it, put in plain words. What rxa was reading when the
// report came names the line's subject.
std::string g_reading;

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

// The lines of a names file: CR LF or LF line ends, empty lines skipped.
std::vector<std::string> NameLines(const RXABYTES &bytes) {
  std::vector<std::string> names;
  std::string line;
  for (size_t i = 0; i <= bytes.size(); ++i) {
    if (i == bytes.size() || bytes[i] == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) names.push_back(line);
      line.clear();
    } else {
      line += (char)bytes[i];
    }
  }
  return names;
}

int List(int argc, char **argv) {
  ARGS args;
  std::string problem;
  if (!ParseArgs(argc, argv, {"--names"}, {}, &args, &problem)) {
    return Usage(problem.c_str(), kListHelp);
  }
  if (args.help) return Help(kListHelp);
  if (args.operands.size() != 1) return Usage("list takes one ARCHIVE", kListHelp);
  std::string namesPath;
  for (const auto &option : args.options) namesPath = option.second;

  // Names by their check hashes; the hashes fold case, so one name stands for all its cases.
  std::map<uint64_t, std::string> names;
  if (!namesPath.empty()) {
    RXABYTES bytes;
    RXAERROR error;
    if (!RxaFileRead(namesPath, &bytes, &error)) {
      return Failed("names file " + Quoted(namesPath), error.text, error.code);
    }
    KArchiveBuildCipherTable();
    for (const std::string &name : NameLines(bytes)) {
      const uint64_t key = (uint64_t)KArchiveHashString(name.c_str(), KFILE_HASH_NAME_A) << 32 |
                           KArchiveHashString(name.c_str(), KFILE_HASH_NAME_B);
      names.emplace(key, name);
    }
  }
  ARCHIVEREC *archive = OpenArchive(args.operands[0]);
  if (!archive) return kExitFailed;
  KArchiveBuildCipherTable();
  for (const std::string &name : KnownNames(archive, args.operands[0])) {
    const uint64_t key = (uint64_t)KArchiveHashString(name.c_str(), KFILE_HASH_NAME_A) << 32 |
                         KArchiveHashString(name.c_str(), KFILE_HASH_NAME_B);
    names.emplace(key, name);
  }
  KArchiveClose(archive);
  RXAVIEW view;
  if (!ViewArchive(args.operands[0], &view)) return kExitFailed;
  printf("%6s  %-8s  %-8s  %-7s  %6s  %10s  %10s  %10s  %-8s  %s\n", "slot", "hash A", "hash B",
         "variant", "block", "offset", "stored", "size", "flags", "(name)");
  for (uint32_t slot = 0; slot < view.hash.size(); ++slot) {
    const HASHENTRY &e = view.hash[slot];
    if (e.blockIndex == KFILE_HASH_EMPTY) continue;
    const auto found = names.find((uint64_t)e.nameHashA << 32 | e.nameHashB);
    const std::string name = found == names.end() ? "" : found->second;
    printf("%6u  %08X  %08X  %04X/%02X  ", slot, e.nameHashA, e.nameHashB, e.variantCode,
           e.variantClass);
    if (e.blockIndex == KFILE_HASH_DELETED) {
      printf("%6s  %10s  %10s  %10s  %-8s  %s\n", "-", "-", "-", "-", "deleted", name.c_str());
    } else if (e.blockIndex >= view.blocks.size()) {
      printf("%6u  %10s  %10s  %10s  %-8s  %s\n", e.blockIndex, "-", "-", "-", "no-block",
             name.c_str());
    } else {
      const BLOCKENTRY &b = view.blocks[e.blockIndex];
      printf("%6u  %10u  %10u  %10u  %08X  %s%s%s\n", e.blockIndex, b.dataOffset, b.storedSize,
             b.fileSize, b.flags, FlagWords(b.flags).c_str(), name.empty() ? "" : "  ",
             name.c_str());
    }
  }
  return fflush(stdout) == 0 ? kExitOk : kExitFailed;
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

// The progress line of build and extract: files and bytes done of the totals, at most ten
// times a second, on a terminal only.
struct BUILDPROGRESS {
  const char *what;
  PROGRESS line;
  std::chrono::steady_clock::time_point last;
};

std::string Mebibytes(uint64_t bytes) {
  char text[32];
  snprintf(text, sizeof text, "%.1f MiB", (double)bytes / (1024.0 * 1024.0));
  return text;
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

int Extract(int argc, char **argv) {
  ARGS args;
  std::string problem;
  if (!ParseArgs(argc, argv, {"-C"}, {"--read-ahead"}, &args, &problem)) {
    return Usage(problem.c_str(), kExtractHelp);
  }
  if (args.help) return Help(kExtractHelp);
  if (args.operands.empty()) return Usage("extract takes ARCHIVE", kExtractHelp);
  std::string directory = ".";
  uint32_t openFlags = 0;
  for (const auto &option : args.options) {
    if (option.first == "--read-ahead") {
      openFlags |= KFILE_OPEN_READ_AHEAD;
    } else {
      directory = option.second;
    }
  }
  if (directory.empty()) return Usage("-C takes a directory", kExtractHelp);
  for (size_t i = 1; i < args.operands.size(); ++i) {
    if (args.operands[i].empty()) return Usage("a NAME is empty", kExtractHelp);
  }

  const std::string &archivePath = args.operands[0];
  ARCHIVEREC *archive = OpenArchive(archivePath, openFlags);
  if (!archive) return kExitFailed;
  // Without names, every name the archive tells by itself that it holds.
  std::vector<std::string> names(args.operands.begin() + 1, args.operands.end());
  uint64_t bytes = 0, size64 = 0;
  if (names.empty()) {
    for (const std::string &name : KnownNames(archive, archivePath)) {
      if (Holds(archive, name, &size64)) names.push_back(name);
    }
  }
  for (const std::string &name : names) bytes += Holds(archive, name, &size64) ? size64 : 0;
  int result = kExitOk;
  BUILDPROGRESS shown = {"extracting", PROGRESS(), {}};
  PROGRESS &progress = shown.line;
  uint64_t bytesDone = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    BuildProgress(&shown, i, names.size(), bytesDone, bytes);
    const std::string &name = names[i];
    std::string relative, refusal;
    if (!NamePath(name, &relative, &refusal)) {
      progress.Done();
      result = Failed(Quoted(name), refusal, ERROR_BAD_PATHNAME);
      continue;
    }
    void *buffer = nullptr;
    uint32_t size = 0;
    if (!Load(archive, archivePath, name, &buffer, &size)) {
      progress.Done();
      result = kExitFailed;
      continue;
    }
    bytesDone += size;
    // Directories are made only once the contents are in hand, so that a name that cannot be
    // read leaves nothing behind.
    const std::string path = directory + "/" + relative;
    RXAERROR error;
    const size_t slash = path.find_last_of('/');
    bool ok = RxaMakeDirectories(path.substr(0, slash), &error);
    if (!ok) {
      progress.Done();
      result = Failed(Quoted(name) + " from archive " + Quoted(archivePath), error.text,
                      error.code);
    } else if (IsDirectory(path)) {
      progress.Done();
      result = NotAFile("file " + Quoted(path));
    } else if (!RxaFileWriteAtomic(path, buffer, size, &error)) {
      progress.Done();
      result = Failed("file " + Quoted(path), error.text, error.code);
    }
    KMemFree(buffer, "rxa", __LINE__, 0);
  }
  progress.Done();
  KArchiveClose(archive);
  return result;
}

int Cat(int argc, char **argv) {
  ARGS args;
  std::string problem;
  if (!ParseArgs(argc, argv, {}, {}, &args, &problem)) return Usage(problem.c_str(), kCatHelp);
  if (args.help) return Help(kCatHelp);
  if (args.operands.size() != 2) return Usage("cat takes ARCHIVE and one NAME", kCatHelp);
  if (args.operands[1].empty()) return Usage("NAME is empty", kCatHelp);
  ARCHIVEREC *archive = OpenArchive(args.operands[0]);
  if (!archive) return kExitFailed;
  void *buffer = nullptr;
  uint32_t size = 0;
  int result = kExitOk;
  if (!Load(archive, args.operands[0], args.operands[1], &buffer, &size)) {
    result = kExitFailed;
  } else {
    RxaOutputBinary();
    const bool written = fwrite(buffer, 1, size, stdout) == size && fflush(stdout) == 0;
    if (!written) {
      result = Failed("standard output", "cannot be written", PlatErrorFromErrno(errno));
    }
    KMemFree(buffer, "rxa", __LINE__, 0);
  }
  KArchiveClose(archive);
  return result;
}

int Build(int argc, char **argv) {
  ARGS args;
  std::string problem;
  if (!ParseArgs(argc, argv,
                 {"-o", "--sector-shift", "--hash-entries", "--prefix", "--stub", "--compress",
                  "--implode-dict", "--implode-literals", "--huffman-table", "--sign"},
                 {"--encrypt", "--fix-key", "--force"}, &args, &problem)) {
    return Usage(problem.c_str(), kBuildHelp);
  }
  if (args.help) return Help(kBuildHelp);

  RXAOPTIONS options;
  std::string out, prefixPath, keyPath;
  bool program = false;  // --stub: the result is a program to run
  uint8_t method = 0;
  bool hashGiven = false, force = false;
  for (const auto &option : args.options) {
    const std::string &name = option.first, &value = option.second;
    if (name == "-o") {
      out = value;
    } else if (name == "--sector-shift") {
      if (!ParseNumber(value, RXA_MAX_SECTOR_SHIFT, &options.sectorShift)) {
        return Usage("--sector-shift takes a number from 0 to 15", kBuildHelp);
      }
    } else if (name == "--hash-entries") {
      if (!ParseNumber(value, RXA_MAX_HASH_ENTRIES, &options.hashEntries) ||
          options.hashEntries == 0 || (options.hashEntries & (options.hashEntries - 1)) != 0) {
        return Usage("--hash-entries takes a power of two up to 16777216", kBuildHelp);
      }
      hashGiven = true;
    } else if (name == "--prefix" || name == "--stub") {
      if (!prefixPath.empty()) return Usage("--prefix and --stub name one file, once", kBuildHelp);
      prefixPath = value;
      program = name == "--stub";
      if (prefixPath.empty()) return Usage(program ? "--stub takes the stager program"
                                                   : "--prefix takes a file", kBuildHelp);
    } else if (name == "--compress") {
      if (!ParseCompress(value, &method, &options.compression.multiMask)) {
        return Usage("--compress takes implode or multi:LIST (LIST of adpcm1, adpcm2, huffman, "
                     "implode joined by '+'; adpcm1 and adpcm2 exclude each other)", kBuildHelp);
      }
    } else if (name == "--implode-dict") {
      uint32_t size = 0;
      if (!ParseNumber(value, 4096, &size) || (size != 1024 && size != 2048 && size != 4096)) {
        return Usage("--implode-dict takes 1024, 2048 or 4096", kBuildHelp);
      }
      options.compression.implodeDictionary = size == 1024 ? 4 : size == 2048 ? 5 : 6;
    } else if (name == "--implode-literals") {
      if (value != "plain" && value != "coded") {
        return Usage("--implode-literals takes plain or coded", kBuildHelp);
      }
      options.compression.implodeLiterals = value == "coded" ? 1 : 0;
    } else if (name == "--huffman-table") {
      if (!ParseNumber(value, 8, &options.compression.huffmanTable)) {
        return Usage("--huffman-table takes a number from 0 to 8", kBuildHelp);
      }
    } else if (name == "--sign") {
      keyPath = value;
      if (keyPath.empty()) return Usage("--sign takes a key file", kBuildHelp);
    } else if (name == "--encrypt") {
      options.encrypt = true;
    } else if (name == "--fix-key") {
      options.fixKey = true;
    } else if (name == "--force") {
      force = true;
    }
  }
  if (out.empty()) return Usage("build needs -o OUT", kBuildHelp);
  if (options.fixKey && !options.encrypt) return Usage("--fix-key needs --encrypt", kBuildHelp);
  if (args.operands.empty()) return Usage("build takes at least one FILE", kBuildHelp);
  const size_t files = args.operands.size() + (keyPath.empty() ? 0 : 1);
  if (hashGiven && options.hashEntries < files) {
    return Usage(keyPath.empty() ? "--hash-entries must be at least the number of files"
                                 : "--hash-entries must be at least the number of files and "
                                   "one for the signature",
                 kBuildHelp);
  }

  std::vector<std::string> paths;
  std::vector<RXASOURCE> inputs(args.operands.size());
  for (size_t i = 0; i < args.operands.size(); ++i) {
    const std::string &arg = args.operands[i];
    const size_t equals = arg.find_last_of('=');
    std::string path = arg, name;
    if (equals != std::string::npos) {
      path = arg.substr(0, equals);
      name = arg.substr(equals + 1);
      if (path.empty() || name.empty()) return Usage("FILE=NAME needs both parts", kBuildHelp);
    } else {
      name = path;
      for (char &c : name) {
        if (c == '/') c = '\\';
      }
    }
    if (!keyPath.empty() && RxaSameName(name, RXA_SIGNATURE_NAME)) {
      return Usage("with --sign no FILE may be named \"(signature)\"", kBuildHelp);
    }
    std::string relative, refusal;
    if (!NamePath(name, &relative, &refusal) &&
        !Refusal(force, "name " + Quoted(name), refusal.substr(strlen("refused, ")))) {
      return kExitFailed;
    }
    paths.push_back(path);
    inputs[i].path = path;
    inputs[i].name = name;
    inputs[i].method = method;
  }
  // An input that is the output would be gone, or half the archive, by the time it is read.
  for (const std::string &input : WithExtras(paths, prefixPath, keyPath)) {
    if (RxaSameFile(input, out) &&
        !Refusal(force, "archive " + Quoted(out), "is also an input (" + Quoted(input) + ")")) {
      return kExitFailed;
    }
  }
  // The key file's own reading names a directory in its place.
  for (const std::string &input : WithExtras(paths, prefixPath, "")) {
    if (IsDirectory(input)) return NotAFile("file " + Quoted(input));
  }
  if (IsDirectory(out)) return NotAFile("archive " + Quoted(out));

  RXAERROR error;
  if (!prefixPath.empty() && !RxaFileRead(prefixPath, &options.prefix, &error)) {
    return Failed((program ? "stub " : "prefix ") + Quoted(prefixPath), error.text, error.code);
  }
  // The key is read and checked before any input, so that a wrong key costs no reading.
  KKEYBYTES signingBlob;
  if (!keyPath.empty()) {
    KKEYERROR keyError;
    if (!KkeyFileRead(keyPath, &options.signingKey, &keyError) ||
        !KkeyPublicBlob(options.signingKey, &signingBlob, &keyError)) {
      return KeyFailed("key " + Quoted(keyPath), keyError);
    }
  }
  // A patch that the stager it carries would refuse to run is caught here rather than on the
  // user's machine: the stager runs only a verified archive, with the key built into it, and
  // only its stager.lst.
  if (program) {
    const std::string signedStub = RxaSignedStubProblem(options.prefix);
    if (!signedStub.empty() && !Refusal(force, "stub " + Quoted(prefixPath), signedStub)) {
      return kExitFailed;
    }
    bool script = false;
    for (const RXASOURCE &input : inputs) script = script || RxaSameName(input.name, "stager.lst");
    if (!script && !Refusal(force, "patch " + Quoted(out),
                            "holds no stager.lst, so the stager would have nothing to run")) {
      return kExitFailed;
    }
    if (keyPath.empty()) {
      if (!Refusal(force, "patch " + Quoted(out),
                   "is not signed (--sign), so the stager would refuse to run it")) {
        return kExitFailed;
      }
    } else {
      std::string stubKey;
      RXAERROR keyError;
      if (!RxaStubKey(options.prefix, &stubKey, &keyError)) {
        if (!Refusal(force, "stub " + Quoted(prefixPath),
                     keyError.text + ", so it cannot verify the patch")) {
          return kExitFailed;
        }
      } else if (stubKey != std::string(signingBlob.begin(), signingBlob.end()) &&
                 !Refusal(force, "key " + Quoted(keyPath),
                          "is not the key built into the stub " + Quoted(prefixPath) +
                              ", so the stager would refuse to run the patch")) {
        return kExitFailed;
      }
    }
  }
  BUILDPROGRESS progress = {"building", PROGRESS(), {}};
  const bool written = RxaBuildFile(inputs, options, out, program, BuildProgress, &progress,
                                    &error);
  progress.line.Done();
  if (!written) return Failed("archive " + Quoted(out), error.text, error.code);
  return kExitOk;
}

int Expand(int argc, char **argv) {
  ARGS args;
  std::string problem;
  if (!ParseArgs(argc, argv, {"--capacity"}, {"--implode"}, &args, &problem)) {
    return Usage(problem.c_str(), kExpandHelp);
  }
  if (args.help) return Help(kExpandHelp);
  uint32_t capacity = 0;
  bool capacityGiven = false, implode = false;
  for (const auto &option : args.options) {
    if (option.first == "--capacity") {
      if (!ParseNumber(option.second, 0x7FFFFFFF, &capacity) || capacity == 0) {
        return Usage("--capacity takes a number of bytes above 0", kExpandHelp);
      }
      capacityGiven = true;
    } else if (option.first == "--implode") {
      implode = true;
    }
  }
  if (!capacityGiven) return Usage("expand needs --capacity N", kExpandHelp);
  if (args.operands.size() != 2) return Usage("expand takes IN and OUT", kExpandHelp);
  RXABYTES in;
  RXAERROR error;
  if (!RxaFileRead(args.operands[0], &in, &error)) {
    return Failed("file " + Quoted(args.operands[0]), error.text, error.code);
  }
  if (in.empty()) return Failed("file " + Quoted(args.operands[0]), "is empty", ERROR_INVALID_DATA);
  RXABYTES out(capacity);
  uint32_t produced = capacity;
  if (implode) {
    KCOMPIMPLODEWORK *work = KCompImplodeCreateWork("rxa", __LINE__);
    produced = KCompImplodeDecodeSector(work, out.data(), capacity, in.data(), (uint32_t)in.size());
    KCompImplodeFreeWork(work, "rxa", __LINE__);
  } else if (!KCompExpand(out.data(), &produced, in.data(), (uint32_t)in.size())) {
    uint32_t code = KErrGetCode();
    return Failed("block " + Quoted(args.operands[0]),
                  in.size() > capacity ? "is longer than the capacity" : "names an unknown method",
                  in.size() > capacity ? ERROR_INVALID_PARAMETER : (code ? code : ERROR_INVALID_DATA));
  }
  if (IsDirectory(args.operands[1])) return NotAFile("file " + Quoted(args.operands[1]));
  if (!RxaFileWriteAtomic(args.operands[1], out.data(), produced, &error)) {
    return Failed("file " + Quoted(args.operands[1]), error.text, error.code);
  }
  printf("%u bytes\n", produced);
  return kExitOk;
}

int Keygen(int argc, char **argv) {
  ARGS args;
  std::string problem;
  if (!ParseArgs(argc, argv, {"-o"}, {}, &args, &problem)) {
    return Usage(problem.c_str(), kKeygenHelp);
  }
  if (args.help) return Help(kKeygenHelp);
  if (!args.operands.empty()) return Usage("keygen takes no operands", kKeygenHelp);
  std::string name;
  for (const auto &option : args.options) name = option.second;
  if (name.empty()) return Usage("keygen needs -o NAME", kKeygenHelp);
  if (name.back() == '/' || name.back() == '\\') {
    return Usage("keygen -o takes a NAME for the key files, not a directory", kKeygenHelp);
  }
  KKEYERROR error;
  if (!KkeyWritePair(name, false, &error)) return KeyFailed("key pair " + Quoted(name), error);
  return kExitOk;
}

int Verify(int argc, char **argv) {
  ARGS args;
  std::string problem;
  if (!ParseArgs(argc, argv, {"--key"}, {}, &args, &problem)) {
    return Usage(problem.c_str(), kVerifyHelp);
  }
  if (args.help) return Help(kVerifyHelp);
  if (args.operands.size() != 1) return Usage("verify takes one ARCHIVE", kVerifyHelp);
  std::string keyPath;
  bool keyGiven = false;
  for (const auto &option : args.options) {
    keyPath = option.second;
    keyGiven = true;
  }
  if (keyGiven && keyPath.empty()) return Usage("--key takes a key file", kVerifyHelp);
  // A blob the check cannot import would only show as no verdict; its fault is named instead.
  std::string blob;
  if (keyGiven) {
    KKEYERROR error;
    if (!KkeyFileRead(keyPath, &blob, &error) ||
        !KkeyBlobCheck(reinterpret_cast<const uint8_t *>(blob.data()), blob.size(), &error)) {
      return KeyFailed("key " + Quoted(keyPath), error);
    }
  }
  const std::string &path = args.operands[0];
  ARCHIVEREC *archive = OpenArchive(path);
  if (!archive) return kExitFailed;
  // A patch is checked with the key its stager carries, as the player's run checks it; that
  // key is then judged against the expected one, or a patch that brings a key of its own would
  // pass on its own word.
  std::string stubKey;
  RXAERROR stubError;
  if (!RxaPatchStubKey(LibraryNative(path), &stubKey, &stubError)) {
    KArchiveClose(archive);
    return Failed("stub of " + Quoted(path), stubError.text, stubError.code);
  }
  if (!stubKey.empty() && !keyGiven && !BuiltInKey(&blob)) blob.clear();
  const std::string &checkKey = stubKey.empty() ? blob : stubKey;
  uint32_t result = KARCHIVE_AUTH_NO_VERDICT;
  if (!stubKey.empty() || keyGiven) {
    KArchiveAuthenticateWithKey(archive, checkKey.data(), (uint32_t)checkKey.size(), &result);
  } else {
    KArchiveAuthenticate(archive, &result);
  }
  KArchiveClose(archive);
  const char *name = AuthName(result);
  if (name) {
    printf("%s\n", name);
  } else {
    printf("result %u\n", result);
  }
  const bool expected = stubKey.empty() || stubKey == blob;
  if (!stubKey.empty()) {
    printf("key: %s\n", expected ? "the stub's key is the expected key"
                                  : "the stub carries another key");
  }
  if (fflush(stdout) != 0) return kExitFailed;
  return result == KARCHIVE_AUTH_VERIFIED && expected ? kExitOk : kExitFailed;
}

int Run(int argc, char **argv) {
  if (argc < 2) return Usage(nullptr, kUsage);
  const std::string command = argv[1];
  if (command == "--help" || command == "-h") {
    fputs(kUsage, stdout);
    return Help(kHelp);
  }
  if (command == "--version") {
    puts(STAGER_VERSION_LINE("rxa"));
    return fflush(stdout) == 0 ? kExitOk : kExitFailed;
  }
  if (command == "build") return Build(argc - 2, argv + 2);
  if (command == "info") return Info(argc - 2, argv + 2);
  if (command == "list") return List(argc - 2, argv + 2);
  if (command == "extract") return Extract(argc - 2, argv + 2);
  if (command == "cat") return Cat(argc - 2, argv + 2);
  if (command == "expand") return Expand(argc - 2, argv + 2);
  if (command == "keygen") return Keygen(argc - 2, argv + 2);
  if (command == "verify") return Verify(argc - 2, argv + 2);
  if (command == "make-patch") return MakePatch(argc - 2, argv + 2);
  if (command == "show") return Show(argc - 2, argv + 2);
  return Usage(("unknown command " + command).c_str(), kUsage);
}

}  // namespace

int main(int argc, char **argv) {
  RxaProgramArguments(&argc, &argv);
  // A failed read is reported to the user here, not by a box that ends the process.
  KArchiveSetIoErrorMode(KFILE_IOERR_FAIL, nullptr);
  PlatSetMessageBox(FatalBox);
  const int result = Run(argc, argv);
  KArchiveShutdown();
  KErrShutdown();
  KMemShutdown();
  return result;
}
