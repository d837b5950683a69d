// rxa build --compress and rxa expand, end to end.
#include <gtest/gtest.h>
#include <math.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kiln/comp/KComp.h"
#include "tests/support/TempDir.h"
#include "tests/support/ToolRun.h"
#include "tests/tools/RxaTestSupport.h"
#include "tools/rxa/RxaWriter.h"

namespace {

using RxaCompressTest = RxaFixture;

// These tests compress generated text and sound with rxa build and read them back with extract,
// cat or expand. Prose and Audio depend only on their size argument, so a test can call them again
// for the expected content. Where a method loses detail, or a single compressed block is wanted,
// RxaLayoutBuild supplies it: its contents predict what the reader returns, and its sectors hold
// the blocks as stored.
std::string Prose(size_t size) {
  const std::string words = "every file of the patch goes into the game's directory; ";
  std::string text(size, ' ');
  // The index walks the 56-character phrase in steps of 5 and slips by one more every 97
  // characters. At i = 97 it is 485 + 1 = 486, which is 38 modulo 56, where it would have been 37
  // without the slip. The text thus repeats enough to compress but is not one plain cycle.
  for (size_t i = 0; i < size; ++i) text[i] = words[(i * 5 + i / 97) % words.size()];
  return text;
}

// Two channels of 16-bit samples, left then right, low byte first. Each step of the loop adds four
// bytes, so Audio(9000) is 36000 bytes long.
std::string Audio(size_t samples) {
  std::string bytes;
  for (size_t i = 0; i < samples; ++i) {
    // The peaks of 7000 and 5000 fit an int16_t, and the different periods keep the channels from
    // being copies of each other.
    int16_t left = (int16_t)(7000 * sin(i / 23.0)), right = (int16_t)(5000 * sin(i / 37.0));
    for (int16_t s : {left, right}) {
      bytes += (char)(s & 0xFF);
      bytes += (char)((s >> 8) & 0xFF);
    }
  }
  return bytes;
}

}  // namespace

TEST_F(RxaCompressTest, EveryMethodExtractsToWhatWasBuilt) {
  struct Case {
    const char *method;
    uint8_t byte, mask;
  } cases[] = {
      {"implode", 1, 0},
      {"multi:huffman", 2, KCOMP_METHOD_HUFFMAN},
      {"multi:implode", 2, KCOMP_METHOD_IMPLODE},
      {"multi:huffman+implode", 2, KCOMP_METHOD_HUFFMAN | KCOMP_METHOD_IMPLODE},
      {"multi:adpcm2+huffman", 2, KCOMP_METHOD_ADPCM2 | KCOMP_METHOD_HUFFMAN},
  };
  const std::vector<std::pair<std::string, std::string>> files = {
      {"text.txt", Prose(30000)}, {"audio.raw", Audio(9000)}, {"short.txt", "tiny"}};
  for (const auto &f : files) WriteAll(At(f.first), f.second);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.method);
    std::vector<std::string> build = {"build", "-o", "c.rxa", "--compress", c.method, "--encrypt"};
    for (const auto &f : files) build.push_back(f.first);
    Result r = Rxa(build);
    ASSERT_EQ(r.exit, 0) << r.err;
    std::filesystem::remove_all(At("out"));
    std::vector<std::string> extract = {"extract", "c.rxa", "-C", "out"};
    for (const auto &f : files) extract.push_back(f.first);
    r = Rxa(extract);
    ASSERT_EQ(r.exit, 0) << r.err;
    // What the reader gives back, as the writer predicts it (ADPCM is lossy).
    std::vector<RXAINPUT> inputs;
    for (const auto &f : files) inputs.push_back({f.first, RXABYTES(f.second.begin(), f.second.end()), c.byte, 1});
    RXAOPTIONS options;
    options.compression.multiMask = c.mask;
    RXALAYOUT layout;
    ASSERT_TRUE(RxaLayoutBuild(inputs, options, &layout, nullptr));
    for (size_t i = 0; i < files.size(); ++i) {
      const std::string expected(layout.files[i].contents.begin(), layout.files[i].contents.end());
      EXPECT_EQ(ReadAll(At("out/" + files[i].first)), expected) << files[i].first;
      if (!(c.mask & KCOMP_METHOD_ADPCM2)) {
        EXPECT_EQ(expected, files[i].second);
      }
    }
    EXPECT_LT(std::filesystem::file_size(At("c.rxa")), files[0].second.size() + files[1].second.size());
  }
}

TEST_F(RxaCompressTest, ImplodeOptionsAndSectorSizes) {
  WriteAll(At("text.txt"), Prose(10001));
  const std::vector<std::vector<std::string>> optionSets = {
      {"--implode-dict", "1024", "--implode-literals", "coded", "--sector-shift", "0"},
      {"--implode-dict", "2048", "--implode-literals", "plain"},
      {"--implode-dict", "4096", "--implode-literals", "coded", "--encrypt", "--fix-key"},
  };
  for (const auto &options : optionSets) {
    for (const char *method : {"implode", "multi:implode", "multi:huffman+implode"}) {
      std::vector<std::string> build = {"build", "-o", "o.rxa", "--compress", method};
      build.insert(build.end(), options.begin(), options.end());
      build.push_back("text.txt");
      Result r = Rxa(build);
      ASSERT_EQ(r.exit, 0) << r.err;
      r = Rxa({"cat", "o.rxa", "TEXT.TXT"});
      EXPECT_EQ(r.exit, 0) << r.err;
      EXPECT_EQ(r.out, Prose(10001)) << method << " " << options[1];
    }
  }
  for (const char *table : {"0", "1", "5", "8"}) {
    Result r = Rxa({"build", "-o", "h.rxa", "--compress", "multi:huffman", "--huffman-table", table, "text.txt"});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(Rxa({"cat", "h.rxa", "text.txt"}).out, Prose(10001)) << table;
  }
}

TEST_F(RxaCompressTest, ExpandDecodesOneBlock) {
  WriteAll(At("mask0"), std::string("\0payload", 8));
  Result r = Rxa({"expand", "--capacity", "100", "mask0", "out0"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out, "7 bytes\n");
  EXPECT_EQ(ReadAll(At("out0")), "payload");

  // A whole sector imploded by the writer, through --implode.
  RXAOPTIONS options;
  RXALAYOUT layout;
  std::string text = Prose(4096);
  ASSERT_TRUE(RxaLayoutBuild({{"t", RXABYTES(text.begin(), text.end()), 1}}, options, &layout, nullptr));
  const RXABYTES &sector = layout.files[0].sectors[0];
  ASSERT_LT(sector.size(), 4096u);
  WriteAll(At("sector"), std::string(sector.begin(), sector.end()));
  r = Rxa({"expand", "--capacity", "4096", "--implode", "sector", "out1"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(ReadAll(At("out1")), text);
  r = Rxa({"expand", "--capacity", "10", "--implode", "sector", "cut"});
  EXPECT_EQ(ReadAll(At("cut")), text.substr(0, 10));  // the excess is dropped

  WriteAll(At("unknown"), std::string("\x02zz", 3));
  r = Rxa({"expand", "--capacity", "100", "unknown", "never"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_FALSE(std::filesystem::exists(At("never")));
  EXPECT_NE(r.err.find("unknown"), std::string::npos);
  EXPECT_EQ(Rxa({"expand", "mask0", "x"}).exit, 2);  // no capacity
  EXPECT_EQ(Rxa({"expand", "--capacity", "0", "mask0", "x"}).exit, 2);
}

// A multi-method LIST names a set: a sector keeps which methods it used, not their order, so
// every order of the same methods makes the same archive, as the help says.
TEST_F(RxaCompressTest, AMultiMethodListIsASet) {
  WriteAll(At("text.txt"), Prose(30000));
  std::string archives[2];
  const char *orders[] = {"multi:huffman+implode", "multi:implode+huffman"};
  for (int i = 0; i < 2; ++i) {
    const Result r = Rxa({"build", "-o", "c.rxa", "--compress", orders[i], "text.txt"});
    ASSERT_EQ(r.exit, 0) << r.err;
    archives[i] = ReadAll(At("c.rxa"));
  }
  EXPECT_EQ(archives[0], archives[1]);
}
