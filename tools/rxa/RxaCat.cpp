// rxa cat: one file of an archive on standard output, read as the stager reads it.

#include <errno.h>
#include <stdio.h>

#include <string>

#include "kiln/archive/KArchive.h"
#include "kiln/mem/KMem.h"
#include "platform/PlatError.h"
#include "tools/rxa/RxaCommands.h"
#include "tools/rxa/RxaCommon.h"
#include "tools/rxa/RxaSystem.h"

namespace {

const char kCatHelp[] =
    "Usage: rxa cat ARCHIVE NAME\n"
    "\n"
    "Writes NAME's contents to standard output.\n";

}  // namespace

// The whole file is loaded into memory before a byte is written, so a failed load leaves standard
// output empty. Once the archive is open, every path runs through to the close at the end, with
// the status carried in result.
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
    // fwrite may only fill the stdio buffer, so a full disk can first show at fflush. An empty
    // file passes: 0 items written equals size 0.
    const bool written = fwrite(buffer, 1, size, stdout) == size && fflush(stdout) == 0;
    if (!written) {
      result = Failed("standard output", "cannot be written", PlatErrorFromErrno(errno));
    } else {
      Verbose("read " + Quoted(args.operands[1]) + " from " + Quoted(args.operands[0]) + ", " +
              std::to_string(size) + " bytes");
    }
    // Freed whether or not the write succeeded; only a successful Load reaches this.
    KMemFree(buffer, "rxa", __LINE__, 0);
  }
  KArchiveClose(archive);
  return result;
}
