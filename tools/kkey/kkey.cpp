// kkey, the build's key tool: makes the key pair a build signs its test archives with, checks a
// maker's public-key blob, and writes the build's resource manifest, which is the source
// manifest plus the line of the key resource. It runs before the resources exist, so it links
// neither Kiln nor the platform layer, only the key library and the resource compiler's parser.
#include "tools/kkey/Kkey.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tools/kmc/Kmc.h"

namespace {

const char kUsage[] =
    "usage:\n"
    "  kkey keygen -o PREFIX [--replace]\n"
    "      Makes a 512-bit RSA key pair: PREFIX.pem, the private key (mode 0600), and\n"
    "      PREFIX.pub, its 84-byte public-key blob. Existing files are kept and the command\n"
    "      fails, unless --replace is given.\n"
    "  kkey check BLOB\n"
    "      Checks that BLOB is a public-key blob the archive reader imports.\n"
    "  kkey manifest SOURCE BLOB OUTPUT\n"
    "      Writes OUTPUT, the resource manifest SOURCE with every input path made absolute,\n"
    "      and the line that adds BLOB (checked first) as the key resource.\n"
    "  kkey --help\n"
    "      Shows this text.\n"
    "\n"
    "Outputs are written whole or not at all. Exit status: 0 done, 1 bad input or a file that\n"
    "cannot be read or written, 2 bad command line.\n";

int Usage(const char *problem) {
  fprintf(stderr, "kkey: %s\n%s", problem, kUsage);
  return 2;
}

int Fail(const std::string &subject, const KKEYERROR &error) {
  std::string line = "kkey: " + subject + " " + error.text;
  if (error.errnoValue != 0) line += std::string(": ") + strerror(error.errnoValue);
  fprintf(stderr, "%s\n", line.c_str());
  return 1;
}

int Fail(const std::string &text) {
  fprintf(stderr, "kkey: %s\n", text.c_str());
  return 1;
}

std::string Quoted(const std::string &text) { return "\"" + text + "\""; }

int Keygen(const std::vector<std::string> &args) {
  std::string prefix;
  bool replace = false, given = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-o" && i + 1 < args.size()) {
      prefix = args[++i];
      given = true;
    } else if (args[i] == "--replace") {
      replace = true;
    } else {
      return Usage(("keygen does not take " + args[i]).c_str());
    }
  }
  if (!given || prefix.empty()) return Usage("keygen needs -o PREFIX");
  KKEYERROR error;
  if (!KkeyWritePair(prefix, replace, &error)) return Fail("key pair", error);
  return 0;
}

bool CheckBlobFile(const std::string &path, KKEYERROR *error) {
  std::string blob;
  return KkeyFileRead(path, &blob, error) &&
         KkeyBlobCheck(reinterpret_cast<const uint8_t *>(blob.data()), blob.size(), error);
}

// A type or name as a manifest column that reads back as the same key: an id as "#N", a name
// in quotes so that it is never taken for a word or an id.
bool Column(const KMCKEY &key, std::string *text) {
  if (key.id != 0) {
    *text = "#" + std::to_string(key.id);
    return true;
  }
  if (key.name.find('"') != std::string::npos) return false;
  *text = Quoted(key.name);
  return true;
}

// path made absolute against the current directory; false when that cannot be found.
bool Absolute(const std::string &path, std::string *full) {
  *full = path;
  if (!path.empty() && path[0] == '/') return true;
  char here[4096];
  if (!getcwd(here, sizeof here)) return false;
  *full = std::string(here) + "/" + path;
  return true;
}

int Manifest(const std::string &source, const std::string &blobPath, const std::string &output) {
  KKEYERROR keyError;
  if (!CheckBlobFile(blobPath, &keyError)) return Fail("key " + Quoted(blobPath), keyError);
  std::string text, error;
  std::vector<KMCRESOURCE> resources;
  if (!KmcFileRead(source, &text, &error) ||
      !KmcManifestParse(text, source, KmcDirectoryOf(source), &resources, &error)) {
    return Fail(error);
  }
  // The output lies elsewhere than the source, so that no input may be left relative to it.
  std::string key;
  if (!Absolute(blobPath, &key)) return Fail("the current directory cannot be found");
  std::string out = "; The build's resource manifest, written by kkey from " + source +
                    "\n"
                    "; and the build's public key. Edit the source, not this file.\n";
  char language[16];
  for (const KMCRESOURCE &resource : resources) {
    std::string type, name;
    std::string path;
    if (!Absolute(resource.path, &path)) return Fail("the current directory cannot be found");
    if (!Column(resource.type, &type) || !Column(resource.name, &name) ||
        path.find('"') != std::string::npos) {
      return Fail(source + ":" + std::to_string(resource.line) +
                  ": a name or path with a double quote cannot be carried over");
    }
    snprintf(language, sizeof language, "0x%04X", resource.language);
    out += type + " " + name + " " + language + " " + Quoted(path) + " " +
           KmcFormWord(resource.form) + "\n";
  }
  if (key.find('"') != std::string::npos) {
    return Fail("key " + Quoted(blobPath) + ": a path with a double quote cannot be listed");
  }
  // Neutral, so that the key is found first whatever language the user runs in.
  out += "#" + std::to_string(KKEY_RESOURCE_TYPE) + " " + KKEY_RESOURCE_NAME + " 0x0000 " +
         Quoted(key) + " raw\n";
  if (!KmcFileWriteAtomic(output, out, &error)) return Fail(error);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  for (const std::string &arg : args) {
    if (arg == "--help" || arg == "-h") {
      fputs(kUsage, stdout);
      return 0;
    }
  }
  if (args.empty()) return Usage("no command given");
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (args[0] == "keygen") return Keygen(rest);
  if (args[0] == "check") {
    if (rest.size() != 1) return Usage("check needs BLOB");
    KKEYERROR error;
    if (!CheckBlobFile(rest[0], &error)) return Fail("key " + Quoted(rest[0]), error);
    return 0;
  }
  if (args[0] == "manifest") {
    if (rest.size() != 3 || rest[0].empty() || rest[1].empty() || rest[2].empty()) {
      return Usage("manifest needs SOURCE, BLOB and OUTPUT");
    }
    return Manifest(rest[0], rest[1], rest[2]);
  }
  return Usage(("unknown command " + args[0]).c_str());
}
