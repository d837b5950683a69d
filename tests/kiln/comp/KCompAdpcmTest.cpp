// The ADPCM method decoders: known streams and what they decode to, the clamps and the room rules,
// damaged and truncated streams (nothing read or written outside a buffer, run under the
// sanitizers too), and round trips through rxa's encoder, whose reconstruction must be exactly
// what the decoder produces.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "HexBytes.h"
#include "kiln/comp/KComp.h"
#include "kiln/comp/KCompAdpcmTables.h"
#include "tools/rxa/encode/RxaAdpcmEncode.h"

namespace {

typedef std::vector<uint8_t> BYTES;

constexpr uint8_t kUnwritten = 0xCC;

std::vector<int> Samples(const BYTES &bytes) {
  std::vector<int> samples;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    samples.push_back(static_cast<int16_t>(static_cast<uint16_t>(bytes[i] | (bytes[i + 1] << 8))));
  }
  return samples;
}

BYTES SampleBytes(const std::vector<int> &samples) {
  BYTES bytes;
  for (int s : samples) {
    bytes.push_back(static_cast<uint8_t>(s));
    bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(s) >> 8));
  }
  return bytes;
}

// Decodes through the method decoder of channels with buffers of exactly the input's size and
// the capacity, so that the sanitizers see any byte read or written past either. Checks what
// holds for every decode: the size is whole samples within the capacity and the bytes past it
// are untouched.
BYTES Decode(uint32_t channels, const BYTES &input, uint32_t capacity) {
  std::unique_ptr<uint8_t[]> src(new uint8_t[input.size()]);
  if (!input.empty()) memcpy(src.get(), input.data(), input.size());
  std::unique_ptr<uint8_t[]> dst(new uint8_t[capacity]);
  memset(dst.get(), kUnwritten, capacity);
  uint32_t size = capacity;
  int (*decoder)(void *, uint32_t *, const void *, uint32_t) =
      channels == 1 ? KCompExpandAdpcmMono : KCompExpandAdpcmStereo;
  decoder(dst.get(), &size, src.get(), static_cast<uint32_t>(input.size()));
  EXPECT_LE(size, capacity);
  EXPECT_EQ(size % 2, 0u);
  for (uint32_t i = size; i < capacity; ++i) {
    EXPECT_EQ(dst[i], kUnwritten) << "byte " << i << " past the output was written";
  }
  return BYTES(dst.get(), dst.get() + (size < capacity ? size : capacity));
}

struct VECTOR {
  const char *name;
  uint32_t channels;
  const char *input;
  uint32_t capacity;
  std::vector<int> samples;
};

TEST(KCompAdpcm, DecodesKnownStreams) {
  const VECTOR vectors[] = {
      {"mono", 1, "00 05 00 10 01 41 80 00", 64, {4096, 4605, 4096, 4096, 4110}},
      {"stereo", 2, "00 04 00 01 00 FF 02 45 81 03 80", 64, {256, -256, 533, -903, 2037, -903}},
      {"clamped at the top", 1, "00 05 FF 7F 3F 3F", 64, {32767, 32767, 32767}},
      {"clamped at the bottom", 1, "00 05 00 80 7F", 64, {-32768, -32768}},
      {"exact capacity", 1, "00 05 00 10 01 41 80 00", 10, {4096, 4605, 4096, 4096, 4110}},
      {"capacity one sample short", 1, "00 05 00 10 01 41 80 00", 8, {4096, 4605, 4096, 4096}},
      {"odd capacity", 1, "00 05 00 10 01 41 80 00", 5, {4096, 4605}},
      {"capacity 1", 1, "00 05 00 10 01 41 80 00", 1, {}},
      {"capacity 0", 1, "00 05 00 10 01 41 80 00", 0, {}},
      {"stereo, room for one initial sample", 2, "00 04 00 01 00 FF 02 45", 3, {256}},
      {"stereo, odd capacity", 2, "00 04 00 01 00 FF 02 45 81 03 80", 7, {256, -256, 533}},
      {"header only", 1, "00 05 34 12", 64, {0x1234}},
      {"stereo header only", 2, "00 05 34 12 CC ED", 64, {0x1234, -0x1234}},
      {"byte 0 is not examined", 1, "FF 05 00 10 01 41 80 00", 64, {4096, 4605, 4096, 4096, 4110}},
      {"shift modulo 32", 1, "00 25 00 10 01 41 80 00", 64, {4096, 4605, 4096, 4096, 4110}},
      // 494 >> 0, then 494 + 247 + 123 + 61 + 30 + 15: every fraction rounds down.
      {"shift 0, every fraction", 1, "00 00 00 00 3F", 64, {0, 1464}},
      // Shift 31 leaves no base delta; 0x01 then adds the step at index 43.
      {"shift 31", 1, "00 1F 00 10 00 01", 64, {4096, 4096, 4545}},
      {"bytes 0x83 and up are skipped", 1, "00 05 00 10 83 FF C0 01", 64, {4096, 4605}},
      {"a skipped byte uses up the turn", 2, "00 04 00 01 00 FF 83 45", 64, {256, -256, -903}},
      {"without the skipped byte", 2, "00 04 00 01 00 FF 45", 64, {256, -256, -391}},
      {"repeats per channel", 2, "00 04 00 01 00 FF 80 80 80", 64, {256, -256, 256, -256, 256}},
      // Six lowering bytes take 44 to 0, the repeat must not go below it: 0x01 adds 7 + 7.
      {"index floor", 1, "00 00 00 00 82 82 82 82 82 82 80 01", 64, {0, 0, 14}},
      {"even code at index 0", 1, "00 00 00 00 82 82 82 82 82 82 00 01", 64, {0, 7, 21}},
      // Six raising bytes take 44 to 88 (step 32767); 0x1F there must leave it at 88.
      {"index ceiling", 1, "00 1F 00 80 81 81 81 81 81 81 1F 41", 64, {-32768, 30715, -2052}},
      {"an index byte keeps the channel", 2, "00 00 00 00 00 00 82 00 00", 64, {0, 0, 230, 494}},
      {"empty", 1, "", 64, {}},
      {"mask byte alone", 1, "00", 64, {}},
      {"no initial sample", 1, "00 05", 64, {}},
      {"half an initial sample", 1, "00 05 00", 64, {}},
      {"stereo, one initial sample", 2, "00 05 00 01", 64, {}},
      {"stereo, one and a half", 2, "00 05 00 01 00", 64, {}},
  };
  for (const VECTOR &v : vectors) {
    SCOPED_TRACE(v.name);
    EXPECT_EQ(Samples(Decode(v.channels, Hex(v.input), v.capacity)), v.samples);
  }
}

// The index change of every data byte shows in the step of the byte after it: with shift 31 a
// following 0x01 adds exactly the step at the new index.
TEST(KCompAdpcm, IndexAdjustment) {
  const int adjust[32] = {-1, 0, -1, 4, -1, 2, -1, 6, -1, 1, -1, 5, -1, 3, -1, 7,
                          -1, 1, -1, 5, -1, 3, -1, 7, -1, 2, -1, 4, -1, 6, -1, 8};
  // The steps at indexes 43 to 52.
  const int step[10] = {449, 494, 544, 598, 658, 724, 796, 876, 963, 1060};
  for (int code = 0; code < 0x80; ++code) {
    SCOPED_TRACE(code);
    BYTES input = Hex("00 1F 00 00");
    input.push_back(static_cast<uint8_t>(code));
    input.push_back(0x01);
    std::vector<int> samples = Samples(Decode(1, input, 64));
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_EQ(samples[2] - samples[1], step[adjust[code & 0x1F] + 1]);
  }
}

TEST(KCompAdpcm, StepTable) {
  EXPECT_EQ(sizeof(KCOMP_ADPCM_STEP) / sizeof(KCOMP_ADPCM_STEP[0]), 89u);
  EXPECT_EQ(KCOMP_ADPCM_STEP[0], 7);
  EXPECT_EQ(KCOMP_ADPCM_STEP[44], 494);
  EXPECT_EQ(KCOMP_ADPCM_STEP[88], 32767);
  // A mistyped digit breaks the roughly constant ratio between neighbours.
  for (int i = 1; i <= KCOMP_ADPCM_MAX_INDEX; ++i) {
    double ratio = static_cast<double>(KCOMP_ADPCM_STEP[i]) / KCOMP_ADPCM_STEP[i - 1];
    EXPECT_GE(ratio, 1.06) << i;
    EXPECT_LE(ratio, 1.15) << i;
  }
}

TEST(KCompAdpcm, MethodDecoderArguments) {
  BYTES input = Hex("00 05 00 10 01");
  uint8_t out[8];
  uint32_t size = sizeof(out);
  KCompExpandAdpcmMono(nullptr, &size, input.data(), static_cast<uint32_t>(input.size()));
  EXPECT_EQ(size, 0u);
  size = sizeof(out);
  KCompExpandAdpcmStereo(out, &size, nullptr, 8);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(KCompExpandAdpcmMono(out, nullptr, input.data(), 5), 0);
  EXPECT_EQ(KCompAdpcmDecode(out, sizeof(out), input.data(), 5, 0), 0u);
  EXPECT_EQ(KCompAdpcmDecode(out, sizeof(out), input.data(), 5, 3), 0u);
  EXPECT_EQ(KCompAdpcmDecode(out, sizeof(out), input.data(), 5, 1), 4u);
}

// A multi-method block names the two methods by their mask bits.
TEST(KCompAdpcm, ThroughMultiMethodBlocks) {
  struct CASE {
    const char *block;
    std::vector<int> samples;
  } cases[] = {
      {"40 00 05 00 10 01 41 80 00", {4096, 4605, 4096, 4096, 4110}},
      {"80 00 04 00 01 00 FF 02 45 81 03 80", {256, -256, 533, -903, 2037, -903}},
  };
  for (const CASE &c : cases) {
    SCOPED_TRACE(c.block);
    BYTES block = Hex(c.block);
    BYTES out(64, kUnwritten);
    uint32_t size = static_cast<uint32_t>(out.size());
    ASSERT_EQ(KCompExpand(out.data(), &size, block.data(), static_cast<uint32_t>(block.size())), 1);
    out.resize(size);
    EXPECT_EQ(Samples(out), c.samples);
  }
}

// Random streams, control bytes included, cut anywhere and decoded into any room: never a byte
// outside a buffer, a smaller room gives a prefix of the full output, a cut stream a prefix too.
TEST(KCompAdpcm, DamagedAndTruncatedStreams) {
  std::mt19937 random(20240611);
  for (uint32_t channels = 1; channels <= 2; ++channels) {
    for (int trial = 0; trial < 200; ++trial) {
      SCOPED_TRACE(testing::Message() << channels << " channels, trial " << trial);
      BYTES input(random() % 80);
      for (uint8_t &b : input) b = static_cast<uint8_t>(random());
      const uint32_t header = KCompAdpcmHeaderSize(channels);
      BYTES full = Decode(channels, input, 2 * static_cast<uint32_t>(input.size()) + 8);
      if (input.size() < header) {
        EXPECT_TRUE(full.empty());
        continue;
      }
      // At most one sample per code byte and the initial ones.
      EXPECT_LE(full.size(), 2 * (input.size() - header + channels));
      EXPECT_GE(full.size(), 2u * channels);

      uint32_t capacity = random() % (full.size() + 4);
      BYTES limited = Decode(channels, input, capacity);
      size_t expected = capacity & ~1u;
      if (expected > full.size()) expected = full.size();
      EXPECT_EQ(limited, BYTES(full.begin(), full.begin() + expected)) << "capacity " << capacity;

      size_t cut = random() % (input.size() + 1);
      BYTES truncated = Decode(channels, BYTES(input.begin(), input.begin() + cut), 256);
      ASSERT_LE(truncated.size(), full.size()) << "cut at " << cut;
      EXPECT_EQ(truncated, BYTES(full.begin(), full.begin() + truncated.size()))
          << "cut at " << cut;
    }
  }
}

// Round trips ---------------------------------------------------------------------------------

struct SIGNAL {
  std::string name;
  BYTES data;
};

// Not every C library defines M_PI in standard C++.
constexpr double kPi = 3.14159265358979323846;

std::vector<int> Sine(size_t count, double amplitude, double period, double phase) {
  std::vector<int> samples(count);
  for (size_t i = 0; i < count; ++i) {
    samples[i] = static_cast<int>(lround(amplitude * sin(2 * kPi * i / period + phase)));
  }
  return samples;
}

// Two channels of samples, interleaved channel 0 first.
std::vector<int> Interleave(const std::vector<int> &a, const std::vector<int> &b) {
  std::vector<int> both;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    both.push_back(a[i]);
    both.push_back(b[i]);
  }
  return both;
}

std::vector<SIGNAL> Signals() {
  std::vector<SIGNAL> signals;
  signals.push_back({"empty", {}});
  signals.push_back({"one byte", {0x41}});
  signals.push_back({"one sample", SampleBytes({-1234})});
  signals.push_back({"one pair", SampleBytes({32767, -32768})});
  signals.push_back({"three bytes", {1, 2, 3}});
  signals.push_back({"three samples", SampleBytes({5, -5, 5})});
  std::mt19937 random(7);
  BYTES noise(4096);
  for (uint8_t &b : noise) b = static_cast<uint8_t>(random());
  signals.push_back({"random", noise});
  std::string text;
  while (text.size() < 3000) {
    text += "The quick brown fox jumps over the lazy dog, then naps in the sun. ";
  }
  text.resize(3000);
  signals.push_back({"text", BYTES(text.begin(), text.end())});
  signals.push_back({"long run", BYTES(4096, 0x41)});
  signals.push_back({"full sector sine", SampleBytes(Sine(2048, 12000, 50, 0))});
  // Full scale both ways drives the clamps of the encoder's prediction and of the decoder.
  std::vector<int> square(2048);
  for (size_t i = 0; i < square.size(); ++i) square[i] = (i / 64) % 2 ? 32767 : -32768;
  signals.push_back({"full-scale square", SampleBytes(square)});
  return signals;
}

TEST(KCompAdpcm, RoundTripsReproduceTheReconstruction) {
  for (const SIGNAL &signal : Signals()) {
    for (uint32_t channels = 1; channels <= 2; ++channels) {
      for (uint32_t shift : {0u, 4u, 5u, 31u}) {
        SCOPED_TRACE(testing::Message() << signal.name << ", " << channels << " channels, shift "
                                        << shift);
        const uint32_t size = static_cast<uint32_t>(signal.data.size());
        BYTES coded = {1, 2, 3}, reconstruction = {4, 5};
        bool ok =
            RxaEncodeAdpcm(signal.data.data(), size, channels, shift, &coded, &reconstruction);
        if (size % (2 * channels) != 0) {
          EXPECT_FALSE(ok);
          EXPECT_TRUE(coded.empty());
          EXPECT_TRUE(reconstruction.empty());
          continue;
        }
        ASSERT_TRUE(ok);
        ASSERT_EQ(reconstruction.size(), signal.data.size());
        ASSERT_GE(coded.size(), KCompAdpcmHeaderSize(channels));
        EXPECT_EQ(coded[1], shift);
        // The first sample of each channel travels exactly.
        size_t exact = size < 2 * channels ? size : 2 * channels;
        EXPECT_EQ(BYTES(reconstruction.begin(), reconstruction.begin() + exact),
                  BYTES(signal.data.begin(), signal.data.begin() + exact));

        EXPECT_EQ(Decode(channels, coded, size), reconstruction);
        // More room must not bring out anything beyond the input's samples.
        if (size != 0) {
          EXPECT_EQ(Decode(channels, coded, size + 64), reconstruction);
        }
        // A stream cut short brings back the start of the same samples.
        BYTES half(coded.begin(), coded.begin() + coded.size() / 2);
        BYTES start = Decode(channels, half, size);
        ASSERT_LE(start.size(), reconstruction.size());
        EXPECT_EQ(start, BYTES(reconstruction.begin(), reconstruction.begin() + start.size()));
      }
    }
  }
}

TEST(KCompAdpcm, LongRunsComeBackExactly) {
  for (uint32_t channels = 1; channels <= 2; ++channels) {
    SCOPED_TRACE(channels);
    BYTES run = SampleBytes(std::vector<int>(2048, -20000));
    BYTES coded, reconstruction;
    ASSERT_TRUE(RxaEncodeAdpcm(run.data(), static_cast<uint32_t>(run.size()), channels,
                               RXA_ADPCM_DEFAULT_SHIFT, &coded, &reconstruction));
    EXPECT_EQ(reconstruction, run);
    EXPECT_EQ(Decode(channels, coded, static_cast<uint32_t>(run.size())), run);
  }
}

double SignalToNoise(const BYTES &original, const BYTES &decoded) {
  std::vector<int> a = Samples(original), b = Samples(decoded);
  double signal = 0, noise = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    signal += static_cast<double>(a[i]) * a[i];
    noise += static_cast<double>(a[i] - b[i]) * (a[i] - b[i]);
  }
  return noise == 0 ? 1e9 : 10 * log10(signal / noise);
}

// On smooth signals the coding is close: the decoded samples stay near the input. A jump from
// silence, or between the levels of a square wave, needs the index bytes to be followed quickly.
TEST(KCompAdpcm, CodingStaysClose) {
  struct CASE {
    const char *name;
    uint32_t channels;
    std::vector<int> samples;
    double minimumDb;
  };
  std::vector<int> quietThenLoud(4096, 0);
  std::vector<int> loud = Sine(2048, 30000, 80, 0);
  for (size_t i = 0; i < loud.size(); ++i) quietThenLoud[1024 + i] = loud[i];
  std::vector<int> square(4096);
  for (size_t i = 0; i < square.size(); ++i) square[i] = (i / 64) % 2 ? 20000 : -20000;
  const CASE cases[] = {
      {"sine", 1, Sine(8192, 12000, 50, 0.3), 50},
      {"quiet sine", 1, Sine(8192, 300, 100, 0), 45},
      {"two tones", 1, [] {
         std::vector<int> a = Sine(8192, 8000, 37, 0), b = Sine(8192, 6000, 211, 1);
         for (size_t i = 0; i < a.size(); ++i) a[i] += b[i];
         return a;
       }(), 50},
      {"silence, loud, silence", 1, quietThenLoud, 55},
      {"square", 1, square, 45},
      {"stereo sines", 2, Interleave(Sine(4096, 10000, 64, 0), Sine(4096, 2000, 29, 2)), 50},
  };
  for (const CASE &c : cases) {
    SCOPED_TRACE(c.name);
    BYTES input = SampleBytes(c.samples);
    BYTES coded, reconstruction;
    ASSERT_TRUE(RxaEncodeAdpcm(input.data(), static_cast<uint32_t>(input.size()), c.channels,
                               RXA_ADPCM_DEFAULT_SHIFT, &coded, &reconstruction));
    EXPECT_EQ(Decode(c.channels, coded, static_cast<uint32_t>(input.size())), reconstruction);
    EXPECT_GE(SignalToNoise(input, reconstruction), c.minimumDb);
  }
}

TEST(KCompAdpcm, EncoderRefusals) {
  const BYTES samples = SampleBytes({1, 2, 3, 4});
  struct CASE {
    const char *name;
    const uint8_t *data;
    uint32_t size;
    uint32_t channels;
    uint32_t shift;
  } cases[] = {
      {"null data with a size", nullptr, 2, 1, 5},
      {"no channels", samples.data(), 8, 0, 5},
      {"three channels", samples.data(), 6, 3, 5},
      {"shift 32", samples.data(), 8, 1, 32},
      {"odd size", samples.data(), 7, 1, 5},
      {"half a pair", samples.data(), 6, 2, 5},
  };
  for (const CASE &c : cases) {
    SCOPED_TRACE(c.name);
    BYTES coded = {9}, reconstruction = {9};
    EXPECT_FALSE(RxaEncodeAdpcm(c.data, c.size, c.channels, c.shift, &coded, &reconstruction));
    EXPECT_TRUE(coded.empty());
    EXPECT_TRUE(reconstruction.empty());
  }
  EXPECT_FALSE(RxaEncodeAdpcm(samples.data(), 8, 1, 5, nullptr, nullptr));
  BYTES coded;
  EXPECT_TRUE(RxaEncodeAdpcm(nullptr, 0, 2, 5, &coded, nullptr));
  EXPECT_EQ(coded, Hex("00 05 00 00 00 00"));
}

}  // namespace
