// The implode decoder against zlib's inflate: 64 MiB of mixed text and binary data, coded once
// per run by rxa's encoder with the 4096-byte dictionary in each literal mode (the argument), and
// by zlib at level 6, then decoded from memory into memory, the Kiln side through the archive
// reader's direct path with one work area kept for the run. Both report MB/s of output; the
// baseline ignores the argument and runs once per mode only so that every Kiln case has its pair.
#include <benchmark/benchmark.h>
#include <string.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "kiln/comp/KCompImplode.h"
#include "tools/rxa/encode/RxaImplodeEncode.h"

namespace {

constexpr uint32_t kDataSize = 64u << 20;

// Alternating stretches of what a game's files hold: sentences of a small vocabulary, tables of
// little-endian records, runs of one byte, and noise, in proportions that keep both coders busy.
std::vector<uint8_t> MixedData(uint32_t size) {
  static const char *const words[] = {
      "the",  "stager",  "writes", "a",       "log",     "of",     "every",   "patch",
      "file", "and",     "runs",   "updater", "when",    "script", "queued",  "none",
      "data", "archive", "sector", "Vorgath", "Extract", "Delete", "Execute", "directory",
      "unit", "map",     "sound",  "texture", "level",   "player", "value",   "table"};
  std::mt19937 random(20240601);
  std::vector<uint8_t> data;
  data.reserve(size + 4096);
  while (data.size() < size) {
    uint32_t kind = random() % 8, n = 256 + static_cast<uint32_t>(random() % 3840);
    size_t stop = data.size() + n;
    if (kind < 4) {
      while (data.size() < stop) {
        const char *word = words[random() % (sizeof(words) / sizeof(words[0]))];
        data.insert(data.end(), word, word + strlen(word));
        uint32_t r = random() % 12;
        if (r == 0) {
          data.push_back('.');
          data.push_back('\r');
          data.push_back('\n');
        } else {
          data.push_back(r == 1 ? ',' : ' ');
        }
      }
    } else if (kind < 7) {
      uint32_t id = random() % 1000;
      while (data.size() < stop) {
        uint32_t fields[4] = {id++, static_cast<uint32_t>(random() % 64),
                              static_cast<uint32_t>(random() % 4096),
                              static_cast<uint32_t>(random() % 4) * 0x100};
        for (uint32_t f : fields) {
          for (int k = 0; k < 4; ++k) data.push_back(static_cast<uint8_t>(f >> (8 * k)));
        }
      }
    } else if (random() % 2) {
      data.insert(data.end(), n, static_cast<uint8_t>(random()));
    } else {
      for (uint32_t i = 0; i < n / 4; ++i) data.push_back(static_cast<uint8_t>(random()));
    }
  }
  data.resize(size);
  return data;
}

struct CODED {
  std::vector<uint8_t> data;
  std::vector<uint8_t> imploded[2];  // by literal mode
  std::vector<uint8_t> deflated;

  CODED() : data(MixedData(kDataSize)) {
    for (uint32_t mode = 0; mode < 2; ++mode) {
      RxaEncodeImplode(data.data(), kDataSize, mode, KCOMP_IMPLODE_DICTIONARY_MAX, &imploded[mode]);
    }
    uLongf size = compressBound(kDataSize);
    deflated.resize(size);
    compress2(deflated.data(), &size, data.data(), kDataSize, 6);
    deflated.resize(size);
  }
};

const CODED &Coded() {
  static CODED coded;
  return coded;
}

void BM_Implode_Kiln(benchmark::State &state) {
  const CODED &coded = Coded();
  const std::vector<uint8_t> &stream = coded.imploded[state.range(0)];
  std::vector<uint8_t> out(kDataSize);
  KCOMPIMPLODEWORK *work = KCompImplodeCreateWork("KBench", __LINE__);
  for (auto _ : state) {
    uint32_t produced = KCompImplodeDecodeSector(work, out.data(), kDataSize, stream.data(),
                                                 static_cast<uint32_t>(stream.size()));
    benchmark::DoNotOptimize(produced);
    benchmark::ClobberMemory();
  }
  if (memcmp(out.data(), coded.data.data(), kDataSize) != 0) state.SkipWithError("wrong output");
  KCompImplodeFreeWork(work, "KBench", __LINE__);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kDataSize);
  state.counters["ratio"] = static_cast<double>(stream.size()) / kDataSize;
}
BENCHMARK(BM_Implode_Kiln)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Implode_Baseline(benchmark::State &state) {
  const CODED &coded = Coded();
  std::vector<uint8_t> out(kDataSize);
  for (auto _ : state) {
    uLongf size = kDataSize;
    int status = uncompress(out.data(), &size, coded.deflated.data(), coded.deflated.size());
    benchmark::DoNotOptimize(status);
    benchmark::ClobberMemory();
  }
  if (memcmp(out.data(), coded.data.data(), kDataSize) != 0) state.SkipWithError("wrong output");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kDataSize);
  state.counters["ratio"] = static_cast<double>(coded.deflated.size()) / kDataSize;
}
BENCHMARK(BM_Implode_Baseline)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
