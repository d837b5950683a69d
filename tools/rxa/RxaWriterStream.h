// The streaming build: an archive written to its file as its inputs are read, for archives of
// any size (rxa build). It makes the same bytes as RxaBuild of the same files (RxaWriter.h), and
// its results and failures are as there.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "tools/rxa/RxaWriter.h"

// One file for RxaBuildFile, read from its path only when its turn comes, or given in memory.
struct RXASOURCE {
  std::string path;    // a native path; with contents, only the name that failures give
  std::string name;    // as stored
  uint8_t method = 0;  // as RXAINPUT's
  const RXABYTES *contents = nullptr;  // when set, the file's bytes (a script made on the spot),
                                       // the caller's, which must outlive RxaBuildFile
};

// Reports the work done so far: files whole and bytes of their contents read, of the totals.
typedef void (*RXAPROGRESS)(void *context, size_t filesDone, size_t files, uint64_t bytesDone,
                            uint64_t bytes);

// RxaBuild of the files at the sources' paths into the file out, the same bytes, streamed: each
// file's sectors are read, stored and written one after the other, and the signature is made by
// reading the written archive back, so that memory holds the tables and a sector or two, never
// a file or the archive. The archive goes into a temporary beside out, flushed and then renamed
// over it (mode of a new file, or with program that of a new program), so that a failed build
// leaves out as it was. A file that is not a regular one (a pipe) is read whole first, since its
// size is needed in front of its bytes; one that changes size while it is read fails.
// progress (may be null) is called with context after each sector.
bool RxaBuildFile(const std::vector<RXASOURCE> &sources, const RXAOPTIONS &options,
                  const std::string &out, bool program, RXAPROGRESS progress, void *context,
                  RXAERROR *error);
