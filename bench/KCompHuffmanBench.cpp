// The Huffman method decoder on one full sector (4096 bytes) of output, the unit the archive
// reader hands it: with the fixed text table 2 on text and the fixed ADPCM table 8 on ADPCM code
// bytes, where the tree never changes and nearly every code comes from the code cache, and with
// the adaptive table 0 on the same text, where every swap empties the cache. The input streams
// come from rxa's encoder. Throughput counts the bytes produced.
#include <benchmark/benchmark.h>
#include <string.h>

#include <random>
#include <vector>

#include "kiln/comp/KComp.h"
#include "tools/rxa/encode/RxaHuffmanEncode.h"

namespace {

constexpr uint32_t kSector = 4096;

std::vector<uint8_t> SectorOfText() {
  static const char *const kWords[] = {"the ",   "archive ", "holds ", "patch ",   "files, ",
                                       "and\r\n", "game ",   "data ",  "of ",      "a ",
                                       "sector; ", "12 ",    "script ", "Extract ", "to "};
  std::mt19937 random(5);
  std::vector<uint8_t> text;
  while (text.size() < kSector) {
    const char *word = kWords[random() % (sizeof(kWords) / sizeof(kWords[0]))];
    text.insert(text.end(), word, word + strlen(word));
  }
  text.resize(kSector);
  return text;
}

// Code bytes of a quiet ADPCM channel: small magnitudes, either sign.
std::vector<uint8_t> SectorOfAdpcmCodes() {
  std::mt19937 random(6);
  std::vector<uint8_t> codes(kSector);
  for (auto &code : codes) {
    uint32_t r = random();
    code = static_cast<uint8_t>((r % 12) | ((r >> 8) % 2 ? 0x40 : 0));
  }
  return codes;
}

void BM_Huffman_Kiln(benchmark::State &state) {
  uint32_t selector = static_cast<uint32_t>(state.range(0));
  std::vector<uint8_t> data = selector == 8 ? SectorOfAdpcmCodes() : SectorOfText();
  std::vector<uint8_t> stream;
  if (!RxaEncodeHuffman(data.data(), kSector, selector, &stream)) {
    state.SkipWithError("the encoder refused the sector");
    return;
  }
  std::vector<uint8_t> out(kSector);
  uint32_t size = 0;
  for (auto _ : state) {
    size = kSector;
    KCompExpandHuffman(out.data(), &size, stream.data(), static_cast<uint32_t>(stream.size()));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  if (size != kSector || out != data) {
    state.SkipWithError("the decoder did not restore the sector");
    return;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSector);
  state.SetLabel(selector == 0 ? "adaptive table 0, text"
                               : selector == 8 ? "fixed table 8, ADPCM codes"
                                               : "fixed table 2, text");
  state.counters["ratio"] = static_cast<double>(stream.size()) / kSector;
}

}  // namespace

BENCHMARK(BM_Huffman_Kiln)->ArgName("table")->Arg(2)->Arg(8)->Arg(0);
