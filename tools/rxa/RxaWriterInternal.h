// What the archive builder in memory (RxaWriter.cpp) and the one that streams
// (RxaWriterStream.cpp) share, so that both make the same archive of the same files. Not for use
// outside tools/rxa/.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "tools/rxa/RxaWriter.h"

constexpr uint32_t RXA_HEADER_SIZE = sizeof(ARCHIVEHEADER);
constexpr uint64_t RXA_OFFSET_LIMIT = 0xFFFFFFFFull;  // every offset the reader keeps is 32 bits
constexpr uint32_t RXA_HEADER_ALIGN = 512;  // the reader looks for a header at multiples of this

// What the tables need to know of one file before any of its bytes are read.
struct RXAFILEPLAN {
  std::string name;
  uint64_t size = 0;
  uint8_t method = 0;
  int encrypt = -1;
  int fixKey = -1;
};

RXAFILEPLAN RxaPlanOf(const std::string &name, uint64_t size, uint8_t method, int encrypt,
                      int fixKey);

// The plans of the files given and, when signing, of the zeroed plain signature file last.
std::vector<RXAFILEPLAN> RxaPlansWithSignature(std::vector<RXAFILEPLAN> plans,
                                               const RXAOPTIONS &options);

// Everything of the layout but the files' stored bytes: the checks of RxaLayoutBuild, the hash
// table, the block entries and one empty file part a file. Fails as RxaLayoutBuild does.
bool RxaLayoutTables(const std::vector<RXAFILEPLAN> &plans, const RXAOPTIONS &options,
                     RXALAYOUT *layout, RXAERROR *error);

// One sector of a file as it is stored, and what the reader will make of it.
void RxaStoreSector(const RXACOMPRESSION &compression, const RXAFILEPART &part, uint8_t method,
                    const uint8_t *data, uint32_t length, RXABYTES *stored, RXABYTES *decoded);

// The header's fields once the files take up the bytes up to position (from the header start);
// fails when the tables would take the archive past 4 GiB.
bool RxaPlaceTables(RXALAYOUT *layout, uint64_t position, RXAERROR *error);

// Appends both tables, enciphered, as they follow the files; the header's bytes; a 32-bit
// little-endian value.
void RxaPutTables(const RXALAYOUT &layout, RXABYTES *out);
void RxaPutHeader(RXABYTES *out, const ARCHIVEHEADER &h);
void RxaPutU32(RXABYTES *out, uint32_t value);
