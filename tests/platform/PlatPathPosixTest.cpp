// Paths on the Linux backend: the system's backslash form outside, slashes and the case-blind
// lookup of existing names inside, and a leading separator as the one absolute form.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "TempDir.h"
#include "platform/PlatError.h"
#include "platform/PlatFile.h"

namespace {

std::string Full(const char *path) {
  char buffer[PLAT_MAX_PATH];
  uint32_t length = PlatPathFull(path, buffer, sizeof buffer);
  return length && length < sizeof buffer ? std::string(buffer, length) : "<failed>";
}

std::string Native(const std::string &path) {
  char buffer[PLAT_MAX_PATH * 2];
  return PlatPathToNative(path.c_str(), buffer, sizeof buffer) ? buffer : "<failed>";
}

}  // namespace

TEST(PlatPathPosix, FullPathNormalises) {
  struct Case {
    const char *path, *expected;
  } cases[] = {
      {"\\opt\\game\\stager.exe", "\\opt\\game\\stager.exe"},
      {"/opt/game/../game2/./x", "\\opt\\game2\\x"},
      {"\\opt\\\\game//data\\", "\\opt\\game\\data\\"},
      {"\\..\\..\\etc", "\\etc"},
      {"\\", "\\"},
      {"\\a\\..", "\\"},
  };
  for (const Case &c : cases) EXPECT_EQ(Full(c.path), c.expected) << c.path;
}

TEST(PlatPathPosix, ExistingNamesAreFoundWithoutRegardToCase) {
  TempDir dir;
  std::filesystem::create_directories(dir.Native("Data/Sub"));
  std::ofstream(dir.Native("Data/Sub/File.TXT")) << "x";
  struct Case {
    const char *given, *expected;
  } cases[] = {
      {"data\\sub\\file.txt", "Data/Sub/File.TXT"},
      {"DATA/SUB/FILE.TXT", "Data/Sub/File.TXT"},
      {"Data\\Sub\\File.TXT", "Data/Sub/File.TXT"},
      {"data\\SUB\\NewFile.Txt", "Data/Sub/NewFile.Txt"},    // a new file keeps its case
      {"data\\Missing\\Deeper", "Data/Missing/Deeper"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Native(dir.System(c.given)), dir.Native(c.expected)) << c.given;
  }
}

TEST(PlatPathPosix, TheExactNameWinsOverAnotherCase) {
  TempDir dir;
  std::ofstream(dir.Native("readme")) << "lower";
  std::ofstream(dir.Native("README")) << "upper";
  EXPECT_EQ(Native(dir.System("README")), dir.Native("README"));
  EXPECT_EQ(Native(dir.System("readme")), dir.Native("readme"));
  EXPECT_EQ(Native(dir.System("ReadMe")), dir.Native("README"));  // the smallest by byte order
}

TEST(PlatPathPosix, AbsoluteAndRootPaths) {
  struct Case {
    const char *path;
    int absolute, root;
  } cases[] = {
      {"\\opt\\vorgath", 1, 0},
      {"/opt/vorgath", 1, 0},
      {"\\", 1, 1},
      {"/", 1, 1},
      {"\\\\", 1, 1},
      {"\\/\\", 1, 1},
      // Components that take nothing away, or take away all there is, leave the root.
      {"\\.", 1, 1},
      {"\\opt\\..", 1, 1},
      {"\\opt\\.\\..\\..\\", 1, 1},
      {"\\..\\opt", 1, 0},
      {"\\opt\\..\\vorgath", 1, 0},
      {"\\...", 1, 0},
      {"\\.hidden", 1, 0},
      {"", 0, 0},
      {"games\\vorgath", 0, 0},
      {"C:\\Games\\Vorgath", 0, 0},  // a drive letter names nothing here
      {"C:\\", 0, 0},
      {".", 0, 0},
      {" \\opt", 0, 0},
  };
  for (const Case &c : cases) {
    PlatSetLastError(ERROR_MORE_DATA);
    EXPECT_EQ(PlatPathIsAbsolute(c.path), c.absolute) << c.path;
    EXPECT_EQ(PlatPathIsRoot(c.path), c.root) << c.path;
    EXPECT_EQ(PlatGetLastError(), ERROR_MORE_DATA) << "an answer is no failure: " << c.path;
  }
}
