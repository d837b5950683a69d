// Archives of arbitrary bytes through the reader: open, look up a few names, read each file found
// in pieces of changing sizes, once at a chosen offset, and load it whole; then close everything.
// Half the inputs are opened for read-ahead, so that the worker thread serves their reads.
//
// The names are those the seeds hold, and one taken from the input's tail: the text after the
// last NUL among its final 24 bytes, the trailing bytes an archive may carry behind itself. The
// bytes a file gives must not depend on how it is read: what the pieces and the positioned read
// delivered must equal the loaded file where both came, and a file that came whole in pieces
// must load. Damaged compressed data brings the fatal report, which returns here
// (FuzzSupport.h).
#include <vector>

#include "FuzzSupport.h"
#include "kiln/mem/KMem.h"

namespace {

fuzz::INPUTFILE g_file;
PLATEVENT *g_done = nullptr;  // set when a positioned read is complete

// Far above any read of an input here; a read that takes longer has been lost.
constexpr uint32_t kWaitMs = 5000;

const char *const kNames[] = {
    "stager.lst", "(signature)", "readme.txt", "data\\notes.txt", "game.exe", "sound.wav",
};

// Piece sizes around the boundaries that matter: below, at and above a small sector, the
// read-back buffer's reach, and whole sectors of the larger sizes.
const uint32_t kPieces[] = {1, 7, 511, 512, 513, 3, 4096, 4097, 65536, 2, 16384, 1000};

// A file never reads more than this here: its size field may claim gigabytes that are not there.
constexpr uint64_t kReadLimit = 1u << 22;

void Check(bool condition, const char *what, const char *name) {
  if (condition) return;
  fprintf(stderr, "%s: %s\n", name, what);
  abort();
}

struct READ {
  std::vector<uint8_t> bytes;  // what the reads delivered, in order from offset 0
  bool complete = false;       // every byte up to the file size came
};

READ ReadInPieces(ARCHIVEREC *archive, const char *name, uint32_t pieceStart) {
  READ read;
  FILEREC *file = nullptr;
  if (!KArchiveOpenFile(archive, name, 0, &file)) return read;
  uint32_t size = KArchiveGetFileSize(file, nullptr);
  std::vector<uint8_t> buffer;
  for (uint32_t i = 0; read.bytes.size() < kReadLimit; ++i) {
    uint32_t piece = kPieces[(pieceStart + i) % (sizeof kPieces / sizeof kPieces[0])];
    // A destination filled with a pattern shows bytes the reader claims but never wrote.
    buffer.assign(piece, 0xA5);
    uint32_t got = 0xFFFFFFFF;
    int ok = KArchiveReadFile(file, buffer.data(), piece, &got, nullptr);
    Check(got <= piece, "a read delivered more than was asked", name);
    Check(ok == (got == piece), "the result disagrees with the bytes delivered", name);
    read.bytes.insert(read.bytes.end(), buffer.begin(), buffer.begin() + got);
    if (!ok) break;
  }
  read.complete = read.bytes.size() >= size;
  Check(read.bytes.size() <= size, "the reads passed the file's size", name);
  KArchiveCloseFile(file);
  return read;
}

// One read at offset through an OVERLAPPED: a plain archive serves it on this thread, the
// read-ahead worker later, setting the event when the bytes are there.
std::vector<uint8_t> ReadAt(ARCHIVEREC *archive, const char *name, uint32_t offset, uint32_t count) {
  std::vector<uint8_t> bytes;
  FILEREC *file = nullptr;
  if (!KArchiveOpenFile(archive, name, 0, &file)) return bytes;
  bytes.assign(count, 0x5A);
  OVERLAPPED overlapped = {offset, g_done};
  PlatEventReset(g_done);
  uint32_t got = 0;
  if (KArchiveReadFile(file, bytes.data(), count, &got, &overlapped)) {
    Check(PlatEventWait(g_done, kWaitMs) == 1, "a positioned read never completed", name);
  } else {
    bytes.clear();
  }
  KArchiveCloseFile(file);
  return bytes;
}

void Probe(ARCHIVEREC *archive, const char *name, uint32_t seed) {
  READ pieces = ReadInPieces(archive, name, seed);
  void *loaded = nullptr;
  uint32_t size = 0;
  int ok = KArchiveLoadFile(archive, name, &loaded, &size, 1, 0, nullptr);
  Check(ok || !pieces.complete, "a file that came whole in pieces does not load", name);
  if (!ok) return;
  const uint8_t *whole = static_cast<const uint8_t *>(loaded);
  Check(whole[size] == 0, "the extra byte is not zero", name);
  Check(pieces.bytes.size() <= size, "the pieces passed the loaded size", name);
  for (size_t i = 0; i < pieces.bytes.size(); ++i) {
    if (pieces.bytes[i] == whole[i]) continue;
    fprintf(stderr, "byte %zu of %u: read in pieces 0x%02x, loaded 0x%02x\n", i, size,
            pieces.bytes[i], whole[i]);
    Check(false, "the pieces differ from the loaded file", name);
  }
  if (size > 0) {
    uint32_t offset = seed % size;
    uint32_t count = size - offset < 700 ? size - offset : 700;
    std::vector<uint8_t> at = ReadAt(archive, name, offset, count);
    Check(at.empty() || fuzz::SameBytes(at.data(), whole + offset, count),
          "the positioned read differs from the loaded file", name);
  }
  KMemFree(loaded, "Fuzz", __LINE__, 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::Setup();
  g_file.Open("archive");
  g_done = PlatEventCreate(true, false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  g_file.Write(data, size);
  // The last byte's top bit sends every read of half the inputs through the read-ahead worker.
  uint32_t seed = size ? data[size - 1] : 0;
  ARCHIVEREC *archive = nullptr;
  if (!KArchiveOpen(g_file.path.c_str(), 0, (seed & 0x80) ? KFILE_OPEN_READ_AHEAD : 0, &archive)) return 0;

  for (const char *name : kNames) Probe(archive, name, seed++);

  size_t tailStart = size > 24 ? size - 24 : 0;
  size_t nameStart = size;
  while (nameStart > tailStart && data[nameStart - 1] != 0) --nameStart;
  if (nameStart > tailStart && nameStart < size) {
    std::string tail(reinterpret_cast<const char *>(data) + nameStart, size - nameStart);
    Probe(archive, tail.c_str(), seed);
  }
  KArchiveClose(archive);
  return 0;
}
