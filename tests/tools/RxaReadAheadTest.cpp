// rxa extract --read-ahead end to end: the same archives extracted with and without the
// library's read-ahead worker give the same files, byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"
#include "tests/support/ToolRun.h"
#include "tests/tools/RxaTestSupport.h"

namespace {

using RxaReadAheadTest = RxaFixture;

std::string Lines(size_t size) {
  const std::string words = "the stager extracts each file of the patch in turn; ";
  std::string text(size, ' ');
  for (size_t i = 0; i < size; ++i) text[i] = words[(i * 3 + i / 89) % words.size()];
  return text;
}

}  // namespace

TEST_F(RxaReadAheadTest, ExtractWithReadAheadGivesTheSameFiles) {
  // Larger than one piece of the worker's, one piece exactly, smaller than a sector, empty.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"big.bin", Pattern(700001, 1)}, {"text.txt", Lines(131072)}, {"note.txt", "read me\n"},
      {"empty", ""}};
  for (const auto &f : files) WriteAll(At(f.first), f.second);
  const std::vector<std::vector<std::string>> builds = {
      {}, {"--encrypt", "--fix-key"}, {"--compress", "multi:huffman+implode"}, {"--compress", "implode"}};
  for (const std::vector<std::string> &options : builds) {
    std::string what;
    for (const std::string &o : options) what += o + " ";
    SCOPED_TRACE(what);
    std::vector<std::string> build = {"build", "-o", "t.rxa", "--sector-shift", "2"};
    build.insert(build.end(), options.begin(), options.end());
    std::vector<std::string> names;
    for (const auto &f : files) {
      build.push_back(f.first + "=data\\" + f.first);
      names.push_back("data\\" + f.first);
    }
    ASSERT_EQ(Rxa(build).exit, 0);
    std::filesystem::remove_all(At("plain"));
    std::filesystem::remove_all(At("ahead"));
    std::vector<std::string> plain = {"extract", "t.rxa"}, ahead = {"extract", "--read-ahead", "t.rxa"};
    plain.insert(plain.end(), names.begin(), names.end());
    ahead.insert(ahead.end(), names.begin(), names.end());
    plain.insert(plain.end(), {"-C", "plain"});
    ahead.insert(ahead.end(), {"-C", "ahead"});
    Result p = Rxa(plain), a = Rxa(ahead);
    ASSERT_EQ(p.exit, 0) << p.err;
    ASSERT_EQ(a.exit, 0) << a.err;
    EXPECT_EQ(a.err, "");
    EXPECT_EQ(Tree(At("ahead")), Tree(At("plain")));
    for (const auto &f : files) {
      EXPECT_EQ(ReadAll(At("ahead/data/" + f.first)), f.second) << f.first;
      EXPECT_EQ(ReadAll(At("plain/data/" + f.first)), f.second) << f.first;
    }
  }
  Result help = Rxa({"extract", "--help"});
  EXPECT_NE(help.out.find("--read-ahead  open the archive in read-ahead mode"), std::string::npos);
}
