// Whole patch files through the steps taken before and at the signature check: the header
// search, the tables, KArchiveAuthenticate. The files may be far larger than the input: a
// header can claim tables of any size and find the bytes of a sparse file behind it.
//
// Input: one shape byte, then the file's bytes. Shape bits 0-4 give e: from 16 to 27 the file is
// 2^e bytes long (or the bytes' length, when more), a hole of zeros filling the rest; otherwise
// the file is the bytes alone. Bit 5 puts the bytes at the file's end instead of its start (at
// the last multiple of 512 that leaves them room, the file ending with them), the way a patch
// archive sits behind its program.
//
// What must hold, measured by the memory manager's statistics (which see its own regions; the
// fuzzer's RSS limit also counts the sanitizer's memory and misses the manager's): an archive
// that opens costs its two tables and little more, nothing is allocated for a sector before a
// file is read, and no step takes more than 256 MiB at once.
#include "FuzzSupport.h"
#include "kiln/archive/KArchiveInternal.h"
#include "kiln/mem/KMem.h"
#include "platform/PlatError.h"

namespace {

fuzz::INPUTFILE g_file;

constexpr uint64_t kLimit = 256ull << 20;
// The archive record, its header and whatever the search reads besides the tables.
constexpr uint64_t kRecord = 64 * 1024;

void Check(bool condition, const char *what, uint64_t value) {
  if (condition) return;
  fprintf(stderr, "%s (%llu)\n", what, (unsigned long long)value);
  abort();
}

// Lays the input out as the file: its bytes at the start or the end, a hole making up the size.
void WriteShaped(const uint8_t *data, size_t size) {
  const uint32_t shape = size ? data[0] : 0;
  const uint8_t *bytes = size ? data + 1 : data;
  const size_t count = size ? size - 1 : 0;
  const uint32_t e = shape & 0x1F;
  uint64_t fileSize = count;
  if (e >= 16 && e <= 27 && (1ull << e) > fileSize) fileSize = 1ull << e;
  // At the end, the bytes start at a multiple of 512, where a header is looked for.
  const uint64_t at = (shape & 0x20) ? (fileSize - count) & ~511ull : 0;
  if (shape & 0x20) fileSize = at + count;
  if (ftruncate(g_file.fd, 0) != 0 || ftruncate(g_file.fd, (off_t)fileSize) != 0) abort();
  size_t done = 0;
  while (done < count) {
    ssize_t n = pwrite(g_file.fd, bytes + done, count - done, (off_t)(at + done));
    if (n <= 0) abort();
    done += (size_t)n;
  }
}

// What has been taken at once since the measurement began.
uint64_t Taken(uint64_t base) {
  KMEMSTATS stats;
  KMemGetStats(&stats);
  return stats.peak - base;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::Setup();
  g_file.Open("patch");
  KArchiveBuildCipherTable();  // made once, outside every measurement
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  WriteShaped(data, size);
  KMEMSTATS before;
  KMemGetStats(&before);
  KMemResetPeak();
  ARCHIVEREC *archive = nullptr;
  int opened = KArchiveOpen(g_file.path.c_str(), 0, 0, &archive);
  Check(Taken(before.inUse) <= kLimit, "the open took more than 256 MiB", Taken(before.inUse));
  if (!opened) return 0;

  const ARCHIVEHEADER &header = *archive->header;
  Check(header.hashEntryCount <= KARCHIVE_MAX_TABLE_ENTRIES &&
            header.blockEntryCount <= KARCHIVE_MAX_TABLE_ENTRIES,
        "a table past the bound was loaded", (uint64_t)header.hashEntryCount + header.blockEntryCount);
  const uint64_t tables = ((uint64_t)header.hashEntryCount + header.blockEntryCount) * 16;
  Check(Taken(before.inUse) <= tables + kRecord, "the open took more than its tables", Taken(before.inUse));
  Check(archive->sectorBuffer == nullptr, "a sector buffer was made at the open", archive->sectorSize);

  uint32_t verdict = 0xFFFFFFFF;
  int verified = KArchiveAuthenticate(archive, &verdict);
  Check(verdict <= KARCHIVE_AUTH_VERIFIED && verdict != 4, "not a result code", verdict);
  Check(verified == (verdict == KARCHIVE_AUTH_VERIFIED), "the result disagrees with the code", verdict);
  Check(verified || KErrGetCode() == ERROR_NOT_AUTHENTICATED, "a failed check without its code", verdict);
  Check(Taken(before.inUse) <= kLimit, "the signature check took more than 256 MiB", Taken(before.inUse));
  KArchiveClose(archive);
  return 0;
}
