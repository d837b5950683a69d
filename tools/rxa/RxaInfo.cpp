// rxa info: where an archive's header is, its fields and the counts of its tables.

#include <stdio.h>

#include <string>

#include "kiln/archive/KArchiveFormat.h"
#include "tools/rxa/RxaCommands.h"
#include "tools/rxa/RxaCommon.h"
#include "tools/rxa/RxaInspect.h"
#include "tools/rxa/RxaWriter.h"

namespace {

const char kInfoHelp[] =
    "Usage: rxa info ARCHIVE\n"
    "\n"
    "Prints the header's offset in the file and its fields, the sector size, the number of\n"
    "hash slots in use, deleted and empty, the number of blocks and of files, and the\n"
    "bytes behind the archive; for a signed Windows program also where its certificate\n"
    "table lies.\n";

}  // namespace

int Info(int argc, char **argv) {
  ARGS args;
  std::string problem;
  if (!ParseArgs(argc, argv, {}, {}, &args, &problem)) return Usage(problem.c_str(), kInfoHelp);
  if (args.help) return Help(kInfoHelp);
  if (args.operands.size() != 1) return Usage("info takes one ARCHIVE", kInfoHelp);
  RXAVIEW view;
  if (!ViewArchive(args.operands[0], &view)) return kExitFailed;
  const ARCHIVEHEADER &h = view.header;
  uint32_t used = 0, deleted = 0, files = 0;
  for (const HASHENTRY &e : view.hash) {
    if (e.blockIndex == KFILE_HASH_DELETED) {
      ++deleted;
    } else if (e.blockIndex != KFILE_HASH_EMPTY) {
      ++used;
    }
  }
  for (const BLOCKENTRY &b : view.blocks) files += (b.flags & KFILE_FLAG_EXISTS) ? 1 : 0;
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
  printf("hash slots        %u used, %u deleted, %u empty\n", used, deleted,
         (uint32_t)view.hash.size() - used - deleted);
  printf("files             %u\n", files);
  printf("trailing bytes    %u\n", view.trailing);
  if (view.certificateSize > 0) {
    printf("certificate table offset %u, %u bytes\n", view.certificateOffset,
           view.certificateSize);
  }
  return fflush(stdout) == 0 ? kExitOk : kExitFailed;
}
