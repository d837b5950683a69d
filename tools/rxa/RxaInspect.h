// rxa's own view of an archive: the header found the way the reader finds it, and both tables
// deciphered, for `rxa info` and `rxa list`, which show what the library keeps to itself.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "kiln/archive/KArchiveFormat.h"
#include "tools/rxa/RxaWriter.h"

struct RXAVIEW {
  uint64_t fileSize = 0;      // of the containing file
  uint32_t headerOffset = 0;  // a multiple of 512
  ARCHIVEHEADER header = {};
  uint32_t trailing = 0;            // bytes behind the archive: 0, 24, or a certificate table
  uint32_t certificateOffset = 0;   // the file's certificate table (KArchivePe.h): 0 and 0
  uint32_t certificateSize = 0;     // when it is no signed Windows program
  std::vector<HASHENTRY> hash;      // deciphered
  std::vector<BLOCKENTRY> blocks;   // deciphered; data offsets as stored, from the header start
};

// Reads the archive in the file at path (native): the first header at a multiple of 512 whose
// magic is right, whose header size is at least 32 and whose archive size is the rest of the
// file or 24 bytes less, or whose archive is followed by exactly the file's certificate table;
// then both tables. Fails with KILN_ERROR_NOT_ARCHIVE when no header is
// found, KILN_ERROR_FILE_CORRUPT when a table does not lie wholly inside the file, or the code of
// a failed read.
bool RxaInspect(const std::string &path, RXAVIEW *view, RXAERROR *error);

// The same on an archive's bytes in memory.
bool RxaInspectBytes(const RXABYTES &bytes, RXAVIEW *view, RXAERROR *error);

// The certificate table of the Windows program whose bytes are given, as the header search
// finds it (KArchivePeCertificateTable): its file offset and size, 0 and 0 when there is none.
void RxaCertificateTable(const RXABYTES &bytes, uint32_t *offset, uint32_t *size);
