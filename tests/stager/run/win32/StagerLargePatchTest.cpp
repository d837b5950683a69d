// Patches of a size that a 32-bit process cannot hold in one block or view: a patch of 1.2 GB
// and one with a single stored file of 1.8 GB, built by the build machine's rxa, verified and
// applied by the stager under Wine, and every file compared byte for byte with what went in.
// The contents are pseudo-random, so that the files really take their room on the disk, and are
// generated again for the comparison rather than kept. Each test removes its files at the end
// (its sandbox goes), and runs alone with the other stager runs (lock wine_stager).
#include <stdio.h>
#include <string.h>

#include <chrono>

#include "tests/support/StagerRunFixture.h"

namespace {

using namespace stager_run;

constexpr uint32_t kChunk = 4u << 20;

// A stream of pseudo-random bytes (xorshift64*), the same for the same seed.
struct NOISE {
  uint64_t state;
  explicit NOISE(uint32_t seed) : state(0x9E3779B97F4A7C15ull * (seed + 1)) {}
  void Fill(uint8_t *bytes, size_t size) {
    for (size_t i = 0; i < size; i += 8) {
      state ^= state >> 12;
      state ^= state << 25;
      state ^= state >> 27;
      const uint64_t word = state * 0x2545F4914F6CDD1Dull;
      memcpy(bytes + i, &word, size - i < 8 ? size - i : 8);
    }
  }
};

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

class StagerLargePatch : public StagerRun {
 protected:
  struct BIG {
    std::string name;  // in the archive and the game directory
    uint64_t size;
    uint32_t seed;
  };

  // Writes size bytes of the seed's noise to path.
  static void Generate(const std::string &path, uint64_t size, uint32_t seed) {
    FILE *out = fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr) << path;
    std::vector<uint8_t> chunk(kChunk);
    NOISE noise(seed);
    for (uint64_t done = 0; done < size;) {
      const size_t count = (size_t)std::min<uint64_t>(kChunk, size - done);
      noise.Fill(chunk.data(), count);
      ASSERT_EQ(fwrite(chunk.data(), 1, count, out), count) << path;
      done += count;
    }
    ASSERT_EQ(fclose(out), 0) << path;
  }

  // The offset of the first byte of path that is not the seed's noise of size bytes, or -1 when
  // it holds exactly that.
  static int64_t FirstDifference(const std::string &path, uint64_t size, uint32_t seed) {
    FILE *in = fopen(path.c_str(), "rb");
    if (!in) return 0;
    std::vector<uint8_t> expected(kChunk), got(kChunk);
    NOISE noise(seed);
    int64_t differs = -1;
    for (uint64_t done = 0; done < size && differs < 0;) {
      const size_t count = (size_t)std::min<uint64_t>(kChunk, size - done);
      noise.Fill(expected.data(), count);
      const size_t read = fread(got.data(), 1, count, in);
      if (read != count || memcmp(got.data(), expected.data(), count) != 0) {
        size_t at = 0;
        while (at < read && got[at] == expected[at]) ++at;
        differs = (int64_t)(done + at);
      }
      done += count;
    }
    // Nothing behind the expected bytes.
    if (differs < 0 && fgetc(in) != EOF) differs = (int64_t)size;
    fclose(in);
    return differs;
  }

  // Builds a signed patch of the files (stored, as rxa stores them without --compress) whose
  // script extracts each, runs it, and checks the result: a successful run, every file whole,
  // nothing else in the game directory but the updater's program. The sources go once the patch
  // is built, so that the disk holds at most the patch and what it extracts.
  void ApplyLargePatch(const std::vector<BIG> &files) {
    SetInstall();
    auto start = std::chrono::steady_clock::now();
    std::string script;
    std::vector<std::string> argv = {KILN_HOST_RXA, "build", "-o", UnixPath(patch_), "--stub",
                                     STAGER_PATH, "--sign", KILN_BUILD_KEY_PEM};
    for (const BIG &file : files) {
      const std::string source = src_ + "\\" + file.name;
      Generate(source, file.size, file.seed);
      if (HasFatalFailure()) return;
      argv.push_back(UnixPath(source) + "=" + file.name);
      script += "Extract " + file.name + "\r\n";
    }
    WriteAll(src_ + "\\stager.lst", script);
    argv.push_back(UnixPath(src_ + "\\stager.lst") + "=stager.lst");
    const double generated = Seconds(start);
    start = std::chrono::steady_clock::now();
    Result built = RunLinux(argv);
    ASSERT_EQ(built.exit, 0) << built.err;
    const double builtIn = Seconds(start);
    fs::remove_all(src_);
    uint64_t total = 0;
    for (const BIG &file : files) total += file.size;
    ASSERT_GT(fs::file_size(patch_), total);

    start = std::chrono::steady_clock::now();
    Result run = Run();
    const double ranIn = Seconds(start);
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(AfterHeader(), kSuccessResult);
    EXPECT_EQ(run.err, "");
    start = std::chrono::steady_clock::now();
    std::vector<std::string> expected = {"QXUPDATE.EXE"};
    for (const BIG &file : files) {
      const std::string path = game_ + "\\" + file.name;
      EXPECT_EQ(Exists(path) ? fs::file_size(path) : 0, file.size) << file.name;
      EXPECT_EQ(FirstDifference(path, file.size, file.seed), -1) << file.name;
      expected.push_back(file.name);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Tree(game_), expected) << "no temporary file is left";
    EXPECT_EQ(MarksOnceWritten(), UpdaterMark());
    printf("generated in %.1f s, built in %.1f s, verified and applied in %.1f s, compared in %.1f s\n",
           generated, builtIn, ranIn, Seconds(start));
  }
};

// Three files of 400 MB: the archive is past any one view a 32-bit process may map without
// large-address awareness, each file past the stream threshold.
TEST_F(StagerLargePatch, APatchOf1200MBVerifiesAndApplies) {
  ApplyLargePatch({{"Data1.bin", 400000000, 1}, {"Data2.bin", 400000000, 2}, {"Data3.bin", 400000000, 3}});
}

// One stored file of 1.8 GB: more than the largest block a 32-bit process could reserve here.
TEST_F(StagerLargePatch, AStoredFileOf1800MBVerifiesAndApplies) {
  ApplyLargePatch({{"World.dat", 1800000000, 4}});
}

}  // namespace
