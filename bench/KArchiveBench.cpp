// Reading files out of archives: a whole 64 MiB file loaded as the stager loads what it
// extracts, stored and enciphered, against a plain read of the same bytes from a file of their
// own; and small reads through a file, which the sector cache and the read-back buffer serve.
// The archives are built once per run by the rxa writer into a temporary directory; having just
// been written, they are in the page cache, so the disk does not count.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kiln/archive/KArchive.h"
#include "kiln/comp/KComp.h"
#include "kiln/mem/KMem.h"
#include "platform/PlatFile.h"
#include "tools/rxa/RxaFile.h"
#include "tools/rxa/RxaWriter.h"

namespace {

constexpr uint32_t kLargeSize = 64u << 20;
constexpr uint32_t kSmallSize = 16u << 20;
constexpr uint32_t kSmallRead = 100;

const char kLargeName[] = "data\\large.bin";
const char kSmallName[] = "data\\small.bin";

RXABYTES Contents(uint32_t size, uint32_t seed) {
  RXABYTES bytes(size);
  uint32_t state = seed;
  for (uint32_t i = 0; i < size; ++i) {
    state = state * 1103515245u + 12345u;
    bytes[i] = (uint8_t)(state >> 16);
  }
  return bytes;
}

// Text lines and runs of binary bytes, in turn, as a patch's files are.
RXABYTES Mixed(uint32_t size) {
  static const char kLine[] = "Extract data\\maps\\level%02u.map into the game directory\n";
  RXABYTES bytes;
  bytes.reserve(size);
  uint32_t state = 7;
  for (uint32_t block = 0; bytes.size() < size; ++block) {
    for (int line = 0; line < 40 && bytes.size() < size; ++line) {
      char text[96];
      int length = snprintf(text, sizeof text, kLine, (block * 40 + line) % 100);
      bytes.insert(bytes.end(), text, text + length);
    }
    for (int i = 0; i < 2048 && bytes.size() < size; ++i) {
      state = state * 1103515245u + 12345u;
      bytes.push_back((uint8_t)((state >> 16) & 0x3F));  // binary with a small alphabet
    }
  }
  bytes.resize(size);
  return bytes;
}

// The files of a run: built on first use, removed when the program ends. The archives stay open
// for the whole run; the process's end takes them.
class ARCHIVEFILES {
 public:
  static ARCHIVEFILES &Get() {
    static ARCHIVEFILES files;
    return files;
  }

  ARCHIVEREC *stored = nullptr;      // the large file and the small one, both stored
  ARCHIVEREC *enciphered = nullptr;  // the large file enciphered
  ARCHIVEREC *compressed = nullptr;  // mixed text and binary, multi-method (Huffman + implode)
  std::string plain;                 // the large file's bytes as a plain file (system form)

 private:
  ARCHIVEFILES() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "karchive-bench-XXXXXX").string();
    const char *made = mkdtemp(pattern.data());
    if (!made) return;
    dir_ = made;
    KArchiveSetIoErrorMode(KFILE_IOERR_FAIL, nullptr);
    RXABYTES large = Contents(kLargeSize, 1);
    if (!Write("plain.bin", large)) return;
    plain = dir_ + "/plain.bin";
    std::vector<RXAINPUT> inputs(2);
    inputs[0].name = kLargeName;
    inputs[0].data = large;
    inputs[1].name = kSmallName;
    inputs[1].data = Contents(kSmallSize, 2);
    stored = Build("stored.rxa", inputs, false);
    inputs.pop_back();
    enciphered = Build("enciphered.rxa", inputs, true);
    inputs[0].data = Mixed(kLargeSize);
    inputs[0].method = KFILE_COMPRESS_MULTI >> 8;
    compressed = Build("compressed.rxa", inputs, false, KCOMP_METHOD_HUFFMAN | KCOMP_METHOD_IMPLODE);
  }
  ~ARCHIVEFILES() {
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }

  bool Write(const std::string &name, const RXABYTES &bytes) {
    return RxaFileWriteAtomic(dir_ + "/" + name, bytes.data(), bytes.size(), nullptr);
  }

  ARCHIVEREC *Build(const std::string &name, const std::vector<RXAINPUT> &inputs, bool encrypt,
                    uint8_t mask = 0) {
    RXAOPTIONS options;
    options.encrypt = encrypt;
    options.compression.multiMask = mask;
    RXABYTES bytes;
    if (!RxaBuild(inputs, options, &bytes, nullptr) || !Write(name, bytes)) return nullptr;
    ARCHIVEREC *archive = nullptr;
    KArchiveOpen((dir_ + "/" + name).c_str(), 0, 0, &archive);
    return archive;
  }

  std::string dir_;
};

// One whole load per iteration, the block freed again.
void LoadLoop(benchmark::State &state, ARCHIVEREC *archive) {
  if (!archive) {
    state.SkipWithError("the archive could not be built");
    return;
  }
  for (auto _ : state) {
    void *block = nullptr;
    uint32_t size = 0;
    if (!KArchiveLoadFile(archive, kLargeName, &block, &size, 0, 0, nullptr) ||
        size != kLargeSize) {
      state.SkipWithError("KArchiveLoadFile failed");
      break;
    }
    benchmark::DoNotOptimize(block);
    KMemFree(block, "KArchiveBench", __LINE__, 0);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * kLargeSize);
}

void BM_LoadStored_Kiln(benchmark::State &state) {
  LoadLoop(state, ARCHIVEFILES::Get().stored);
}
BENCHMARK(BM_LoadStored_Kiln)->Unit(benchmark::kMillisecond);

// What the load is measured against: open, one read of the file's bytes, close, into a buffer
// allocated once, before the timing starts.
void BM_LoadStored_Baseline(benchmark::State &state) {
  const std::string &path = ARCHIVEFILES::Get().plain;
  if (path.empty()) {
    state.SkipWithError("the file could not be written");
    return;
  }
  void *block = malloc(kLargeSize);
  if (!block) {
    state.SkipWithError("no buffer");
    return;
  }
  for (auto _ : state) {
    PLATFILE file = PlatFileOpenRead(path.c_str(), 0);
    uint32_t got = 0;
    const bool ok = file != PLAT_INVALID_FILE && PlatFileRead(file, block, kLargeSize, &got) &&
                    got == kLargeSize;
    if (file != PLAT_INVALID_FILE) PlatFileClose(file);
    benchmark::DoNotOptimize(block);
    if (!ok) {
      state.SkipWithError("the plain read failed");
      break;
    }
  }
  free(block);
  state.SetBytesProcessed((int64_t)state.iterations() * kLargeSize);
}
BENCHMARK(BM_LoadStored_Baseline)->Unit(benchmark::kMillisecond);

void BM_LoadEnciphered_Kiln(benchmark::State &state) {
  LoadLoop(state, ARCHIVEFILES::Get().enciphered);
}
BENCHMARK(BM_LoadEnciphered_Kiln)->Unit(benchmark::kMillisecond);

// The whole small file in reads of 100 bytes, from one open to its close.
void BM_LoadCompressed_Kiln(benchmark::State &state) {
  LoadLoop(state, ARCHIVEFILES::Get().compressed);
}
BENCHMARK(BM_LoadCompressed_Kiln)->Unit(benchmark::kMillisecond);

void BM_SmallReads_Kiln(benchmark::State &state) {
  ARCHIVEREC *archive = ARCHIVEFILES::Get().stored;
  if (!archive) {
    state.SkipWithError("the archive could not be built");
    return;
  }
  uint8_t buffer[kSmallRead];
  for (auto _ : state) {
    FILEREC *file = nullptr;
    if (!KArchiveOpenFile(archive, kSmallName, 0, &file)) {
      state.SkipWithError("KArchiveOpenFile failed");
      break;
    }
    uint32_t total = 0, got = 0;
    while (total < kSmallSize) {
      const uint32_t count = kSmallSize - total < kSmallRead ? kSmallSize - total : kSmallRead;
      if (!KArchiveReadFile(file, buffer, count, &got, nullptr)) break;
      benchmark::DoNotOptimize(buffer);
      total += got;
    }
    KArchiveCloseFile(file);
    if (total != kSmallSize) {
      state.SkipWithError("KArchiveReadFile failed");
      break;
    }
  }
  state.SetBytesProcessed((int64_t)state.iterations() * kSmallSize);
}
BENCHMARK(BM_SmallReads_Kiln)->Unit(benchmark::kMillisecond);

}  // namespace
