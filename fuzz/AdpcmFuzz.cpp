// The one-channel and two-channel ADPCM method decoders alone. The input's first three bytes give
// the capacity (at most 64 KiB), the fourth the round trip's channel count (bit 0) and shift (bits
// 1 to 5), the rest is the stream.
//
// The stream goes through both decoders, each with the capacity and with more room: the shorter
// result must be the longer one's start, and one that stopped before its room (in whole samples)
// ran out must not grow with more room. Then the same bytes, cut to whole samples and taken as
// samples, are coded with rxa's encoder, and the decoder must give exactly the reconstruction the
// encoder predicted.
#include <vector>

#include "FuzzSupport.h"
#include "kiln/comp/KComp.h"
#include "tools/rxa/encode/RxaAdpcmEncode.h"

namespace {

constexpr uint32_t kMaxCapacity = 1u << 16;
constexpr uint32_t kMoreRoom = 4096;

typedef int (*DECODER)(void *dst, uint32_t *size, const void *src, uint32_t srcSize);

void Check(bool condition, const char *what, uint32_t channels) {
  if (condition) return;
  fprintf(stderr, "%u channel(s): %s\n", channels, what);
  abort();
}

std::vector<uint8_t> Decode(DECODER decoder, uint32_t channels, const uint8_t *src,
                            uint32_t srcSize, uint32_t capacity) {
  std::vector<uint8_t> out(capacity);
  uint32_t size = capacity;
  decoder(out.data(), &size, src, srcSize);
  Check(size <= (capacity & ~1u), "more bytes than the whole samples that fit", channels);
  out.resize(size);
  return out;
}

void DecodeBoth(DECODER decoder, uint32_t channels, const std::vector<uint8_t> &stream,
                uint32_t capacity) {
  uint32_t n = (uint32_t)stream.size();
  std::vector<uint8_t> small = Decode(decoder, channels, stream.data(), n, capacity);
  std::vector<uint8_t> large = Decode(decoder, channels, stream.data(), n, capacity + kMoreRoom);
  Check(small.size() <= large.size() && fuzz::SameBytes(small.data(), large.data(), small.size()),
        "the output depends on the room behind it", channels);
  Check(small.size() == (capacity & ~1u) || small.size() == large.size(),
        "a decoding that stopped on its data went on with more room", channels);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::Setup();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::CURSOR cursor(data, size);
  uint32_t capacity = cursor.Le(3) % (kMaxCapacity + 1);
  uint32_t mode = cursor.Byte();
  std::vector<uint8_t> stream(cursor.Rest(), cursor.Rest() + cursor.RestSize());

  DecodeBoth(KCompExpandAdpcmMono, 1, stream, capacity);
  DecodeBoth(KCompExpandAdpcmStereo, 2, stream, capacity);

  uint32_t channels = (mode & 1) + 1;
  uint32_t shift = (mode >> 1) & 31;
  std::vector<uint8_t> samples = stream;
  samples.resize(samples.size() / (2 * channels) * (2 * channels));
  std::vector<uint8_t> coded, predicted;
  Check(RxaEncodeAdpcm(samples.data(), (uint32_t)samples.size(), channels, shift, &coded, &predicted),
        "the encoder refused whole samples", channels);
  DECODER decoder = channels == 1 ? KCompExpandAdpcmMono : KCompExpandAdpcmStereo;
  std::vector<uint8_t> back =
      Decode(decoder, channels, coded.data(), (uint32_t)coded.size(), (uint32_t)samples.size());
  Check(back == predicted, "the decoder disagrees with the encoder's reconstruction", channels);
  return 0;
}
