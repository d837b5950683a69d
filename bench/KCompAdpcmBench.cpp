// The ADPCM method decoders on archive sectors of 4096 bytes of output, one channel and two.
// The streams are made here rather than by rxa's encoder, with the mix of bytes an encoded
// recording shows: mostly data bytes with random signs whose index changes roughly cancel, some
// repeats and a few index bytes. Each iteration decodes the next of 64 different sectors: on one
// sector decoded over and over the branch predictor learns the signs, and the time is a
// fiction. The goal is at least 500 MB/s of decoded output.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "kiln/comp/KComp.h"

namespace {

constexpr uint32_t kSector = 4096;
constexpr uint32_t kStreams = 64;

// A stream of channels channels that decodes to exactly kSector bytes: the header's initial
// samples and one sample-producing byte for each of the others, with index bytes in between.
std::vector<uint8_t> MakeStream(uint32_t channels, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> stream = {0, 5};
  for (uint32_t ch = 0; ch < channels; ++ch) {
    stream.push_back(0x00);
    stream.push_back(ch == 0 ? 0x10 : 0xF0);
  }
  for (uint32_t produced = 2 * channels; produced < kSector; produced += 2) {
    uint32_t pick = random() % 1000;
    if (pick < 5) {
      // An index byte keeps the channel, so the sample after it is still this channel's.
      stream.push_back(pick < 3 ? 0x81 : 0x82);
    }
    if (pick >= 5 && pick < 35) {
      stream.push_back(0x80);
      continue;
    }
    // Four in five data bytes lack the full step and lower the index by one; the others raise it
    // by four on average, so the index wanders rather than sticking at an end.
    uint8_t magnitude = static_cast<uint8_t>(random() & 0x3E);
    if (random() % 5 == 0) magnitude |= 0x01;
    stream.push_back(static_cast<uint8_t>(magnitude | (random() & 0x40)));
  }
  return stream;
}

void BM_Adpcm_Kiln(benchmark::State &state) {
  const uint32_t channels = static_cast<uint32_t>(state.range(0));
  std::vector<std::vector<uint8_t>> streams;
  for (uint32_t i = 0; i < kStreams; ++i) streams.push_back(MakeStream(channels, 4242 + i));
  std::vector<uint8_t> out(kSector);
  int (*decoder)(void *, uint32_t *, const void *, uint32_t) =
      channels == 1 ? KCompExpandAdpcmMono : KCompExpandAdpcmStereo;
  uint64_t total = 0;
  uint32_t next = 0;
  for (auto _ : state) {
    const std::vector<uint8_t> &stream = streams[next++ % kStreams];
    uint32_t size = kSector;
    decoder(out.data(), &size, stream.data(), static_cast<uint32_t>(stream.size()));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
    total += size;
  }
  if (total != static_cast<uint64_t>(state.iterations()) * kSector) {
    state.SkipWithError("the stream did not decode to a whole sector");
  }
  state.SetBytesProcessed(static_cast<int64_t>(total));
}
BENCHMARK(BM_Adpcm_Kiln)->Arg(1)->Arg(2)->ArgName("channels");

}  // namespace
