// The Huffman method decoder on one full sector (4096 bytes) of output, the unit the archive
// reader hands it: with the fixed text table 2 on text and the fixed ADPCM table 8 on ADPCM code
// bytes, where the tree never changes and nearly every code comes from the code cache, and with
// the adaptive table 0 on the same text and on a sector of the archive benchmark's mixed file
// (text lines, then binary bytes of a small alphabet), where the tree changes after every byte.
// The input streams come from rxa's encoder. Throughput counts the bytes produced.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>

#include <random>
#include <string>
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

// The first sector of KArchiveBench's mixed file: 40 lines of text, then binary bytes below
// 0x40, so that the adaptive tree first learns the text and then meets a new alphabet.
std::vector<uint8_t> SectorOfMixed() {
  static const char kLine[] = "Extract data\\maps\\level%02u.map into the game directory\n";
  std::vector<uint8_t> bytes;
  for (uint32_t line = 0; line < 40; ++line) {
    char text[96];
    int length = snprintf(text, sizeof text, kLine, line);
    bytes.insert(bytes.end(), text, text + length);
  }
  uint32_t state = 7;
  while (bytes.size() < kSector) {
    state = state * 1103515245u + 12345u;
    bytes.push_back(static_cast<uint8_t>((state >> 16) & 0x3F));
  }
  bytes.resize(kSector);
  return bytes;
}

enum DATA { TEXT, ADPCM_CODES, MIXED };

void BM_Huffman_Kiln(benchmark::State &state) {
  uint32_t selector = static_cast<uint32_t>(state.range(0));
  DATA kind = static_cast<DATA>(state.range(1));
  std::vector<uint8_t> data = kind == ADPCM_CODES ? SectorOfAdpcmCodes()
                              : kind == MIXED     ? SectorOfMixed()
                                                  : SectorOfText();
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
  static const char *const kKinds[] = {"text", "ADPCM codes", "mixed"};
  state.SetLabel(std::string(selector == 0 ? "adaptive" : "fixed") + " table " +
                 std::to_string(selector) + ", " + kKinds[kind]);
  state.counters["ratio"] = static_cast<double>(stream.size()) / kSector;
}

}  // namespace

BENCHMARK(BM_Huffman_Kiln)
    ->ArgNames({"table", "data"})
    ->Args({2, TEXT})
    ->Args({8, ADPCM_CODES})
    ->Args({0, TEXT})
    ->Args({0, MIXED});
