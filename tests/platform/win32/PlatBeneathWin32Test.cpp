// Names beneath a directory on the Windows backend: the file system's own case-blind lookup, the
// final path it reports, and names that Windows reads as a device, a stream or a drive.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "TempDir.h"
#include "platform/PlatBeneath.h"
#include "platform/PlatError.h"
#include "platform/PlatFile.h"

namespace fs = std::filesystem;

TEST(PlatBeneathWin32, ResolveGivesTheFinalPathInTheCaseOnDisk) {
  TempDir dir;
  fs::create_directories(dir.Native("Data\\Sub"));
  std::ofstream(dir.Native("Data\\Sub\\File.TXT")) << "x";
  char resolved[PLAT_MAX_PATH * 4];
  ASSERT_TRUE(PlatPathResolveBeneath(dir.System().c_str(), "DATA\\sub\\file.txt", resolved,
                                     sizeof resolved));
  EXPECT_EQ(std::string(resolved), fs::canonical(dir.Native("Data\\Sub\\File.TXT")).string());
  EXPECT_TRUE(PlatPathIsAbsolute(resolved)) << resolved;
  EXPECT_TRUE(PlatFileDeleteBeneath(dir.System().c_str(), "data\\SUB\\FILE.txt"));
  EXPECT_FALSE(fs::exists(dir.Native("Data\\Sub\\File.TXT")));
}

TEST(PlatBeneathWin32, DevicesStreamsAndDrivesAreRefused) {
  TempDir dir;
  std::ofstream(dir.Native("data.txt")) << "data";
  for (const char *name : {"nul", "CON", "aux.txt", "data.txt:stream", "C:\\Windows\\win.ini",
                           "C:data.txt"}) {
    char resolved[PLAT_MAX_PATH * 4];
    EXPECT_FALSE(PlatPathResolveBeneath(dir.System().c_str(), name, resolved, sizeof resolved))
        << name << " gave " << resolved;
    EXPECT_EQ(PlatGetLastError(), ERROR_ACCESS_DENIED) << name;
    EXPECT_FALSE(PlatFileDeleteBeneath(dir.System().c_str(), name)) << name;
    EXPECT_EQ(PlatGetLastError(), ERROR_ACCESS_DENIED) << name;
  }
  EXPECT_EQ(fs::file_size(dir.Native("data.txt")), 4u);
}
