// rxa make-patch: the patch that turns an installed old version of the game into the new one.
// The two trees are compared by content; the script deletes what is gone and extracts what is
// new or changed, and the patch is built as `rxa build --stub --sign` builds one. Everything
// the stager would stumble over is found before a byte is written: it runs a script line by
// line with no way back, so a patch that stops halfway leaves a game that is neither version.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/PlatError.h"
#include "script/ScriptRules.h"
#include "tools/kkey/Kkey.h"
#include "tools/rxa/RxaCommands.h"
#include "tools/rxa/RxaCommon.h"
#include "tools/rxa/RxaFile.h"
#include "tools/rxa/RxaStubKey.h"
#include "tools/rxa/RxaSystem.h"
#include "tools/rxa/RxaWriter.h"

namespace {

namespace fs = std::filesystem;

const char kMakePatchHelp[] =
    "Usage: rxa make-patch --old DIR --new DIR --stub STAGER -o PATCH [options]\n"
    "       rxa make-patch --old DIR --new DIR --script-only [options]\n"
    "\n"
    "Compares the game tree of the old version with that of the new one and writes the\n"
    "patch executable PATCH, which turns the old installation into the new: its stager.lst\n"
    "deletes every file that is gone and extracts every file that is new or has changed (by\n"
    "content), deletes first, then extracts, each by name; names are in the installation\n"
    "directory's backslash form. The stager creates no directories, so a new file in a\n"
    "directory that the old tree does not have is refused, naming it; so are names that differ\n"
    "only in case, names the stager refuses (a \"..\" component, a colon), names that a script\n"
    "cannot hold (a blank, a tab, a backslash inside a file name) and names too long to join\n"
    "with the installation directory. Each refusal is one line on stderr, and then nothing is\n"
    "written. PATCH is replaced only once the whole patch is written.\n"
    "\n"
    "  --old DIR         the old version's tree, as the installation holds it\n"
    "  --new DIR         the new version's tree\n"
    "  --stub STAGER     the stager program in front of the archive; not a signed one: a\n"
    "                    Windows patch is signed (osslsigncode sign) once it is made\n"
    "  --sign KEY.pem    the private key to sign with; it must be the key built into STAGER.\n"
    "                    Without it the signature file is reserved for rxa sign\n"
    "  -o PATCH          the patch executable to write\n"
    "  --execute NAME    add an Execute line for NAME, a program in the installation directory\n"
    "                    (may be given more than once; the lines follow the extracts, in the\n"
    "                    order given); without one the stager starts the updater QXUPDATE.EXE\n"
    "  --compress METHOD compress the files as rxa build --compress METHOD does\n"
    "  --encrypt         encipher the files\n"
    "  --install DIR     the installation directory the patch is for: a name whose join with it\n"
    "                    is too long is refused (without it, only names too long for any\n"
    "                    directory)\n"
    "  --allow-new-dirs  build even when a file lies in a directory the old tree does not have;\n"
    "                    a warning names it, and the run will log \"unable to create file\" for it\n"
    "  --script-only     print the script on standard output instead of building the patch\n"
    "                    (--stub, --sign and -o are then not needed)\n";

// A file of one tree: where it is, and its size for the first comparison.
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

// The directory part of a backslash name, "" for the root.
std::string Parent(const std::string &name) {
  const size_t slash = name.rfind('\\');
  return slash == std::string::npos ? "" : name.substr(0, slash);
}

// Walks root; every entry that is neither a file nor a directory is a refusal, since the stager
// writes plain files only. False (with the line printed) when the tree cannot be read.
bool WalkTree(const std::string &root, const char *which, TREE *tree,
              std::vector<std::string> *refusals) {
  std::error_code failure;
  // Paths are UTF-8 on both systems; u8path says so to the library on Windows.
  const fs::path top = fs::u8path(root);
  if (!fs::is_directory(top, failure)) {
    Failed(std::string(which) + " tree " + Quoted(root), "is not a directory",
           failure ? PlatErrorFromErrno(failure.value()) : ERROR_DIRECTORY);
    return false;
  }
  fs::recursive_directory_iterator it(top, failure), end;
  for (; !failure && it != end; it.increment(failure)) {
    const fs::directory_entry &entry = *it;
    const std::string name = BackslashName(fs::relative(entry.path(), top));
    std::error_code ignored;
    const bool link = entry.is_symlink(ignored);
    if (entry.path().filename().u8string().find('\\') != std::string::npos) {
      refusals->push_back(Quoted(entry.path().u8string()) + ": its name holds a backslash, which "
                          "the stager reads as a directory");
      continue;
    }
    if (entry.is_directory(ignored) && !link) {
      tree->dirs.insert(name);
    } else if (entry.is_regular_file(ignored)) {
      tree->files[name] = {entry.path().u8string(), (uint64_t)entry.file_size(ignored)};
    } else {
      refusals->push_back(Quoted(name) + " in the " + which + " tree: " +
                          (link ? "a link that leads to no file" : "not a plain file") +
                          ", which a patch cannot carry");
    }
  }
  if (failure) {
    Failed(std::string(which) + " tree " + Quoted(root), "cannot be read",
           PlatErrorFromErrno(failure.value()));
    return false;
  }
  return true;
}

// True when the two files hold the same bytes; the sizes are already known to be equal.
bool SameContents(const std::string &a, const std::string &b, bool *same) {
  FILE *fa = RxaOpenStream(a, "rb");
  FILE *fb = fa ? RxaOpenStream(b, "rb") : nullptr;
  bool ok = fa && fb;
  *same = true;
  static char bufferA[1 << 16], bufferB[1 << 16];
  while (ok && *same) {
    const size_t na = fread(bufferA, 1, sizeof bufferA, fa);
    const size_t nb = fread(bufferB, 1, sizeof bufferB, fb);
    if (ferror(fa) || ferror(fb)) ok = false;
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

struct PLAN {
  std::vector<std::string> deletes, extracts;  // sorted by name
};

// What make-patch is asked to make, from its options.
struct PATCHJOB {
  std::string oldRoot, newRoot, stubPath, keyPath, out, install;
  std::vector<std::string> executes;
  bool scriptOnly = false, allowNewDirs = false, installGiven = false;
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
    } else if (name == "--allow-new-dirs") {
      job->allowNewDirs = true;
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

// The stager finds files without regard to case, so two spellings of one name, in one tree
// or across both, would make the script's lines act on a file the maker did not mean.
void CaseRefusals(const TREE &oldTree, const TREE &newTree, std::vector<std::string> *refusals) {
  std::map<std::string, std::set<std::string>> spellings;
  for (const TREE *tree : {&oldTree, &newTree}) {
    for (const auto &file : tree->files) spellings[Lower(file.first)].insert(file.first);
    for (const std::string &dir : tree->dirs) spellings[Lower(dir)].insert(dir);
  }
  for (const auto &group : spellings) {
    if (group.second.size() < 2) continue;
    std::string names;
    for (const std::string &name : group.second) names += (names.empty() ? "" : " and ") + Quoted(name);
    refusals->push_back(names + ": names that differ only in case, which the stager takes as one");
  }
}

// The files to extract (new, or changed by content) and to delete (gone) into *plan; false
// with the line printed when two files cannot be compared.
bool PlanChanges(const TREE &oldTree, const TREE &newTree, PLAN *plan, PROGRESS &progress) {
  uint64_t totalBytes = 0;
  for (const auto &file : newTree.files) totalBytes += file.second.size;
  size_t done = 0;
  uint64_t bytesDone = 0;
  for (const auto &file : newTree.files) {
    progress.Count("comparing", done++, newTree.files.size(), bytesDone, totalBytes);
    bytesDone += file.second.size;
    const auto old = oldTree.files.find(file.first);
    bool changed = old == oldTree.files.end() || old->second.size != file.second.size;
    if (!changed) {
      bool same = true;
      if (!SameContents(old->second.path, file.second.path, &same)) {
        progress.Done();
        Failed("files " + Quoted(old->second.path) + " and " + Quoted(file.second.path),
               "cannot be compared", PlatErrorFromErrno(errno));
        return false;
      }
      changed = !same;
    }
    if (changed) plan->extracts.push_back(file.first);
  }
  progress.Done();
  for (const auto &file : oldTree.files) {
    if (!newTree.files.count(file.first)) plan->deletes.push_back(file.first);
  }
  return true;
}

// What the stager would stumble over in the plan: names it refuses or a script cannot hold,
// and files in directories the old tree lacks (warnings with --allow-new-dirs).
void PlanRefusals(const PATCHJOB &job, const PLAN &plan, const TREE &oldTree,
                  std::vector<std::string> *refusals, std::vector<std::string> *warnings) {
  const size_t installLength = job.installLength;
  for (const std::string &name : plan.deletes) {
    const std::string why = NameRefusal(name, installLength);
    if (!why.empty()) refusals->push_back(Quoted(name) + ", to delete: refused, " + why);
  }
  for (const std::string &name : plan.extracts) {
    std::string why = NameRefusal(name, installLength);
    if (why.empty() && name.size() > RXA_MAX_NAME) {
      why = "it is longer than an archive name's " + std::to_string(RXA_MAX_NAME) + " characters";
    }
    if (why.empty() && (RxaSameName(name, "stager.lst") || RxaSameName(name, RXA_SIGNATURE_NAME))) {
      why = "the archive holds its own file of that name";
    }
    if (!why.empty()) {
      refusals->push_back(Quoted(name) + ", to extract: refused, " + why);
      continue;
    }
    if (oldTree.dirs.count(name)) {
      refusals->push_back(Quoted(name) + ": the old tree has a directory there, which the "
                          "stager does not remove");
      continue;
    }
    const std::string parent = Parent(name);
    if (parent.empty() || oldTree.dirs.count(parent)) continue;
    if (job.allowNewDirs) {
      warnings->push_back(Quoted(name) + ": its directory " + Quoted(parent) + " is not in the "
                          "old tree; the run will log \"unable to create file\" for it");
    } else {
      refusals->push_back(Quoted(name) + ": its directory " + Quoted(parent) + " is not in the "
                          "old tree, and the stager creates no directories (--allow-new-dirs "
                          "builds the patch all the same)");
    }
  }
  for (const std::string &name : job.executes) {
    const std::string why = NameRefusal(name, installLength);
    if (!why.empty()) refusals->push_back(Quoted(name) + ", to execute: refused, " + why);
  }
}

// Builds the patch of script and the plan's extracts from the new tree, signed, in front of
// it the stub; returns the exit status, with its lines printed.
int WritePatch(PATCHJOB &job, const PLAN &plan, TREE &newTree, const std::string &script,
               PROGRESS &progress) {
  RXAOPTIONS &options = job.options;
  const std::string &stubPath = job.stubPath, &keyPath = job.keyPath, &out = job.out;
  // The stub and the key come first: a key the stub does not carry would give a patch that the
  // stager refuses to run, and finding that out costs no reading of the trees' files.
  RXAERROR error;
  if (!RxaFileRead(stubPath, &options.prefix, &error)) {
    return Failed("stub " + Quoted(stubPath), error.text, error.code);
  }
  const std::string signedStub = RxaSignedStubProblem(options.prefix);
  if (!signedStub.empty()) {
    return Failed("stub " + Quoted(stubPath), signedStub, ERROR_INVALID_DATA);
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

  std::vector<RXAINPUT> inputs(1 + plan.extracts.size());
  inputs[0].name = "stager.lst";
  inputs[0].data.assign(script.begin(), script.end());
  inputs[0].method = job.method;
  for (size_t i = 0; i < plan.extracts.size(); ++i) {
    progress.Step("reading", i, plan.extracts.size());
    const TREEFILE &file = newTree.files[plan.extracts[i]];
    inputs[i + 1].name = plan.extracts[i];
    inputs[i + 1].method = job.method;
    if (!RxaFileRead(file.path, &inputs[i + 1].data, &error)) {
      progress.Done();
      return Failed("file " + Quoted(file.path), error.text, error.code);
    }
  }
  progress.Note("laying the archive out");
  RXABYTES archive;
  if (!RxaBuild(inputs, options, &archive, &error)) {
    progress.Done();
    return Failed("patch " + Quoted(out), error.text, error.code);
  }
  inputs.clear();
  progress.Note("writing the patch");
  const bool written = RxaFileWriteAtomic(out, archive.data(), archive.size(), &error, true);
  progress.Done();
  if (!written) return Failed("patch " + Quoted(out), error.text, error.code);
  printf("%s: %zu deleted, %zu extracted, %zu executed\n", out.c_str(), plan.deletes.size(),
         plan.extracts.size(), job.executes.size());
  return fflush(stdout) == 0 ? kExitOk : kExitFailed;
}

}  // namespace

int MakePatch(int argc, char **argv) {
  ARGS args;
  std::string problem;
  if (!ParseArgs(argc, argv,
                 {"--old", "--new", "--stub", "--sign", "-o", "--execute", "--compress",
                  "--install"},
                 {"--encrypt", "--script-only", "--allow-new-dirs"}, &args, &problem)) {
    return Usage(problem.c_str(), kMakePatchHelp);
  }
  if (args.help) return Help(kMakePatchHelp);
  if (!args.operands.empty()) return Usage("make-patch takes no operands", kMakePatchHelp);
  PATCHJOB job;
  const int status = ReadPatchOptions(args, &job);
  if (status != kExitOk) return status;

  std::vector<std::string> refusals, warnings;
  TREE oldTree, newTree;
  if (!WalkTree(job.oldRoot, "old", &oldTree, &refusals) ||
      !WalkTree(job.newRoot, "new", &newTree, &refusals)) {
    return kExitFailed;
  }
  CaseRefusals(oldTree, newTree, &refusals);
  PLAN plan;
  PROGRESS progress;
  if (!PlanChanges(oldTree, newTree, &plan, progress)) return kExitFailed;
  PlanRefusals(job, plan, oldTree, &refusals, &warnings);
  for (const std::string &warning : warnings) Warning(warning);
  if (!refusals.empty()) {
    for (const std::string &refusal : refusals) fprintf(stderr, "rxa: %s\n", refusal.c_str());
    fprintf(stderr, "rxa: no patch written: %zu name%s refused\n", refusals.size(),
            refusals.size() == 1 ? "" : "s");
    return kExitFailed;
  }

  std::string script;
  for (const std::string &name : plan.deletes) script += "Delete " + name + "\r\n";
  for (const std::string &name : plan.extracts) script += "Extract " + name + "\r\n";
  for (const std::string &name : job.executes) script += "Execute " + name + "\r\n";
  if (job.scriptOnly) {
    fwrite(script.data(), 1, script.size(), stdout);
    return fflush(stdout) == 0 ? kExitOk : kExitFailed;
  }
  return WritePatch(job, plan, newTree, script, progress);
}
