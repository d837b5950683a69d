// The signature check of a 256 MiB archive against the MD5 of the same file through the
// cryptography library, read in 1 MiB pieces: the check's cost beyond the digest is what shows.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kiln/archive/KArchive.h"
#include "kiln/archive/KArchiveInternal.h"
#include "platform/PlatFile.h"
#include "tools/kkey/Kkey.h"
#include "tools/rxa/RxaFile.h"
#include "tools/rxa/RxaWriter.h"

namespace {

// Builds one signed archive on first use, then times KArchiveAuthenticate on the open archive and
// a plain EVP MD5 loop over the same path. Both benchmarks reach it through a function-local
// static, so the build runs once and outside the timed loops. Both report kArchiveSize bytes per
// iteration, which makes their rates comparable.
constexpr uint32_t kArchiveSize = 256u << 20;

class SIGNEDARCHIVE {
 public:
  static SIGNEDARCHIVE &Get() {
    static SIGNEDARCHIVE archive;
    return archive;
  }
  ARCHIVEREC *archive = nullptr;
  std::string path;
  KKEYBYTES blob;

 private:
  // Each early return leaves archive null, which BM_Authenticate_Kiln tests before timing.
  SIGNEDARCHIVE() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kauth-bench-XXXXXX").string();
    // mkdtemp replaces the X's in place; dir_ is set only afterwards, so the destructor removes
    // nothing unless a directory was made.
    if (!mkdtemp(pattern.data())) return;
    dir_ = pattern;
    std::string pem;
    if (!KkeyGenerate(&pem, &blob, nullptr)) return;
    RXAINPUT input;
    input.name = "big.bin";
    // Leaves 4096 bytes of kArchiveSize for what the archive holds besides the data.
    input.data.resize(kArchiveSize - 4096);
    uint32_t state = 5;
    // The fixed seed repeats the same bytes every run: state 5 becomes 1222621274 modulo 2^32,
    // whose bits 16 to 23 give 0xDF first.
    for (uint8_t &b : input.data) b = (uint8_t)((state = state * 1103515245u + 12345u) >> 16);
    RXAOPTIONS options;
    options.signingKey = pem;
    RXABYTES bytes;
    if (!RxaBuild({input}, options, &bytes, nullptr)) return;
    path = dir_ + "/signed.rxa";
    if (!RxaFileWriteAtomic(path, bytes.data(), bytes.size(), nullptr)) return;
    KArchiveSetIoErrorMode(KFILE_IOERR_FAIL, nullptr);
    KArchiveOpen(path.c_str(), 0, 0, &archive);
    // This blob and the PEM that signed the archive come from one KkeyGenerate call, so they must
    // stay paired.
    KArchiveAuthSetKeyBlob(blob.data(), (uint32_t)blob.size());
  }
  ~SIGNEDARCHIVE() {
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  std::string dir_;
};

void BM_Authenticate_Kiln(benchmark::State &state) {
  SIGNEDARCHIVE &signedArchive = SIGNEDARCHIVE::Get();
  if (!signedArchive.archive) {
    state.SkipWithError("the archive could not be built");
    return;
  }
  for (auto _ : state) {
    uint32_t code = 0;
    if (!KArchiveAuthenticate(signedArchive.archive, &code)) {
      state.SkipWithError("the archive did not verify");
      break;
    }
  }
  state.SetBytesProcessed((int64_t)state.iterations() * kArchiveSize);
}
BENCHMARK(BM_Authenticate_Kiln)->Unit(benchmark::kMillisecond);

void BM_Authenticate_Baseline(benchmark::State &state) {
  SIGNEDARCHIVE &signedArchive = SIGNEDARCHIVE::Get();
  std::vector<uint8_t> piece(1u << 20);
  for (auto _ : state) {
    PLATFILE file = PlatFileOpenRead(signedArchive.path.c_str(), PLAT_FILE_SEQUENTIAL);
    EVP_MD_CTX *md5 = EVP_MD_CTX_new();
    EVP_DigestInit_ex(md5, EVP_md5(), nullptr);
    // The read loop hashes got bytes, not the whole buffer, since the last piece may be shorter; a
    // zero count ends it.
    uint32_t got = 0;
    while (PlatFileRead(file, piece.data(), (uint32_t)piece.size(), &got) && got) EVP_DigestUpdate(md5, piece.data(), got);
    unsigned char digest[16];
    EVP_DigestFinal_ex(md5, digest, nullptr);
    benchmark::DoNotOptimize(digest);
    EVP_MD_CTX_free(md5);
    PlatFileClose(file);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * kArchiveSize);
}
BENCHMARK(BM_Authenticate_Baseline)->Unit(benchmark::kMillisecond);

}  // namespace
