// rxa keygen: a signing key pair made with the key library (tools/kkey).

#include <string>

#include "tools/kkey/Kkey.h"
#include "tools/rxa/RxaCommands.h"
#include "tools/rxa/RxaCommon.h"

namespace {

// Checks the command line for one usable NAME and leaves the making and writing of both key files
// to KkeyWritePair. Wrong usage is turned away before that call, and the names are reported only
// after it succeeds.
const char kKeygenHelp[] =
    "Usage: rxa keygen -o NAME\n"
    "\n"
    "Writes NAME.pem, a new 512-bit RSA private key in PEM form (mode 0600), and NAME.pub,\n"
    "its 84-byte public-key blob, the form the stager carries built in. Existing files are\n"
    "never replaced: the command fails and writes nothing. Keep NAME.pem offline; whoever\n"
    "holds it can sign archives that the stager takes as the maker's.\n";

}  // namespace

int Keygen(int argc, char **argv) {
  ARGS args;
  std::string problem;
  if (!ParseArgs(argc, argv, {"-o"}, {}, &args, &problem)) {
    return Usage(problem.c_str(), kKeygenHelp);
  }
  if (args.help) return Help(kKeygenHelp);
  if (!args.operands.empty()) return Usage("keygen takes no operands", kKeygenHelp);
  std::string name;
  // The last -o in args.options wins. Without one, name stays empty and is refused next, which
  // also keeps name.back() off an empty string.
  for (const auto &option : args.options) name = option.second;
  if (name.empty()) return Usage("keygen needs -o NAME", kKeygenHelp);
  // With a separator at the end there is no base name left: keys/ would give keys/.pem.
  if (name.back() == '/' || name.back() == '\\') {
    return Usage("keygen -o takes a NAME for the key files, not a directory", kKeygenHelp);
  }
  KKEYERROR error;
  if (!KkeyWritePair(name, false, &error)) return KeyFailed("key pair " + Quoted(name), error);
  Verbose("wrote " + Quoted(name + ".pem") + " and " + Quoted(name + ".pub"));
  return kExitOk;
}
