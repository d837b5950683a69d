// rxa info: where an archive's header is, its fields, the counts of its tables and the state of
// its signature file; with --json the same as one JSON document.

#include <stdio.h>

#include <string>

#include "kiln/archive/KArchiveFormat.h"
#include "tools/rxa/RxaCommands.h"
#include "tools/rxa/RxaCommon.h"
#include "tools/rxa/RxaInspect.h"
#include "tools/rxa/RxaJson.h"
#include "tools/rxa/RxaSignature.h"
#include "tools/rxa/RxaWriter.h"

namespace {

// Prints what one archive's header and tables hold, as aligned text or as one JSON document. Info
// parses the arguments, has ViewArchive fill an RXAVIEW, asks RxaSignatureOf about the signature
// file with that view, and has Count tally the tables. Both forms take their numbers from the same
// view and counts, so they agree. The steps that read the archive come before the first printf, so
// a failure there leaves no half report on standard output.
const char kInfoHelp[] =
    "Usage: rxa info ARCHIVE [--json]\n"
    "\n"
    "Prints the header's offset in the file and its fields, the sector size, the number of\n"
    "hash slots in use, deleted and empty, the number of blocks and of files, the bytes\n"
    "behind the archive, for a signed Windows program where its certificate table lies, and\n"
    "the signature file's state: absent, reserved for signing (not signed yet), filled, or not\n"
    "one that rxa sign can fill.\n"
    "\n"
    "  --json  print one JSON document instead (its members are in the manual page)\n";

// The slot counts of the hash table.
struct COUNTS {
  // files is tallied from the block table and the other three from the hash table, so files and
  // used can differ: two slots may point at one block, and a block may have no slot.
  uint32_t used = 0, deleted = 0, empty = 0, files = 0;
};

// Sorts a slot by its blockIndex alone: the two marker values mean deleted and empty, and any
// other value counts as used, even one past the end of the block table, which rxa list shows as
// no-block.
COUNTS Count(const RXAVIEW &view) {
  COUNTS counts;
  for (const HASHENTRY &e : view.hash) {
    if (e.blockIndex == KFILE_HASH_DELETED) {
      ++counts.deleted;
    } else if (e.blockIndex != KFILE_HASH_EMPTY) {
      ++counts.used;
    }
  }
  // Taking the rest as empty makes the three counts add up to the table's size: 16 slots with 5
  // used and 1 deleted leave 10.
  counts.empty = (uint32_t)view.hash.size() - counts.used - counts.deleted;
  for (const BLOCKENTRY &b : view.blocks) counts.files += (b.flags & KFILE_FLAG_EXISTS) ? 1 : 0;
  return counts;
}

// A table's offset and entry count as an object.
void PutTable(RXAJSON *json, const char *key, uint32_t offset, uint32_t entries) {
  RxaJsonKey(json, key);
  RxaJsonBeginObject(json);
  RxaJsonPutNumber(json, "offset", offset);
  RxaJsonPutNumber(json, "entries", entries);
  RxaJsonEndObject(json);
}

void PrintJson(const std::string &path, const RXAVIEW &view, const COUNTS &counts,
               RXASIGNATURESTATE signature) {
  const ARCHIVEHEADER &h = view.header;
  RXAJSON json;
  RxaJsonBeginObject(&json);
  // The path is bytes from the command line, so it goes through RxaJsonName, which adds
  // archive_hex when they are not valid UTF-8.
  RxaJsonName(&json, "archive", path);
  RxaJsonPutNumber(&json, "header_offset", view.headerOffset);
  RxaJsonPutNumber(&json, "magic", h.magic);
  RxaJsonPutNumber(&json, "header_size", h.headerSize);
  RxaJsonPutNumber(&json, "archive_size", h.archiveSize);
  RxaJsonPutNumber(&json, "format_version", h.formatVersion);
  RxaJsonPutNumber(&json, "sector_shift", h.sectorShift);
  // Only the low byte of the 16-bit field sets the sector size, while sector_shift above shows the
  // whole field: 0x0103 prints as 259 but the size is worked out from 3.
  RxaJsonPutNumber(&json, "sector_size", RxaSectorSize(h.sectorShift & 0xFF));
  PutTable(&json, "hash_table", h.hashTableOffset, h.hashEntryCount);
  PutTable(&json, "block_table", h.blockTableOffset, h.blockEntryCount);
  RxaJsonKey(&json, "hash_slots");
  RxaJsonBeginObject(&json);
  RxaJsonPutNumber(&json, "used", counts.used);
  RxaJsonPutNumber(&json, "deleted", counts.deleted);
  RxaJsonPutNumber(&json, "empty", counts.empty);
  RxaJsonEndObject(&json);
  RxaJsonPutNumber(&json, "files", counts.files);
  RxaJsonPutNumber(&json, "trailing_bytes", view.trailing);
  RxaJsonKey(&json, "certificate_table");
  // A size of 0 means that the file has no certificate table. The key is written all the same,
  // with null, so that a script finds it in every document.
  if (view.certificateSize > 0) {
    RxaJsonBeginObject(&json);
    RxaJsonPutNumber(&json, "offset", view.certificateOffset);
    RxaJsonPutNumber(&json, "size", view.certificateSize);
    RxaJsonEndObject(&json);
  } else {
    RxaJsonNull(&json);
  }
  RxaJsonPutString(&json, "signature", RxaSignatureKey(signature));
  RxaJsonEndObject(&json);
  printf("%s\n", json.text.c_str());
}

}  // namespace

int Info(int argc, char **argv) {
  ARGS args;
  std::string problem;
  if (!ParseArgs(argc, argv, {}, {"--json"}, &args, &problem)) {
    return Usage(problem.c_str(), kInfoHelp);
  }
  // Tested before the operand count, so that asking for help needs no ARCHIVE.
  if (args.help) return Help(kInfoHelp);
  if (args.operands.size() != 1) return Usage("info takes one ARCHIVE", kInfoHelp);
  // ParseArgs is given --json as the only option, so any option at all means JSON. A second option
  // would need a real lookup here.
  const bool json = !args.options.empty();
  const std::string &path = args.operands[0];
  RXAVIEW view;
  if (!ViewArchive(path, &view)) return kExitFailed;
  RXASIGNATUREFILE signature;
  RXAERROR error;
  if (!RxaSignatureOf(LibraryNative(path), view, &signature, &error)) {
    return Failed("archive " + Quoted(path), error.text, error.code);
  }
  const COUNTS counts = Count(view);
  if (json) {
    PrintJson(path, view, counts, signature.state);
    // Output may still sit in the stdio buffer, so the exit code waits for the flush, where an
    // error such as a full disk can first show.
    return fflush(stdout) == 0 ? kExitOk : kExitFailed;
  }
  const ARCHIVEHEADER &h = view.header;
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
  printf("hash slots        %u used, %u deleted, %u empty\n", counts.used, counts.deleted,
         counts.empty);
  printf("files             %u\n", counts.files);
  printf("trailing bytes    %u\n", view.trailing);
  if (view.certificateSize > 0) {
    printf("certificate table offset %u, %u bytes\n", view.certificateOffset,
           view.certificateSize);
  }
  printf("signature file    %s\n", RxaSignatureWords(signature.state));
  return fflush(stdout) == 0 ? kExitOk : kExitFailed;
}
