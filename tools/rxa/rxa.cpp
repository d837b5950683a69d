// rxa: builds RXA archives and looks into them, for the people who build, ship and debug
// patches. `build` lays files out with the writer in this folder; `info` and `list` show the
// header and the tables; `extract` and `cat` take files out through the library's own reader
// (KArchiveLoadFile), so that what they deliver is what the stager would read. `keygen` makes a
// signing key pair with the key library (tools/kkey), `build --sign` signs with it, and
// `verify` checks a signature through the library's own check (KArchiveAuthenticate).
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "kiln/archive/KArchive.h"
#include "kiln/archive/KArchiveCipher.h"
#include "kiln/archive/KArchiveInternal.h"
#include "kiln/comp/KComp.h"
#include "kiln/comp/KCompImplode.h"
#include "kiln/err/KErr.h"
#include "kiln/mem/KMem.h"
#include "platform/PlatError.h"
#include "platform/PlatFile.h"
#include "tools/kkey/Kkey.h"
#include "tools/rxa/RxaFile.h"
#include "tools/rxa/RxaInspect.h"
#include "tools/rxa/RxaWriter.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

const char kUsage[] =
    "Usage: rxa build -o OUT [options] FILE[=NAME]...\n"
    "       rxa info ARCHIVE\n"
    "       rxa list ARCHIVE [--names FILE]\n"
    "       rxa extract ARCHIVE NAME... [-C DIR] [--read-ahead]\n"
    "       rxa cat ARCHIVE NAME\n"
    "       rxa expand --capacity N [--implode] IN OUT\n"
    "       rxa keygen -o NAME\n"
    "       rxa verify ARCHIVE [--key BLOB]\n"
    "       rxa --help, rxa COMMAND --help\n";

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
    "                     plain, whatever --encrypt and --compress say\n";

const char kInfoHelp[] =
    "Usage: rxa info ARCHIVE\n"
    "\n"
    "Prints the header's offset in the file and its fields, the sector size, the number of\n"
    "hash slots in use, deleted and empty, the number of blocks and of files, and the\n"
    "bytes behind the archive.\n";

const char kListHelp[] =
    "Usage: rxa list ARCHIVE [--names FILE]\n"
    "\n"
    "Prints one line for every hash slot that is not empty: the slot, the two name hashes,\n"
    "the variant code and class, the block index, the block's data offset (from the\n"
    "header), stored size, file size and flags. An archive holds no names; with --names,\n"
    "a file of names, one a line, the name whose hashes a slot holds is printed last.\n";

const char kExtractHelp[] =
    "Usage: rxa extract ARCHIVE NAME... [-C DIR] [--read-ahead]\n"
    "\n"
    "Writes each NAME as a file under DIR (default: the current directory; made when\n"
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
    "or KARCHIVE_AUTH_NO_VERDICT (the check could not be made). The key is the one built\n"
    "into rxa, or the public-key blob BLOB (NAME.pub of rxa keygen). Exit status 0 only for\n"
    "a verified archive.\n";

// A usage error: the problem, then the usage lines of the help text (up to its first blank line).
int Usage(const char *problem, const char *help = kUsage) {
  if (problem) fprintf(stderr, "rxa: %s\n", problem);
  const char *end = strstr(help, "\n\n");
  fwrite(help, 1, end ? (size_t)(end - help) + 1 : strlen(help), stderr);
  return kExitUsage;
}

int Help(const char *text) {
  fputs(text, stdout);
  return fflush(stdout) == 0 ? kExitOk : kExitFailed;
}

// The text of code for one line: the message's own line end taken off, "error N" when no text.
std::string CodeText(uint32_t code) {
  char text[512];
  if (KErrCodeText(code, text, sizeof text)) {
    size_t length = strlen(text);
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' ||
                          text[length - 1] == ' ')) {
      text[--length] = '\0';
    }
    if (length > 0) return text;
  }
  snprintf(text, sizeof text, (code & 0x80000000u) ? "error 0x%08X" : "error %u", code);
  return text;
}

// One failure line: "rxa: SUBJECT: WHAT: the code's text" (WHAT may be empty).
int Failed(const std::string &subject, const std::string &what, uint32_t code) {
  std::string line = "rxa: " + subject + ": ";
  if (!what.empty()) line += what + ": ";
  line += CodeText(code);
  fprintf(stderr, "%s\n", line.c_str());
  return kExitFailed;
}

std::string Quoted(const std::string &text) {
  return "\"" + text + "\"";
}

// A count on stderr that shows only when stderr is a terminal and the work has already taken a
// moment, so that short runs and redirected output stay quiet.
struct PROGRESS {
  bool terminal = isatty(2) == 1;
  bool shown = false;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last = start;

  void Step(const char *what, size_t done, size_t total) {
    if (!terminal) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - start < std::chrono::milliseconds(500)) return;
    if (now - last < std::chrono::milliseconds(100)) return;
    last = now;
    shown = true;
    fprintf(stderr, "\rrxa: %s %zu of %zu", what, done, total);
    fflush(stderr);
  }
  // A step without a count, such as writing the archive, once the run has taken a moment.
  void Note(const char *what) {
    if (!terminal || std::chrono::steady_clock::now() - start < std::chrono::milliseconds(500)) {
      return;
    }
    shown = true;
    fprintf(stderr, "\r\033[Krxa: %s", what);
    fflush(stderr);
  }
  void Done() {
    if (shown) fputs("\r\033[K", stderr);
    shown = false;
  }
};

// A command's arguments split into options (with their values) and operands. Options may stand
// anywhere; "--" ends them. Each option of the command is named in valued (takes a value, given
// as "--opt V" or "--opt=V") or in flags.
struct ARGS {
  std::vector<std::pair<std::string, std::string>> options;
  std::vector<std::string> operands;
  bool help = false;
};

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

// The archive path as the library takes it: absolute, so that a missing file is reported as
// missing rather than looked for beside this program.
bool LibraryPath(const std::string &path, char *full) {
  const uint32_t length = PlatPathFull(path.c_str(), full, PLAT_MAX_PATH);
  return length > 0 && length < PLAT_MAX_PATH;
}

// The failure line of the key library.
int KeyFailed(const std::string &subject, const KKEYERROR &error) {
  const uint32_t code = error.errnoValue ? PlatErrorFromErrno(error.errnoValue) : error.code;
  return Failed(subject, error.text, code);
}

// Opens path through the library with flags (KFILE_OPEN_*); on failure prints the line and
// returns null.
ARCHIVEREC *OpenArchive(const std::string &path, uint32_t flags = 0) {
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

// Opens path through the library (so that rxa calls an archive what the stager calls one) and
// reads its header and tables for display, from the file the library found: the platform
// matches a path's case and separators as the system's paths need, which a plain open does not.
bool ViewArchive(const std::string &path, RXAVIEW *view) {
  ARCHIVEREC *archive = OpenArchive(path);
  if (!archive) return false;
  KArchiveClose(archive);
  char full[PLAT_MAX_PATH], native[PLAT_MAX_PATH];
  std::string found = path;
  if (LibraryPath(path, full) && PlatPathToNative(full, native, sizeof native)) found = native;
  RXAERROR error;
  if (!RxaInspect(found, view, &error)) {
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
  return fflush(stdout) == 0 ? kExitOk : kExitFailed;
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
  if (!KArchiveLoadFile(archive, name.c_str(), buffer, size, 0, 0, nullptr)) {
    Failed(Quoted(name) + " in archive " + Quoted(archivePath), "", KErrGetCode());
    return false;
  }
  return true;
}

int Extract(int argc, char **argv) {
  ARGS args;
  std::string problem;
  if (!ParseArgs(argc, argv, {"-C"}, {"--read-ahead"}, &args, &problem)) {
    return Usage(problem.c_str(), kExtractHelp);
  }
  if (args.help) return Help(kExtractHelp);
  if (args.operands.size() < 2) return Usage("extract takes ARCHIVE and a NAME", kExtractHelp);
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
  int result = kExitOk;
  PROGRESS progress;
  const size_t total = args.operands.size() - 1;
  for (size_t i = 1; i < args.operands.size(); ++i) {
    progress.Step("extracting", i - 1, total);
    const std::string &name = args.operands[i];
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
    const bool written = fwrite(buffer, 1, size, stdout) == size && fflush(stdout) == 0;
    if (!written) {
      result = Failed("standard output", "cannot be written", PlatErrorFromErrno(errno));
    }
    KMemFree(buffer, "rxa", __LINE__, 0);
  }
  KArchiveClose(archive);
  return result;
}

// "implode" or "multi:LIST" into the method byte and the multi-method mask.
bool ParseCompress(const std::string &value, uint8_t *method, uint8_t *mask) {
  if (value == "implode") {
    *method = KFILE_COMPRESS_IMPLODE >> 8;
    return true;
  }
  if (value.rfind("multi:", 0) != 0) return false;
  uint8_t bits = 0;
  std::string list = value.substr(6) + "+";
  for (size_t start = 0, plus; (plus = list.find('+', start)) != std::string::npos; start = plus + 1) {
    const std::string part = list.substr(start, plus - start);
    uint8_t bit = part == "adpcm1" ? KCOMP_METHOD_ADPCM1 : part == "adpcm2" ? KCOMP_METHOD_ADPCM2
                : part == "huffman" ? KCOMP_METHOD_HUFFMAN : part == "implode" ? KCOMP_METHOD_IMPLODE : 0;
    if (!bit || (bits & bit)) return false;
    bits |= bit;
  }
  if ((bits & KCOMP_METHOD_ADPCM1) && (bits & KCOMP_METHOD_ADPCM2)) return false;
  *method = KFILE_COMPRESS_MULTI >> 8;
  *mask = bits;
  return true;
}

int Build(int argc, char **argv) {
  ARGS args;
  std::string problem;
  if (!ParseArgs(argc, argv,
                 {"-o", "--sector-shift", "--hash-entries", "--prefix", "--stub", "--compress",
                  "--implode-dict", "--implode-literals", "--huffman-table", "--sign"},
                 {"--encrypt", "--fix-key"}, &args, &problem)) {
    return Usage(problem.c_str(), kBuildHelp);
  }
  if (args.help) return Help(kBuildHelp);

  RXAOPTIONS options;
  std::string out, prefixPath, keyPath;
  bool program = false;  // --stub: the result is a program to run
  uint8_t method = 0;
  bool hashGiven = false;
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
  std::vector<RXAINPUT> inputs(args.operands.size());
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
    paths.push_back(path);
    inputs[i].name = name;
    inputs[i].method = method;
  }

  RXAERROR error;
  if (!prefixPath.empty() && !RxaFileRead(prefixPath, &options.prefix, &error)) {
    return Failed((program ? "stub " : "prefix ") + Quoted(prefixPath), error.text, error.code);
  }
  // The key is read and checked before any input, so that a wrong key costs no reading.
  if (!keyPath.empty()) {
    KKEYERROR keyError;
    KKEYBYTES blob;
    if (!KkeyFileRead(keyPath, &options.signingKey, &keyError) ||
        !KkeyPublicBlob(options.signingKey, &blob, &keyError)) {
      return KeyFailed("key " + Quoted(keyPath), keyError);
    }
  }
  PROGRESS progress;
  for (size_t i = 0; i < inputs.size(); ++i) {
    progress.Step("reading", i, inputs.size());
    if (!RxaFileRead(paths[i], &inputs[i].data, &error)) {
      progress.Done();
      return Failed("file " + Quoted(paths[i]), error.text, error.code);
    }
  }
  progress.Note("laying the archive out");
  RXABYTES archive;
  if (!RxaBuild(inputs, options, &archive, &error)) {
    progress.Done();
    return Failed("archive " + Quoted(out), error.text, error.code);
  }
  inputs.clear();
  progress.Note("writing the archive");
  const bool written = RxaFileWriteAtomic(out, archive.data(), archive.size(), &error, program);
  progress.Done();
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
  KKEYERROR error;
  if (!KkeyWritePair(name, false, &error)) return KeyFailed("key pair " + Quoted(name), error);
  return kExitOk;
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
  ARCHIVEREC *archive = OpenArchive(args.operands[0]);
  if (!archive) return kExitFailed;
  if (keyGiven) KArchiveAuthSetKeyBlob(blob.data(), (uint32_t)blob.size());
  uint32_t result = KARCHIVE_AUTH_NO_VERDICT;
  KArchiveAuthenticate(archive, &result);
  KArchiveAuthSetKeyBlob(nullptr, 0);
  KArchiveClose(archive);
  const char *name = AuthName(result);
  if (name) {
    printf("%s\n", name);
  } else {
    printf("result %u\n", result);
  }
  if (fflush(stdout) != 0) return kExitFailed;
  return result == KARCHIVE_AUTH_VERIFIED ? kExitOk : kExitFailed;
}

int Run(int argc, char **argv) {
  if (argc < 2) return Usage(nullptr);
  const std::string command = argv[1];
  if (command == "--help" || command == "-h") {
    fputs(kUsage, stdout);
    return Help(kHelp);
  }
  if (command == "build") return Build(argc - 2, argv + 2);
  if (command == "info") return Info(argc - 2, argv + 2);
  if (command == "list") return List(argc - 2, argv + 2);
  if (command == "extract") return Extract(argc - 2, argv + 2);
  if (command == "cat") return Cat(argc - 2, argv + 2);
  if (command == "expand") return Expand(argc - 2, argv + 2);
  if (command == "keygen") return Keygen(argc - 2, argv + 2);
  if (command == "verify") return Verify(argc - 2, argv + 2);
  return Usage(("unknown command " + command).c_str());
}

}  // namespace

int main(int argc, char **argv) {
  // A failed read is reported to the user here, not by a box that ends the process.
  KArchiveSetIoErrorMode(KFILE_IOERR_FAIL, nullptr);
  const int result = Run(argc, argv);
  KArchiveShutdown();
  KErrShutdown();
  KMemShutdown();
  return result;
}
