// rxa extract: files out of an archive through the library's own reader (KArchiveLoadFile), so
// that what it delivers is what the stager would read, each written whole or not at all, and
// never through a link under the directory it writes to.

#include <string>
#include <vector>

#include "kiln/archive/KArchive.h"
#include "kiln/mem/KMem.h"
#include "platform/PlatError.h"
#include "tools/rxa/RxaCommands.h"
#include "tools/rxa/RxaCommon.h"
#include "tools/rxa/RxaFile.h"
#include "tools/rxa/RxaSystem.h"

namespace {

const char kExtractHelp[] =
    "Usage: rxa extract ARCHIVE [NAME...] [-C DIR] [--read-ahead]\n"
    "\n"
    "Without NAME, every name the archive tells (stager.lst, (signature) and the names of the\n"
    "script's Extract lines) that it holds. Writes each NAME as a file under DIR (default:\n"
    "the current directory; made when missing), its backslashes taken as directories. A\n"
    "file is written whole or not at all. A name that is absolute (a leading backslash or\n"
    "slash, or a drive such as C:) or that holds a \"..\" component is refused, and so is\n"
    "a name whose way under DIR meets a link (a symbolic link, or on Windows a junction),\n"
    "a directory on the way or the file itself, wherever it leads: extract writes through\n"
    "no link. The other names are still extracted.\n"
    "\n"
    "  -C DIR        the directory to write under\n"
    "  --read-ahead  open the archive in read-ahead mode: the library's worker thread\n"
    "                carries out the reads, as it would for a program that asks for it\n";

// The first link on the way from directory to relative (its components joined by slashes), the
// last component included, or "" when there is none. Any link counts, not only one that leads
// out: where a link leads can change between this look and the write, and one that stays inside
// today is one rename away from leading out.
std::string LinkOnTheWay(const std::string &directory, const std::string &relative) {
  std::string path = directory;
  for (size_t start = 0; start <= relative.size();) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    path += "/" + relative.substr(start, end - start);
    if (RxaPathIsLink(path)) return path;
    start = end + 1;
  }
  return "";
}

}  // namespace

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
    const std::string link = LinkOnTheWay(directory, relative);
    if (!link.empty()) {
      progress.Done();
      result = Failed(Quoted(name), "refused, " + Quoted(link) + " is a link, which extract "
                      "does not write through", ERROR_ACCESS_DENIED);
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
    } else {
      Verbose("extracted " + Quoted(name) + " to " + Quoted(path));
    }
    KMemFree(buffer, "rxa", __LINE__, 0);
  }
  progress.Done();
  KArchiveClose(archive);
  return result;
}
