// Four readers at once: each of four threads reads its own 64 MiB file of one 256 MiB archive
// from start to end in 1 MiB reads. Kiln opens the archive in read-ahead mode, so that the
// worker thread carries out every read and orders them; the baseline opens it without, so that
// each reader reads on its own thread. The archive is built once per run into a temporary
// directory and, just written, lies in the page cache. Times are wall-clock, and the CPU time
// is the whole process's, the worker's included.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "kiln/archive/KArchive.h"
#include "tools/rxa/RxaFile.h"
#include "tools/rxa/RxaWriter.h"

namespace {

constexpr uint32_t kReaders = 4;
constexpr uint32_t kFileSize = 64u << 20;
constexpr uint32_t kReadSize = 1u << 20;

const char *const kNames[kReaders] = {"data\\one.bin", "data\\two.bin", "data\\three.bin",
                                      "data\\four.bin"};

// The archive, opened twice: once read ahead, once not. Both stay open for the run.
class READAHEADFILES {
 public:
  static READAHEADFILES &Get() {
    static READAHEADFILES files;
    return files;
  }

  ARCHIVEREC *ahead = nullptr;
  ARCHIVEREC *plain = nullptr;

 private:
  READAHEADFILES() {
    std::string pattern = (std::filesystem::temp_directory_path() / "karchive-ahead-XXXXXX").string();
    const char *made = mkdtemp(pattern.data());
    if (!made) return;
    dir_ = made;
    KArchiveSetIoErrorMode(KFILE_IOERR_FAIL, nullptr);
    std::vector<RXAINPUT> inputs(kReaders);
    for (uint32_t i = 0; i < kReaders; ++i) {
      inputs[i].name = kNames[i];
      inputs[i].data.resize(kFileSize);
      uint32_t state = i + 1;
      for (uint8_t &b : inputs[i].data) {
        state = state * 1103515245u + 12345u;
        b = (uint8_t)(state >> 16);
      }
    }
    RXABYTES bytes;
    const std::string path = dir_ + "/ahead.rxa";
    if (!RxaBuild(inputs, {}, &bytes, nullptr) ||
        !RxaFileWriteAtomic(path, bytes.data(), bytes.size(), nullptr)) {
      return;
    }
    KArchiveOpen(path.c_str(), 0, KFILE_OPEN_READ_AHEAD, &ahead);
    KArchiveOpen(path.c_str(), 0, 0, &plain);
  }
  ~READAHEADFILES() {
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }

  std::string dir_;
};

// Each reader reads its file whole; false when any read comes short.
bool ReadAll(ARCHIVEREC *archive) {
  std::atomic<bool> ok{true};
  std::vector<std::thread> readers;
  for (uint32_t i = 0; i < kReaders; ++i) {
    readers.emplace_back([archive, i, &ok] {
      FILEREC *file = nullptr;
      if (!KArchiveOpenFile(archive, kNames[i], 0, &file)) {
        ok = false;
        return;
      }
      std::vector<uint8_t> buffer(kReadSize);
      for (uint32_t done = 0; done < kFileSize; done += kReadSize) {
        uint32_t got = 0;
        if (!KArchiveReadFile(file, buffer.data(), kReadSize, &got, nullptr) || got != kReadSize) {
          ok = false;
          break;
        }
        benchmark::DoNotOptimize(buffer.data());
      }
      KArchiveCloseFile(file);
    });
  }
  for (std::thread &reader : readers) reader.join();
  return ok;
}

void ReadLoop(benchmark::State &state, ARCHIVEREC *archive) {
  if (!archive) {
    state.SkipWithError("the archive could not be built");
    return;
  }
  for (auto _ : state) {
    if (!ReadAll(archive)) {
      state.SkipWithError("a read came short");
      break;
    }
  }
  state.SetBytesProcessed((int64_t)state.iterations() * kReaders * kFileSize);
}

void BM_ReadAhead_Kiln(benchmark::State &state) {
  ReadLoop(state, READAHEADFILES::Get().ahead);
}
BENCHMARK(BM_ReadAhead_Kiln)->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

void BM_ReadAhead_Baseline(benchmark::State &state) {
  ReadLoop(state, READAHEADFILES::Get().plain);
}
BENCHMARK(BM_ReadAhead_Baseline)->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

}  // namespace
