// rxa build: an archive of the files given, laid out by the writer of this folder and streamed
// to its file (RxaWriterStream.h); with --stub a patch, checked first against what the stager
// it carries would refuse. Without --sign the signature file is reserved, zero-filled, so that
// `rxa sign` can sign the archive later on the machine that holds the key.

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "kiln/archive/KArchiveFormat.h"
#include "platform/PlatError.h"
#include "tools/kkey/Kkey.h"
#include "tools/rxa/RxaCommands.h"
#include "tools/rxa/RxaCommon.h"
#include "tools/rxa/RxaFile.h"
#include "tools/rxa/RxaStubKey.h"
#include "tools/rxa/RxaSystem.h"
#include "tools/rxa/RxaWriter.h"
#include "tools/rxa/RxaWriterStream.h"

namespace {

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
    "                     '+'). LIST names a set: a sector records which methods it used,\n"
    "                     not their order, so every sector goes through them in the\n"
    "                     format's one order, ADPCM, then Huffman, then implode, whatever\n"
    "                     order LIST gives. A sector that does not shrink is stored as it\n"
    "                     is. ADPCM is lossy: such a file extracts to what the coding kept\n"
    "  --implode-dict N   the implode dictionary: 1024, 2048 or 4096 bytes (default 4096)\n"
    "  --implode-literals plain or coded (default plain)\n"
    "  --huffman-table N  the Huffman weight table, 0 (adaptive) to 8 (default 0)\n"
    "  --prefix FILE      put the archive behind FILE's bytes, at the next multiple of 512\n"
    "  --stub STAGER      write a patch executable: the stager program STAGER, zero padding\n"
    "                     to the next multiple of 512, then the archive; OUT can be run\n"
    "  --sign KEY.pem     sign the archive with the 512-bit RSA private key in KEY.pem\n"
    "                     (see rxa keygen): adds the file \"(signature)\", always stored\n"
    "                     plain, whatever --encrypt and --compress say. Without --sign that\n"
    "                     file is reserved, 72 zero bytes, for rxa sign to fill in place\n"
    "                     later (unless a FILE is stored as \"(signature)\" itself); the\n"
    "                     stager refuses the patch until then\n"
    "  --force            build what is refused otherwise (a name with \"..\", a drive or an\n"
    "                     absolute form; an output that is an input; with --stub, no\n"
    "                     stager.lst, a key other than the stub's, or a stub that carries\n"
    "                     an Authenticode signature or an archive already), with a warning\n"
    "\n"
    "A patch for Windows is signed for Windows (osslsigncode sign) once it is built: the\n"
    "certificate table that signing appends behind the archive is where the stager and rxa\n"
    "expect it. A signed stub is refused: sign the patch, not the stub.\n";

// The files build reads: the inputs, and the prefix or stub and the key when given.
std::vector<std::string> WithExtras(const std::vector<std::string> &paths,
                                    const std::string &prefix, const std::string &key) {
  std::vector<std::string> all = paths;
  if (!prefix.empty()) all.push_back(prefix);
  if (!key.empty()) all.push_back(key);
  return all;
}

// What build is asked to make, from its options.
struct BUILDJOB {
  RXAOPTIONS options;
  std::string out, prefixPath, keyPath;
  bool program = false;  // --stub: the result is a program to run
  uint8_t method = 0;
  bool hashGiven = false, force = false;
};

// Reads build's options into *job; kExitOk, or the status of the usage error printed.
int ReadBuildOptions(const ARGS &args, BUILDJOB *job) {
  for (const auto &option : args.options) {
    const std::string &name = option.first, &value = option.second;
    if (name == "-o") {
      job->out = value;
    } else if (name == "--sector-shift") {
      if (!ParseNumber(value, RXA_MAX_SECTOR_SHIFT, &job->options.sectorShift)) {
        return Usage("--sector-shift takes a number from 0 to 15", kBuildHelp);
      }
    } else if (name == "--hash-entries") {
      const uint32_t &entries = job->options.hashEntries;
      if (!ParseNumber(value, RXA_MAX_HASH_ENTRIES, &job->options.hashEntries) || entries == 0 ||
          (entries & (entries - 1)) != 0) {
        return Usage("--hash-entries takes a power of two up to 4194304", kBuildHelp);
      }
      job->hashGiven = true;
    } else if (name == "--prefix" || name == "--stub") {
      if (!job->prefixPath.empty()) {
        return Usage("--prefix and --stub name one file, once", kBuildHelp);
      }
      job->prefixPath = value;
      job->program = name == "--stub";
      if (job->prefixPath.empty()) {
        return Usage(job->program ? "--stub takes the stager program" : "--prefix takes a file",
                     kBuildHelp);
      }
    } else if (name == "--compress") {
      if (!ParseCompress(value, &job->method, &job->options.compression.multiMask)) {
        return Usage("--compress takes implode or multi:LIST (LIST of adpcm1, adpcm2, huffman, "
                     "implode joined by '+'; adpcm1 and adpcm2 exclude each other)", kBuildHelp);
      }
    } else if (name == "--implode-dict") {
      uint32_t size = 0;
      if (!ParseNumber(value, 4096, &size) || (size != 1024 && size != 2048 && size != 4096)) {
        return Usage("--implode-dict takes 1024, 2048 or 4096", kBuildHelp);
      }
      job->options.compression.implodeDictionary = size == 1024 ? 4 : size == 2048 ? 5 : 6;
    } else if (name == "--implode-literals") {
      if (value != "plain" && value != "coded") {
        return Usage("--implode-literals takes plain or coded", kBuildHelp);
      }
      job->options.compression.implodeLiterals = value == "coded" ? 1 : 0;
    } else if (name == "--huffman-table") {
      if (!ParseNumber(value, 8, &job->options.compression.huffmanTable)) {
        return Usage("--huffman-table takes a number from 0 to 8", kBuildHelp);
      }
    } else if (name == "--sign") {
      job->keyPath = value;
      if (job->keyPath.empty()) return Usage("--sign takes a key file", kBuildHelp);
    } else if (name == "--encrypt") {
      job->options.encrypt = true;
    } else if (name == "--fix-key") {
      job->options.fixKey = true;
    } else if (name == "--force") {
      job->force = true;
    }
  }
  if (job->out.empty()) return Usage("build needs -o OUT", kBuildHelp);
  if (job->options.fixKey && !job->options.encrypt) {
    return Usage("--fix-key needs --encrypt", kBuildHelp);
  }
  if (args.operands.empty()) return Usage("build takes at least one FILE", kBuildHelp);
  return kExitOk;
}

// The operands as the files to store (*inputs) and their paths (*paths); kExitOk, or the status
// of the usage error or refusal printed.
int ReadBuildInputs(const ARGS &args, BUILDJOB *job, std::vector<std::string> *paths,
                    std::vector<RXASOURCE> *inputs) {
  bool ownSignature = false;  // a FILE stored as "(signature)": a fixture's own, not reserved
  inputs->resize(args.operands.size());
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
    if (RxaSameName(name, RXA_SIGNATURE_NAME)) {
      if (!job->keyPath.empty()) {
        return Usage("with --sign no FILE may be named \"(signature)\"", kBuildHelp);
      }
      ownSignature = true;
    }
    std::string relative, refusal;
    if (!NamePath(name, &relative, &refusal) &&
        !Refusal(job->force, "name " + Quoted(name), refusal.substr(strlen("refused, ")))) {
      return kExitFailed;
    }
    paths->push_back(path);
    (*inputs)[i].path = path;
    (*inputs)[i].name = name;
    (*inputs)[i].method = job->method;
  }
  job->options.reserveSignature = job->keyPath.empty() && !ownSignature;
  const bool withSignature = !job->keyPath.empty() || job->options.reserveSignature;
  if (job->hashGiven && job->options.hashEntries < inputs->size() + (withSignature ? 1 : 0)) {
    return Usage(withSignature ? "--hash-entries must be at least the number of files and one "
                                 "for the signature"
                               : "--hash-entries must be at least the number of files",
                 kBuildHelp);
  }
  return kExitOk;
}

// The progress of the streamed build, and with -v each file named once it is written.
struct BUILDWATCH {
  BUILDPROGRESS progress;
  const std::vector<RXASOURCE> *sources;
  size_t named;  // the files named so far
};

void Watch(void *context, size_t filesDone, size_t files, uint64_t bytesDone, uint64_t bytes) {
  BUILDWATCH *watch = static_cast<BUILDWATCH *>(context);
  for (; watch->named < filesDone && watch->named < watch->sources->size(); ++watch->named) {
    const RXASOURCE &source = (*watch->sources)[watch->named];
    Verbose("stored " + Quoted(source.name) + " from " + Quoted(source.path));
  }
  BuildProgress(&watch->progress, filesDone, files, bytesDone, bytes);
}

// Whether the stager that the patch carries would run it once signed: a signed stub, a stub
// that is a patch already, no stager.lst or a key other than the stub's are refused (false, the line printed), or with
// --force warned of (true). A patch without a key is reserved for rxa sign, which checks that
// key against the stub's then.
bool PatchIsRunnable(const BUILDJOB &job, const std::vector<RXASOURCE> &inputs,
                     const KKEYBYTES &signingBlob) {
  const std::string signedStub = RxaSignedStubProblem(job.options.prefix);
  if (!signedStub.empty() && !Refusal(job.force, "stub " + Quoted(job.prefixPath), signedStub)) {
    return false;
  }
  const std::string archived = RxaStubArchiveProblem(job.options.prefix);
  if (!archived.empty() && !Refusal(job.force, "stub " + Quoted(job.prefixPath), archived)) {
    return false;
  }
  bool script = false;
  for (const RXASOURCE &input : inputs) script = script || RxaSameName(input.name, "stager.lst");
  if (!script && !Refusal(job.force, "patch " + Quoted(job.out),
                          "holds no stager.lst, so the stager would have nothing to run")) {
    return false;
  }
  // A stub without a key verifies nothing, however the patch is signed, now or later.
  std::string stubKey;
  RXAERROR keyError;
  if (!RxaStubKey(job.options.prefix, &stubKey, &keyError)) {
    if (!Refusal(job.force, "stub " + Quoted(job.prefixPath),
                 keyError.text + ", so it cannot verify the patch")) {
      return false;
    }
  } else if (!job.keyPath.empty() &&
             stubKey != std::string(signingBlob.begin(), signingBlob.end()) &&
             !Refusal(job.force, "key " + Quoted(job.keyPath),
                      "is not the key built into the stub " + Quoted(job.prefixPath) +
                          ", so the stager would refuse to run the patch")) {
    return false;
  }
  return true;
}

}  // namespace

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
  BUILDJOB job;
  int status = ReadBuildOptions(args, &job);
  if (status != kExitOk) return status;
  std::vector<std::string> paths;
  std::vector<RXASOURCE> inputs;
  status = ReadBuildInputs(args, &job, &paths, &inputs);
  if (status != kExitOk) return status;
  RXAOPTIONS &options = job.options;
  const std::string &out = job.out, &prefixPath = job.prefixPath, &keyPath = job.keyPath;
  const bool program = job.program, force = job.force;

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
  if (program && !PatchIsRunnable(job, inputs, signingBlob)) return kExitFailed;
  BUILDWATCH watch = {{"building", PROGRESS(), {}}, &inputs, 0};
  const bool written = RxaBuildFile(inputs, options, out, program, Watch, &watch, &error);
  watch.progress.line.Done();
  if (!written) return Failed("archive " + Quoted(out), error.text, error.code);
  if (!keyPath.empty()) {
    Verbose("signed " + Quoted(out) + " with " + Quoted(keyPath));
  } else if (options.reserveSignature) {
    Verbose("reserved \"(signature)\" in " + Quoted(out) + " for rxa sign");
  }
  return kExitOk;
}
