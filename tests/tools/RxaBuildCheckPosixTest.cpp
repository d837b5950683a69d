// rxa where Linux has what the check needs: the one line a fatal report becomes in a tool, with a
// display that does not open and with none, run through the shell under a time limit; and the
// streaming writer's peak memory, as the kernel counts it for a child of the test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/ToolRun.h"
#include "tests/support/posix/ProgramRun.h"
#include "tests/tools/RxaTestSupport.h"
#include "tools/rxa/RxaWriter.h"

namespace {

namespace fs = std::filesystem;

class RxaBuildCheckPosixTest : public RxaFixture {};

TEST_F(RxaBuildCheckPosixTest, DamagedDataIsOneLineAndNeverAWindow) {
  // A multi-method sector whose payload is garbage: the reader's fatal report.
  RXAINPUT input;
  input.name = "f";
  const std::string data = Pattern(3000, 5) + std::string(3000, 'a');
  input.data.assign(data.begin(), data.end());
  input.method = 2;
  RXAOPTIONS options;
  options.compression.multiMask = 0x01;  // Huffman
  RXALAYOUT layout;
  ASSERT_TRUE(RxaLayoutBuild({input}, options, &layout, nullptr));
  ASSERT_GT(layout.files[0].sectors[0].size(), 20u);
  for (size_t i = 1; i < layout.files[0].sectors[0].size(); ++i) {
    layout.files[0].sectors[0][i] = 0xFF;
  }
  RXABYTES bytes;
  ASSERT_TRUE(RxaLayoutSerialise(layout, &bytes, nullptr));
  WriteAll(At("bad.rxa"), std::string(bytes.begin(), bytes.end()));
  // A display that does not exist, and none: a box would hang until the timeout.
  for (const std::string display : {"DISPLAY=:97", "-u DISPLAY"}) {
    for (const std::string command : {"cat bad.rxa f", "extract bad.rxa f -C out"}) {
      SCOPED_TRACE(display + " " + command);
      Result r = Shell("env " + display + " timeout 60 " + Quote(RXA_PATH) + " " + command);
      EXPECT_EQ(r.exit, 1);
      EXPECT_EQ(r.err, "rxa: bad.rxa: f: the file data is corrupt\n");
    }
  }
  EXPECT_FALSE(fs::exists(At("out/f")));
  // A block that does not decode is one line as well.
  WriteAll(At("block"), "\x10" + std::string(8, '\xFF'));
  Result r = Shell("env DISPLAY=:97 timeout 60 " + Quote(RXA_PATH) +
                   " expand --capacity 4096 block out.bin");
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

TEST_F(RxaBuildCheckPosixTest, BuildingHoldsNoFileInMemory) {
  constexpr size_t kInput = 64u << 20;
  {
    std::string chunk = Pattern(1 << 20, 11);
    FILE *big = fopen(At("big").c_str(), "wb");
    ASSERT_NE(big, nullptr);
    for (size_t i = 0; i < kInput / chunk.size(); ++i) fwrite(chunk.data(), 1, chunk.size(), big);
    fclose(big);
  }
  // The peak of the build's own process, as the kernel counts it.
  const std::string out = At("big.rxa");
  const MEASUREDRUN run = RunMeasured(RXA_PATH, {"build", "-o", "big.rxa", "big"}, Work());
  EXPECT_EQ(run.exit, 0);
  // The header, the file, the reserved signature file, 16 hash entries and 2 block entries.
  EXPECT_EQ(fs::file_size(out), kInput + 32 + 72 + 16 * 16 + 2 * 16);
  // A writer that held the file would peak above the input's size; half of it leaves room for
  // the sanitizer builds' own shadow memory (about 20 MiB here), which a plain build does not
  // have (about 7 MiB in all).
  EXPECT_LT(run.peakBytes, kInput / 2) << run.peakBytes / 1024 << " KiB";
}

}  // namespace
