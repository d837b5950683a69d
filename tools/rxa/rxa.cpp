// rxa: builds RXA archives and looks into them, for the people who build, ship and debug
// patches. This file holds the usage and the dispatch; each command has a file of its own
// (RxaCommands.h).
//
// `build` lays files out with the writer in this folder; `info` and `list` show the
// header and the tables; `extract` and `cat` take files out through the library's own reader
// (KArchiveLoadFile), so that what they deliver is what the stager would read. `keygen` makes a
// signing key pair with the key library (tools/kkey), `build --sign` signs with it (without
// it, the signature file is reserved), `sign` fills a reserved signature file in place, and
// `verify` checks a signature through the library's own check (KArchiveAuthenticate), for a
// patch with the key its stub carries, which it then judges against the expected key.
#include <stdio.h>

#include <string>

#include "kiln/archive/KArchive.h"
#include "kiln/err/KErr.h"
#include "kiln/mem/KMem.h"
#include "platform/PlatMessageBox.h"
#include "script/Version.h"
#include "tools/rxa/RxaCommands.h"
#include "tools/rxa/RxaCommon.h"
#include "tools/rxa/RxaSystem.h"

namespace {

const char kUsage[] =
    "Usage: rxa build -o OUT [options] FILE[=NAME]...\n"
    "       rxa info ARCHIVE [--json]\n"
    "       rxa list ARCHIVE [--names FILE] [--json]\n"
    "       rxa extract ARCHIVE [NAME...] [-C DIR] [--read-ahead]\n"
    "       rxa cat ARCHIVE NAME\n"
    "       rxa expand --capacity N [--implode] IN OUT\n"
    "       rxa keygen -o NAME\n"
    "       rxa sign PATCH --key KEY.pem [--force]\n"
    "       rxa verify ARCHIVE [--key KEY.pub]\n"
    "       rxa make-patch --old DIR --new DIR --stub STAGER -o PATCH [options]\n"
    "       rxa show PATCH [--key KEY.pub] [--install DIR] [--json]\n"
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
    "sign     signs a patch built without --sign, in place (see rxa sign --help).\n"
    "verify   checks an archive's signature as the stager does and prints the result.\n"
    "make-patch  writes the patch from an old to a new game tree (see rxa make-patch --help).\n"
    "show     prints what a patch will do when the stager runs it (see rxa show --help).\n"
    "\n"
    "Every command takes -q (--quiet), which drops progress lines and warnings (errors stay),\n"
    "and -v (--verbose), which also names each file as it is written or read.\n"
    "\n"
    "Exit status: 0 done, 1 a file or archive failed (one line on stderr each) or, for verify,\n"
    "an archive that is not verified, 2 wrong usage.\n";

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
  if (command == "sign") return Sign(argc - 2, argv + 2);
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
