// The implode decoder alone, through each of its ways in: the multi-method step
// KCompExpandImplode, the archive reader's direct path KCompImplodeDecodeSector, and the core
// KCompImplodeDecode with callbacks. The input's first three bytes give the capacity (at most
// 64 KiB), the fourth the round trip's literal mode (bit 0) and dictionary size code (bits 1 and 2),
// the fifth how the read callback cuts its input, the rest is the stream.
//
// All three must agree: the two in-memory paths on the same bytes, and the callback path, which
// keeps everything, on bytes that start with theirs; how the input arrives in pieces must not
// matter. Then the same bytes, taken as contents, are imploded with rxa's encoder and must
// decode to exactly themselves, ending with the end code.
#include <vector>

#include "FuzzSupport.h"
#include "kiln/comp/KComp.h"
#include "kiln/comp/KCompImplode.h"
#include "tools/rxa/encode/RxaImplodeEncode.h"

namespace {

constexpr uint32_t kMaxCapacity = 1u << 16;
// A stream of a few bytes can ask for far more output than any sector; the callback path keeps
// what it is given, so it stops collecting here.
constexpr size_t kCollectLimit = 1u << 24;

KCOMPIMPLODEWORK *g_work = nullptr;

void Check(bool condition, const char *what) {
  if (condition) return;
  fprintf(stderr, "%s\n", what);
  abort();
}

// The callback path's context: the stream, handed over in pieces of changing sizes, and every
// byte decoded.
struct PIECES {
  const uint8_t *input;
  uint32_t size;
  uint32_t consumed = 0;
  uint32_t cut;    // from the input: small pieces below 128, else pieces up to 4 KiB
  uint32_t calls = 0;
  bool exhausted = false;
  std::vector<uint8_t> output;
};

uint32_t ReadPiece(uint8_t *buffer, uint32_t *size, void *context) {
  PIECES *p = static_cast<PIECES *>(context);
  Check(!p->exhausted, "the read callback was asked again after it gave 0");
  uint32_t reach = p->cut < 128 ? 8 : 4096;
  uint32_t piece = 1 + (p->cut + 37 * p->calls++) % reach;
  uint32_t n = p->size - p->consumed;
  if (n > piece) n = piece;
  if (n > *size) n = *size;
  memcpy(buffer, p->input + p->consumed, n);
  p->consumed += n;
  if (n == 0) p->exhausted = true;
  return n;
}

void KeepPiece(const uint8_t *buffer, uint32_t *size, void *context) {
  PIECES *p = static_cast<PIECES *>(context);
  if (p->output.size() < kCollectLimit) p->output.insert(p->output.end(), buffer, buffer + *size);
}

// Decodes through the callbacks; the result of KCompImplodeDecode.
int DecodeInPieces(const uint8_t *src, uint32_t srcSize, uint32_t cut, std::vector<uint8_t> *out) {
  PIECES pieces;
  pieces.input = src;
  pieces.size = srcSize;
  pieces.cut = cut;
  int done = KCompImplodeDecode(g_work, ReadPiece, KeepPiece, &pieces);
  *out = std::move(pieces.output);
  return done;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::Setup();
  g_work = KCompImplodeCreateWork("Fuzz", __LINE__);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::CURSOR cursor(data, size);
  uint32_t capacity = cursor.Le(3) % (kMaxCapacity + 1);
  uint32_t mode = cursor.Byte();
  uint32_t cut = cursor.Byte();
  std::vector<uint8_t> stream(cursor.Rest(), cursor.Rest() + cursor.RestSize());
  uint32_t n = (uint32_t)stream.size();
  // Never a null source: the paths are compared on the same bytes, and a null one is refused.
  const uint8_t *src = n ? stream.data() : data;

  std::vector<uint8_t> expanded(capacity);
  uint32_t expandedSize = capacity;
  KCompExpandImplode(expanded.data(), &expandedSize, src, n);
  Check(expandedSize <= capacity, "more bytes than the capacity");

  std::vector<uint8_t> sector(capacity ? capacity : 1);
  uint32_t sectorSize = KCompImplodeDecodeSector(g_work, sector.data(), capacity, src, n);
  Check(sectorSize == expandedSize && fuzz::SameBytes(sector.data(), expanded.data(), sectorSize),
        "the direct path differs from the multi-method step");

  std::vector<uint8_t> all;
  DecodeInPieces(src, n, cut, &all);
  if (all.size() < kCollectLimit) {
    size_t kept = all.size() < capacity ? all.size() : capacity;
    Check(kept == expandedSize, "the callback path decoded another length");
    Check(fuzz::SameBytes(all.data(), expanded.data(), kept), "the callback path decoded other bytes");
  }

  uint32_t literals = mode & 1;
  uint32_t dictionary = 4 + ((mode >> 1) & 3) % 3;
  std::vector<uint8_t> coded, back;
  Check(RxaEncodeImplode(stream.data(), n, literals, dictionary, &coded), "the encoder refused its input");
  Check(DecodeInPieces(coded.data(), (uint32_t)coded.size(), cut, &back) == 1,
        "an imploded stream did not reach its end code");
  Check(back == stream, "the round trip changed the bytes");
  return 0;
}
