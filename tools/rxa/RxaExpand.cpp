// rxa expand: one compressed sector decoded as the reader decodes it, for the people who debug
// a method's stream.

#include <stdio.h>

#include <string>

#include "kiln/comp/KComp.h"
#include "kiln/comp/KCompImplode.h"
#include "kiln/err/KErr.h"
#include "platform/PlatError.h"
#include "tools/rxa/RxaCommands.h"
#include "tools/rxa/RxaCommon.h"
#include "tools/rxa/RxaFile.h"

namespace {

// Runs one block through the library's decoders and saves the result. The arguments are checked
// first, then IN is read whole, decoded in memory into a buffer of the given capacity, and written
// to OUT last, so a failure in any earlier step leaves OUT untouched.
const char kExpandHelp[] =
    "Usage: rxa expand --capacity N [--implode] IN OUT\n"
    "\n"
    "Decodes the raw block in the file IN, one sector's stored bytes as it sits in an archive\n"
    "(deciphered), into OUT: a multi-method block (its mask byte first), or with --implode an\n"
    "implode stream. N is the sector's expected size, the most bytes that may come out. Prints\n"
    "how many bytes came out; OUT is written whole or not at all.\n";

}  // namespace

int Expand(int argc, char **argv) {
  ARGS args;
  std::string problem;
  if (!ParseArgs(argc, argv, {"--capacity"}, {"--implode"}, &args, &problem)) {
    return Usage(problem.c_str(), kExpandHelp);
  }
  // Tested before the required arguments, so --help works without --capacity or operands.
  if (args.help) return Help(kExpandHelp);
  uint32_t capacity = 0;
  bool capacityGiven = false, implode = false;
  for (const auto &option : args.options) {
    if (option.first == "--capacity") {
      // Zero is refused here because ParseNumber checks only the upper bound. When the option is
      // repeated, the last value wins.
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
  // KCompExpand takes the room in the buffer through this variable and leaves the decoded count in
  // it; the implode branch overwrites it with its return value.
  uint32_t produced = capacity;
  if (implode) {
    KCOMPIMPLODEWORK *work = KCompImplodeCreateWork("rxa", __LINE__);
    produced = KCompImplodeDecodeSector(work, out.data(), capacity, in.data(), (uint32_t)in.size());
    KCompImplodeFreeWork(work, "rxa", __LINE__);
  } else if (!KCompExpand(out.data(), &produced, in.data(), (uint32_t)in.size())) {
    uint32_t code = KErrGetCode();
    // The sizes choose the message: 5000 bytes in with a capacity of 4096 reports the length and
    // ERROR_INVALID_PARAMETER, whatever the library's code. Otherwise that code is used, or
    // ERROR_INVALID_DATA when it is 0.
    return Failed("block " + Quoted(args.operands[0]),
                  in.size() > capacity ? "is longer than the capacity" : "names an unknown method",
                  in.size() > capacity ? ERROR_INVALID_PARAMETER : (code ? code : ERROR_INVALID_DATA));
  }
  if (IsDirectory(args.operands[1])) return NotAFile("file " + Quoted(args.operands[1]));
  // Only the first produced bytes go out, not the whole buffer.
  if (!RxaFileWriteAtomic(args.operands[1], out.data(), produced, &error)) {
    return Failed("file " + Quoted(args.operands[1]), error.text, error.code);
  }
  // Goes to standard error, so standard output carries just the count.
  Verbose("decoded " + Quoted(args.operands[0]) + " into " + Quoted(args.operands[1]));
  printf("%u bytes\n", produced);
  return kExitOk;
}
