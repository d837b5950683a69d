// The Huffman method decoder alone. The input's first three bytes give the capacity (at most
// 16 KiB), the fourth a weight table for the round trip, the rest is the stream.
//
// The stream is decoded with the capacity and with more room: the decoder works front to back,
// so the shorter result must be the longer one's start, and one that stopped before its room ran
// out must not grow with more room. Then the same bytes, taken as contents, are coded with rxa's
// encoder and must decode to exactly themselves.
#include <vector>

#include "FuzzSupport.h"
#include "kiln/comp/KComp.h"
#include "tools/rxa/encode/RxaHuffmanEncode.h"

namespace {

// Past its input the stream reads as zero bits, which go on decoding to symbols, so nearly every
// decoding fills its room: the room bounds an execution's time. Four default sectors' worth.
constexpr uint32_t kMaxCapacity = 1u << 14;
constexpr uint32_t kMoreRoom = 4096;

void Check(bool condition, const char *what) {
  if (condition) return;
  fprintf(stderr, "%s\n", what);
  abort();
}

std::vector<uint8_t> Decode(const uint8_t *src, uint32_t srcSize, uint32_t capacity) {
  // Exactly the capacity, so that a write past it meets the sanitizer.
  std::vector<uint8_t> out(capacity);
  uint32_t size = capacity;
  KCompExpandHuffman(out.data(), &size, src, srcSize);
  Check(size <= capacity, "more bytes than the capacity");
  out.resize(size);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::Setup();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::CURSOR cursor(data, size);
  uint32_t capacity = cursor.Le(3) % (kMaxCapacity + 1);
  uint32_t selector = cursor.Byte() % 9;
  std::vector<uint8_t> stream(cursor.Rest(), cursor.Rest() + cursor.RestSize());
  uint32_t n = (uint32_t)stream.size();

  std::vector<uint8_t> small = Decode(stream.data(), n, capacity);
  std::vector<uint8_t> large = Decode(stream.data(), n, capacity + kMoreRoom);
  Check(small.size() <= large.size() && fuzz::SameBytes(small.data(), large.data(), small.size()),
        "the output depends on the room behind it");
  Check(small.size() == capacity || small.size() == large.size(),
        "a decoding that stopped on its data went on with more room");

  std::vector<uint8_t> coded;
  Check(RxaEncodeHuffman(stream.data(), n, selector, &coded), "the encoder refused its input");
  std::vector<uint8_t> back = Decode(coded.data(), (uint32_t)coded.size(), n + 1);
  Check(back == stream, "the round trip changed the bytes");
  return 0;
}
