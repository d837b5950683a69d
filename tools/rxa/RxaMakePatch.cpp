// rxa make-patch: the patch that turns an installed old version of the game into the new one.
// The two trees are compared by content; the script deletes what is gone, removes the
// directories that are gone, makes the new ones and extracts what is new or changed, and the
// patch is streamed to its file as `rxa build --stub --sign` streams one. Everything the stager
// would stumble over is found before a byte is written: it runs a script line by line with no
// way back, so a patch that stops halfway leaves a game that is neither version.
//
// The stager finds every name without regard to case, so the trees are matched that way too:
// a file whose own name changes only in case is deleted and extracted again (its new spelling
// is then the one on disk), while a directory keeps the spelling it has on the player's disk,
// since nothing short of emptying it could rename it.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "platform/PlatError.h"
#include "script/ScriptRules.h"
#include "tools/kkey/Kkey.h"
#include "tools/rxa/RxaCommands.h"
#include "tools/rxa/RxaCommon.h"
#include "tools/rxa/RxaFile.h"
#include "tools/rxa/RxaPeResource.h"
#include "tools/rxa/RxaStubKey.h"
#include "tools/rxa/RxaSystem.h"
#include "tools/rxa/RxaWriter.h"
#include "tools/rxa/RxaWriterStream.h"

namespace {

namespace fs = std::filesystem;

const char kMakePatchHelp[] =
    "Usage: rxa make-patch --old DIR --new DIR --stub STAGER -o PATCH [options]\n"
    "       rxa make-patch --old DIR --new DIR --script-only [options]\n"
    "\n"
    "Compares the game tree of the old version with that of the new one and writes the patch\n"
    "executable PATCH, which turns the old installation into the new. Its stager.lst, in\n"
    "this order: deletes every file that is gone, removes every directory that is gone\n"
    "(deepest first), makes every new directory (parents first; an empty one too) and\n"
    "extracts every file that is new or has changed (by content), each group by name; names\n"
    "are in the installation directory's backslash form. Names are matched without regard to\n"
    "case, as the stager finds them: a file whose name changes only in case is deleted and\n"
    "extracted, and a directory whose name changes only in case keeps its old spelling on the\n"
    "player's disk (a warning says so).\n"
    "\n"
    "Refused, one line each on stderr, and then nothing is written: names that differ only in\n"
    "case within one tree, names the stager refuses (a \"..\" component, a colon), names that a\n"
    "script cannot hold (a blank, a tab, a backslash inside a name), names too long to join\n"
    "with the installation directory, and links that lead out of their tree, to a directory or\n"
    "to nothing. A link to a file inside its tree is taken as that file, with a warning.\n"
    "PATCH may not lie inside either tree, and is replaced only once the whole patch is\n"
    "written; the files are read one sector at a time, however large the trees are.\n"
    "\n"
    "  --old DIR         the old version's tree, as the installation holds it\n"
    "  --new DIR         the new version's tree\n"
    "  --stub STAGER     the stager program in front of the archive; not a signed one: a\n"
    "                    Windows patch is signed (osslsigncode sign) once it is made\n"
    "  --sign KEY.pem    the private key to sign with; it must be the key built into STAGER.\n"
    "                    Without it the signature file is reserved for rxa sign\n"
    "  -o PATCH          the patch executable to write (a Windows stub's ends in .exe)\n"
    "  --execute NAME    add an Execute line for NAME, a program in the installation directory\n"
    "                    (may be given more than once; the lines follow the extracts, in the\n"
    "                    order given); without one the stager starts the updater QXUPDATE.EXE\n"
    "  --compress METHOD compress the files as rxa build --compress METHOD does (multi:LIST\n"
    "                    names a set of methods, which every sector goes through in the\n"
    "                    format's one order: ADPCM, then Huffman, then implode)\n"
    "  --encrypt         encipher the files\n"
    "  --install DIR     the installation directory the patch is for: a name whose join with it\n"
    "                    is too long is refused (without it, only names too long for any\n"
    "                    directory)\n"
    "  --force           take a stub that carries an archive already, with a warning\n"
    "  --script-only     print the script on standard output instead of building the patch\n"
    "                    (--stub, --sign and -o are then not needed)\n";

// A file of one tree: where it is read from, and its size for the first comparison.
struct TREEFILE {
  std::string path;  // native
  uint64_t size = 0;
};

// One tree as the stager's names see it: files and directories by their backslash names
// relative to the root (the root itself is not among the directories).
struct TREE {
  std::map<std::string, TREEFILE> files;
  std::set<std::string> dirs;
};

std::string BackslashName(const fs::path &relative) {
  std::string name;
  for (const fs::path &part : relative) {
    if (!name.empty()) name += '\\';
    name += part.u8string();
  }
  return name;
}

std::string Lower(std::string text) {
  for (char &c : text) {
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
  }
  return text;
}

// The last component of a backslash name.
std::string Leaf(const std::string &name) {
  const size_t slash = name.rfind('\\');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// The system's error number for a failure of the file system library: its errno where it has
// one (both systems' libraries map their own codes onto errno values where they can), else the
// code as the system gave it.
uint32_t CodeOf(const std::error_code &failure) {
  const std::error_condition condition = failure.default_error_condition();
  if (condition.category() == std::generic_category()) {
    return PlatErrorFromErrno(condition.value());
  }
  return (uint32_t)failure.value();
}

// True when path, made absolute with every link resolved, lies strictly inside top (resolved
// the same way).
bool Inside(const fs::path &path, const fs::path &top) {
  const fs::path relative = path.lexically_relative(top);
  return !relative.empty() && *relative.begin() != ".." && relative != ".";
}

// The tree being read: which one, its root resolved, and where its findings go.
struct WALK {
  const char *which;  // "old" or "new"
  fs::path top;
  TREE *tree;
  std::vector<std::string> *refusals, *warnings;
};

// A link of the tree at path (relative below the root), named in the lines as the tree holds
// it: the link's own path and the target it gives. A link that leads to a file inside the tree
// is taken as that file, with a warning, since the player's copy of the game must hold the file
// whatever the maker's tree made of it; one that leads out of the tree, to a directory or to
// nothing is refused. A loop of links ends the walk: false, with its line printed.
bool AddLink(const WALK &walk, const fs::path &path, const fs::path &relative) {
  std::error_code failure;
  const fs::path target = fs::read_symlink(path, failure);
  const std::string lead = std::string(walk.which) + " tree: " + relative.generic_u8string() +
                           " is a link to " + (failure ? std::string("?") : target.u8string());
  const fs::path end = fs::canonical(path, failure);
  if (failure == std::errc::too_many_symbolic_link_levels) {
    fprintf(stderr, "rxa: %s, a loop of links that leads to no file\n", lead.c_str());
    return false;
  }
  if (failure) {
    walk.refusals->push_back(lead + ", which leads to nothing (" + CodeText(CodeOf(failure)) +
                             ")");
    return true;
  }
  if (!Inside(end, walk.top)) {
    walk.refusals->push_back(lead + ", outside the tree");
    return true;
  }
  const fs::file_status status = fs::status(end, failure);
  if (!failure && fs::is_regular_file(status)) {
    const uint64_t size = fs::file_size(end, failure);
    if (!failure) {
      walk.tree->files[BackslashName(relative)] = {end.u8string(), size};
      walk.warnings->push_back(lead + (walk.which[0] == 'n'
                                           ? "; the patch carries it as the file it leads to"
                                           : "; it is compared as the file it leads to"));
      return true;
    }
  }
  walk.refusals->push_back(lead + (fs::is_directory(status)
                                       ? ", a directory: the stager makes directories, not links "
                                         "to them; make it a directory of its own or leave it out"
                                       : ", which is not a plain file"));
  return true;
}

// Walks root, one directory at a time, so that a directory that cannot be read is named by its
// own path. Every entry that is neither a file, a directory nor a link to a file inside the tree
// is a refusal, since the stager writes plain files and directories only. False (with the line
// printed) when the tree cannot be read.
bool WalkTree(const std::string &root, const char *which, TREE *tree,
              std::vector<std::string> *refusals, std::vector<std::string> *warnings) {
  std::error_code failure;
  // Paths are UTF-8 on both systems; u8path says so to the library on Windows.
  const fs::path top = fs::u8path(root);
  if (!fs::is_directory(top, failure)) {
    Failed(std::string(which) + " tree " + Quoted(root), "is not a directory",
           failure ? CodeOf(failure) : ERROR_DIRECTORY);
    return false;
  }
  WALK walk = {which, fs::canonical(top, failure), tree, refusals, warnings};
  if (failure) {
    Failed(std::string(which) + " tree " + Quoted(root), "cannot be read", CodeOf(failure));
    return false;
  }
  std::vector<fs::path> pending = {fs::path()};
  while (!pending.empty()) {
    const fs::path relative = pending.back();
    pending.pop_back();
    const auto unreadable = [&](const fs::path &what) {
      Failed(std::string(which) + " tree" +
                 (what.empty() ? " " + Quoted(root) : ": " + what.generic_u8string()),
             "cannot be read", CodeOf(failure));
      return false;
    };
    fs::directory_iterator it(relative.empty() ? top : top / relative, failure), end;
    for (; !failure && it != end; it.increment(failure)) {
      const fs::path &path = it->path();
      const fs::path here = relative / path.filename();
      if (path.filename().u8string().find('\\') != std::string::npos) {
        refusals->push_back(Quoted(path.u8string()) + ": its name holds a backslash, which "
                            "the stager reads as a directory");
        continue;
      }
      const fs::file_status status = it->symlink_status(failure);
      if (failure) return unreadable(here);
      if (fs::is_symlink(status)) {
        if (!AddLink(walk, path, here)) return false;
      } else if (fs::is_directory(status)) {
        tree->dirs.insert(BackslashName(here));
        pending.push_back(here);
      } else if (fs::is_regular_file(status)) {
        const uint64_t size = it->file_size(failure);
        if (failure) return unreadable(here);
        tree->files[BackslashName(here)] = {path.u8string(), size};
      } else {
        refusals->push_back(Quoted(BackslashName(here)) + " in the " + which +
                            " tree: not a plain file, which a patch cannot carry");
      }
    }
    if (failure) return unreadable(relative);
  }
  return true;
}

// True when the two files hold the same bytes; the sizes are already known to be equal. Both
// are read side by side, a piece at a time.
bool SameContents(const std::string &a, const std::string &b, bool *same, int *failure) {
  FILE *fa = RxaOpenStream(a, "rb");
  FILE *fb = fa ? RxaOpenStream(b, "rb") : nullptr;
  bool ok = fa && fb;
  *failure = ok ? 0 : errno;
  *same = true;
  static char bufferA[1 << 16], bufferB[1 << 16];
  while (ok && *same) {
    const size_t na = fread(bufferA, 1, sizeof bufferA, fa);
    const size_t nb = fread(bufferB, 1, sizeof bufferB, fb);
    if (ferror(fa) || ferror(fb)) {
      *failure = errno;
      ok = false;
    }
    if (na != nb || memcmp(bufferA, bufferB, na) != 0) *same = false;
    if (na == 0 || na < sizeof bufferA) break;
  }
  if (fa) fclose(fa);
  if (fb) fclose(fb);
  return ok;
}

// Why name cannot stand in a script line (ScriptWrittenNameRefusal), or "".
std::string NameRefusal(const std::string &name, size_t installLength) {
  char reason[128];
  ScriptWrittenNameRefusal(name.c_str(), (uint32_t)name.size(), (uint32_t)installLength, reason,
                           sizeof reason);
  return reason;
}

// The script's lines but for the Execute lines, each group in the order it runs in.
struct PLAN {
  std::vector<std::string> deletes;     // by name
  std::vector<std::string> removeDirs;  // deepest first: a directory after everything in it
  std::vector<std::string> makeDirs;    // parents first
  std::vector<std::string> extracts;    // by name

  bool Empty() const {
    return deletes.empty() && removeDirs.empty() && makeDirs.empty() && extracts.empty();
  }
};

// What make-patch is asked to make, from its options.
struct PATCHJOB {
  std::string oldRoot, newRoot, stubPath, keyPath, out, install;
  std::vector<std::string> executes;
  bool scriptOnly = false, installGiven = false, force = false;
  RXAOPTIONS options;
  uint8_t method = 0;
  size_t installLength = 0;  // the installation directory's as the stager counts it, or 0
};

// Reads make-patch's options into *job; kExitOk, or the status of the usage error printed.
int ReadPatchOptions(const ARGS &args, PATCHJOB *job) {
  for (const auto &option : args.options) {
    const std::string &name = option.first, &value = option.second;
    if (name == "--old") {
      job->oldRoot = value;
    } else if (name == "--new") {
      job->newRoot = value;
    } else if (name == "--stub") {
      job->stubPath = value;
    } else if (name == "--sign") {
      job->keyPath = value;
    } else if (name == "-o") {
      job->out = value;
    } else if (name == "--execute") {
      if (value.empty()) return Usage("--execute takes a program's name", kMakePatchHelp);
      job->executes.push_back(value);
    } else if (name == "--install") {
      if (value.empty()) return Usage("--install takes a directory", kMakePatchHelp);
      job->install = value;
      job->installGiven = true;
    } else if (name == "--compress") {
      if (!ParseCompress(value, &job->method, &job->options.compression.multiMask)) {
        return Usage("--compress takes implode or multi:LIST (LIST of adpcm1, adpcm2, huffman, "
                     "implode joined by '+'; adpcm1 and adpcm2 exclude each other)",
                     kMakePatchHelp);
      }
    } else if (name == "--encrypt") {
      job->options.encrypt = true;
    } else if (name == "--script-only") {
      job->scriptOnly = true;
    } else if (name == "--force") {
      job->force = true;
    }
  }
  if (job->oldRoot.empty() || job->newRoot.empty()) {
    return Usage("make-patch needs --old DIR and --new DIR", kMakePatchHelp);
  }
  if (!job->scriptOnly && (job->stubPath.empty() || job->out.empty())) {
    return Usage("make-patch needs --stub STAGER and -o PATCH (or --script-only)", kMakePatchHelp);
  }
  job->options.reserveSignature = job->keyPath.empty();
  job->installLength = job->installGiven ? RxaInstallLength(job->install) : 0;
  return kExitOk;
}

// path made absolute with every link it holds resolved, as far as it exists.
fs::path Resolved(const std::string &path) {
  std::error_code failure;
  fs::path resolved = fs::weakly_canonical(fs::u8path(path), failure);
  if (failure) resolved = fs::absolute(fs::u8path(path), failure).lexically_normal();
  return resolved;
}

// The patch may be none of make-patch's inputs: inside a tree it would replace a release file
// or add itself to the new version, and in place of the stub or the key it would replace what
// it is made from. False with the line printed.
bool OutputIsNoInput(const PATCHJOB &job) {
  const fs::path out = Resolved(job.out);
  const struct {
    const char *which;
    const std::string &root;
  } trees[] = {{"old", job.oldRoot}, {"new", job.newRoot}};
  for (const auto &tree : trees) {
    const fs::path top = Resolved(tree.root);
    if (out == top || Inside(out, top)) {
      fprintf(stderr, "rxa: patch %s: is also an input (it lies in the %s tree %s)\n",
              Quoted(job.out).c_str(), tree.which, Quoted(tree.root).c_str());
      return false;
    }
  }
  for (const std::string *input : {&job.stubPath, &job.keyPath}) {
    if (RxaSameFile(*input, job.out)) {
      fprintf(stderr, "rxa: patch %s: is also an input (%s)\n", Quoted(job.out).c_str(),
              Quoted(*input).c_str());
      return false;
    }
  }
  return true;
}

// Reads the stub and the key and checks them, before any file of the trees is read: a key the
// stub does not carry would give a patch that the stager refuses to run, and a patch whose name
// does not fit its stub's system would not start there (a warning). kExitOk, or the status of
// the failure printed.
int ReadStubAndKey(PATCHJOB &job) {
  RXAOPTIONS &options = job.options;
  const std::string &stubPath = job.stubPath, &keyPath = job.keyPath;
  RXAERROR error;
  if (IsDirectory(stubPath)) return NotAFile("stub " + Quoted(stubPath));
  if (!RxaFileRead(stubPath, &options.prefix, &error)) {
    return Failed("stub " + Quoted(stubPath), error.text, error.code);
  }
  const std::string signedStub = RxaSignedStubProblem(options.prefix);
  if (!signedStub.empty()) {
    return Failed("stub " + Quoted(stubPath), signedStub, ERROR_INVALID_DATA);
  }
  const std::string archived = RxaStubArchiveProblem(options.prefix);
  if (!archived.empty()) {
    if (!job.force) {
      fprintf(stderr, "rxa: stub %s: %s (--force takes it all the same)\n",
              Quoted(stubPath).c_str(), archived.c_str());
      return kExitFailed;
    }
    Warning("stub " + Quoted(stubPath) + ": " + archived);
  }
  KKEYERROR keyError;
  KKEYBYTES blob;
  if (!keyPath.empty() && (!KkeyFileRead(keyPath, &options.signingKey, &keyError) ||
                           !KkeyPublicBlob(options.signingKey, &blob, &keyError))) {
    return KeyFailed("key " + Quoted(keyPath), keyError);
  }
  std::string stubKey;
  if (!RxaStubKey(options.prefix, &stubKey, &error)) {
    return Failed("stub " + Quoted(stubPath), error.text, error.code);
  }
  if (!keyPath.empty() && stubKey != std::string(blob.begin(), blob.end())) {
    return Failed("key " + Quoted(keyPath),
                  "is not the key built into the stub " + Quoted(stubPath) +
                      ", so the stager would refuse the patch",
                  ERROR_INVALID_DATA);
  }
  const std::string &out = job.out;
  const bool exe = out.size() >= 4 && RxaSameName(out.substr(out.size() - 4), ".exe");
  if (RxaPeIsImage(options.prefix) && !exe) {
    Warning("patch " + Quoted(out) + ": the stub is a Windows program, and Windows starts a "
            "program only by a name that ends in \".exe\"");
  } else if (!RxaPeIsImage(options.prefix) && exe) {
    Warning("patch " + Quoted(out) + ": ends in \".exe\", but the stub is no Windows program: "
            "the patch runs on Linux only");
  }
  return kExitOk;
}

// The stager takes two spellings of one name as one file, so one tree with both would make a
// script line act on a file the maker did not mean.
void CaseRefusals(const TREE &tree, const char *which, std::vector<std::string> *refusals) {
  std::map<std::string, std::set<std::string>> spellings;
  for (const auto &file : tree.files) spellings[Lower(file.first)].insert(file.first);
  for (const std::string &dir : tree.dirs) spellings[Lower(dir)].insert(dir);
  for (const auto &group : spellings) {
    if (group.second.size() < 2) continue;
    std::string names;
    for (const std::string &name : group.second) {
      names += (names.empty() ? "" : " and ") + Quoted(name);
    }
    refusals->push_back(names + " in the " + std::string(which) +
                        " tree: names that differ only in case, which the stager takes as one");
  }
}

// A tree's files and its directories by their folded names (the stager's view of a name), each
// with its spelling in the tree.
typedef std::map<std::string, std::string> FOLDED;

FOLDED FoldedFiles(const TREE &tree) {
  FOLDED folded;
  for (const auto &file : tree.files) folded.emplace(Lower(file.first), file.first);
  return folded;
}

FOLDED FoldedDirs(const TREE &tree) {
  FOLDED folded;
  for (const std::string &dir : tree.dirs) folded.emplace(Lower(dir), dir);
  return folded;
}

// The directories into *plan: the new tree's that the old lacks are made (an empty one too, so
// that the installation ends up with the new tree's every directory), the old tree's that the
// new lacks are removed, and a directory whose own name changes only in case is kept as it is,
// with a warning.
void PlanDirectories(const TREE &oldTree, const TREE &newTree, PLAN *plan,
                     std::vector<std::string> *warnings) {
  const FOLDED oldDirs = FoldedDirs(oldTree);
  const FOLDED newDirs = FoldedDirs(newTree);
  for (const auto &dir : newDirs) {
    const auto old = oldDirs.find(dir.first);
    if (old == oldDirs.end()) {
      plan->makeDirs.push_back(dir.second);
    } else if (Leaf(old->second) != Leaf(dir.second)) {
      warnings->push_back("directory " + Quoted(old->second) + " is " + Quoted(dir.second) +
                          " in the new tree; an installed game keeps " + Quoted(old->second) +
                          ", since the stager finds names without regard to case");
    }
  }
  for (const auto &dir : oldDirs) {
    if (!newDirs.count(dir.first)) plan->removeDirs.push_back(dir.second);
  }
  // A parent's name is a prefix of its children's, so it sorts before them.
  std::sort(plan->makeDirs.begin(), plan->makeDirs.end());
  std::sort(plan->removeDirs.rbegin(), plan->removeDirs.rend());
}

// The files into *plan: extracts for the new and the changed (by content), deletes for the gone,
// and both for a file whose own name changes only in case, so that it takes its new spelling;
// false with the line printed when two files cannot be compared.
bool PlanFiles(const TREE &oldTree, const TREE &newTree, PLAN *plan) {
  const FOLDED oldFiles = FoldedFiles(oldTree);
  const FOLDED newFiles = FoldedFiles(newTree);
  uint64_t totalBytes = 0;
  for (const auto &file : newTree.files) totalBytes += file.second.size;
  BUILDPROGRESS progress = {"comparing", PROGRESS(), {}};
  size_t done = 0;
  uint64_t bytesDone = 0;
  for (const auto &file : newTree.files) {
    BuildProgress(&progress, done++, newTree.files.size(), bytesDone, totalBytes);
    bytesDone += file.second.size;
    const auto oldName = oldFiles.find(Lower(file.first));
    if (oldName == oldFiles.end()) {
      plan->extracts.push_back(file.first);
      continue;
    }
    const TREEFILE &old = oldTree.files.at(oldName->second);
    if (Leaf(oldName->second) != Leaf(file.first)) {
      plan->deletes.push_back(oldName->second);
      plan->extracts.push_back(file.first);
      continue;
    }
    bool same = old.size == file.second.size;
    if (same) {
      Verbose("comparing " + Quoted(old.path) + " and " + Quoted(file.second.path));
      int failure = 0;
      if (!SameContents(old.path, file.second.path, &same, &failure)) {
        progress.line.Done();
        Failed("files " + Quoted(old.path) + " and " + Quoted(file.second.path),
               "cannot be compared", PlatErrorFromErrno(failure));
        return false;
      }
    }
    if (!same) plan->extracts.push_back(file.first);
  }
  progress.line.Done();
  for (const auto &file : oldFiles) {
    if (!newFiles.count(file.first)) plan->deletes.push_back(file.second);
  }
  std::sort(plan->deletes.begin(), plan->deletes.end());
  std::sort(plan->extracts.begin(), plan->extracts.end());
  return true;
}

// What the stager would stumble over in the plan: names it refuses or a script cannot hold.
void PlanRefusals(const PATCHJOB &job, const PLAN &plan, std::vector<std::string> *refusals) {
  const size_t installLength = job.installLength;
  const auto judge = [&](const std::vector<std::string> &names, const char *what) {
    for (const std::string &name : names) {
      const std::string why = NameRefusal(name, installLength);
      if (!why.empty()) refusals->push_back(Quoted(name) + ", " + what + ": refused, " + why);
    }
  };
  judge(plan.deletes, "to delete");
  judge(plan.removeDirs, "a directory to remove");
  judge(plan.makeDirs, "a directory to make");
  for (const std::string &name : plan.extracts) {
    std::string why = NameRefusal(name, installLength);
    if (why.empty() && name.size() > RXA_MAX_NAME) {
      why = "it is longer than an archive name's " + std::to_string(RXA_MAX_NAME) + " characters";
    }
    if (why.empty() && (RxaSameName(name, "stager.lst") || RxaSameName(name, RXA_SIGNATURE_NAME))) {
      why = "the archive holds its own file of that name";
    }
    if (!why.empty()) refusals->push_back(Quoted(name) + ", to extract: refused, " + why);
  }
  judge(job.executes, "to execute");
}

// An Execute line whose program the installation will not hold once the script has run fails
// the run, unless the player's copy holds a file the maker's trees do not.
void ExecuteWarnings(const PATCHJOB &job, const TREE &oldTree, const TREE &newTree,
                     std::vector<std::string> *warnings) {
  const FOLDED oldFiles = FoldedFiles(oldTree);
  const FOLDED newFiles = FoldedFiles(newTree);
  for (const std::string &name : job.executes) {
    std::string key = ScriptRelativeName(name.c_str());
    std::replace(key.begin(), key.end(), '/', '\\');
    key = Lower(key);
    if (newFiles.count(key)) continue;
    warnings->push_back("--execute " + Quoted(name) +
                        (oldFiles.count(key) ? ": the patch deletes it before it would start"
                                             : ": it is in neither tree, so the run fails unless "
                                               "the installation holds it"));
  }
}

std::string ScriptOf(const PLAN &plan, const std::vector<std::string> &executes) {
  std::string script;
  const auto lines = [&](const std::vector<std::string> &names, const char *command) {
    for (const std::string &name : names) script += std::string(command) + " " + name + "\r\n";
  };
  lines(plan.deletes, "Delete");
  lines(plan.removeDirs, "RemoveDir");
  lines(plan.makeDirs, "MakeDir");
  lines(plan.extracts, "Extract");
  lines(executes, "Execute");
  return script;
}

// The progress of the patch's writing (BuildProgress), naming each file once it is in.
struct PATCHPROGRESS {
  BUILDPROGRESS shown;
  const std::vector<RXASOURCE> *sources;
  size_t named;
};

void PatchProgress(void *context, size_t filesDone, size_t files, uint64_t bytesDone,
                   uint64_t bytes) {
  PATCHPROGRESS *progress = static_cast<PATCHPROGRESS *>(context);
  for (; progress->named < filesDone && progress->named < progress->sources->size();
       ++progress->named) {
    const RXASOURCE &source = (*progress->sources)[progress->named];
    Verbose("added " + Quoted(source.name) +
            (source.contents ? std::string() : " from " + Quoted(source.path)));
  }
  BuildProgress(&progress->shown, filesDone, files, bytesDone, bytes);
}

// Streams the patch of script and the plan's extracts from the new tree, signed, in front of it
// the stub (read by ReadStubAndKey); returns the exit status, with its lines printed.
int WritePatch(const PATCHJOB &job, const PLAN &plan, const TREE &newTree,
               const std::string &script, size_t executes) {
  const RXABYTES scriptBytes(script.begin(), script.end());
  std::vector<RXASOURCE> sources(1 + plan.extracts.size());
  sources[0].path = sources[0].name = "stager.lst";
  sources[0].method = job.method;
  sources[0].contents = &scriptBytes;
  for (size_t i = 0; i < plan.extracts.size(); ++i) {
    sources[i + 1].path = newTree.files.at(plan.extracts[i]).path;
    sources[i + 1].name = plan.extracts[i];
    sources[i + 1].method = job.method;
  }
  PATCHPROGRESS progress = {{"writing the patch", PROGRESS(), {}}, &sources, 0};
  RXAERROR error;
  const bool written = RxaBuildFile(sources, job.options, job.out, true, PatchProgress,
                                    &progress, &error);
  progress.shown.line.Done();
  if (!written) return Failed("patch " + Quoted(job.out), error.text, error.code);
  Verbose("wrote " + Quoted(job.out));
  const auto directories = [](size_t count) {
    return std::to_string(count) + (count == 1 ? " directory" : " directories");
  };
  printf("%s: %zu deleted, %s removed, %s made, %zu extracted, %zu executed\n", job.out.c_str(),
         plan.deletes.size(), directories(plan.removeDirs.size()).c_str(),
         directories(plan.makeDirs.size()).c_str(), plan.extracts.size(), executes);
  return fflush(stdout) == 0 ? kExitOk : kExitFailed;
}

int MakePatchOf(const ARGS &args) {
  PATCHJOB job;
  const int status = ReadPatchOptions(args, &job);
  if (status != kExitOk) return status;
  if (!job.scriptOnly) {
    if (!OutputIsNoInput(job)) return kExitFailed;
    if (IsDirectory(job.out)) return NotAFile("patch " + Quoted(job.out));
    const int stub = ReadStubAndKey(job);
    if (stub != kExitOk) return stub;
  }

  std::vector<std::string> refusals, warnings;
  TREE oldTree, newTree;
  if (!WalkTree(job.oldRoot, "old", &oldTree, &refusals, &warnings) ||
      !WalkTree(job.newRoot, "new", &newTree, &refusals, &warnings)) {
    return kExitFailed;
  }
  CaseRefusals(oldTree, "old", &refusals);
  CaseRefusals(newTree, "new", &refusals);
  PLAN plan;
  PlanDirectories(oldTree, newTree, &plan, &warnings);
  if (!PlanFiles(oldTree, newTree, &plan)) return kExitFailed;
  PlanRefusals(job, plan, &refusals);
  ExecuteWarnings(job, oldTree, newTree, &warnings);
  if (plan.Empty() && refusals.empty()) {
    warnings.push_back("the old and the new tree are the same: the patch changes no file or "
                       "directory of the game");
  }
  for (const std::string &warning : warnings) Warning(warning);
  if (!refusals.empty()) {
    for (const std::string &refusal : refusals) fprintf(stderr, "rxa: %s\n", refusal.c_str());
    fprintf(stderr, "rxa: no patch written: %zu name%s refused\n", refusals.size(),
            refusals.size() == 1 ? "" : "s");
    return kExitFailed;
  }

  const std::string script = ScriptOf(plan, job.executes);
  if (job.scriptOnly) {
    fwrite(script.data(), 1, script.size(), stdout);
    return fflush(stdout) == 0 ? kExitOk : kExitFailed;
  }
  return WritePatch(job, plan, newTree, script, job.executes.size());
}

}  // namespace

int MakePatch(int argc, char **argv) {
  ARGS args;
  std::string problem;
  if (!ParseArgs(argc, argv,
                 {"--old", "--new", "--stub", "--sign", "-o", "--execute", "--compress",
                  "--install"},
                 {"--encrypt", "--script-only", "--force"}, &args, &problem)) {
    return Usage(problem.c_str(), kMakePatchHelp);
  }
  if (args.help) return Help(kMakePatchHelp);
  if (!args.operands.empty()) return Usage("make-patch takes no operands", kMakePatchHelp);
  // Every file system call above takes an error code; this is for what the library may still
  // throw (a name it cannot convert, memory), which would otherwise end rxa with an abort.
  try {
    return MakePatchOf(args);
  } catch (const std::exception &failure) {
    fprintf(stderr, "rxa: make-patch: %s\n", failure.what());
    return kExitFailed;
  }
}
