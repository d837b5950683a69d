// Names beneath a directory on the Windows backend: the file system's own case-blind lookup, the
// final path it reports, names that Windows reads as a device, a stream or a drive, links to
// directories (made from Linux: Wine makes none) that a delete must leave, and the ".exe" that a
// program's name without an extension stands for.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "TempDir.h"
#include "platform/PlatBeneath.h"
#include "win32/ProgramRun.h"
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
  // The superscript digits (in UTF-8) make devices too.
  for (const char *name : {"nul", "CON", "aux.txt", "data.txt:stream", "C:\\Windows\\win.ini",
                           "C:data.txt", "COM\xC2\xB9", "com\xC2\xB2.txt", "LPT\xC2\xB3 .dat"}) {
    char resolved[PLAT_MAX_PATH * 4];
    EXPECT_FALSE(PlatPathResolveBeneath(dir.System().c_str(), name, resolved, sizeof resolved))
        << name << " gave " << resolved;
    EXPECT_EQ(PlatGetLastError(), ERROR_ACCESS_DENIED) << name;
    EXPECT_FALSE(PlatFileDeleteBeneath(dir.System().c_str(), name)) << name;
    EXPECT_EQ(PlatGetLastError(), ERROR_ACCESS_DENIED) << name;
  }
  EXPECT_EQ(fs::file_size(dir.Native("data.txt")), 4u);
}

TEST(PlatBeneathWin32, ALinkToADirectoryIsNeverDeletedNorWhatItLeadsTo) {
  TempDir dir;
  for (const char *name : {"outside", "base", "base\\inside"}) fs::create_directory(dir.Native(name));
  std::ofstream(dir.Native("outside\\kept.txt")) << "outside";
  std::ofstream(dir.Native("base\\inside\\kept.txt")) << "inside";
  const std::string base = dir.System("base");
  struct CASE {
    const char *name, *target;
  } const cases[] = {
      {"out", nullptr},  // absolute, to the directory beside the base
      {"in", "inside"},
  };
  for (const CASE &c : cases) {
    const std::string target = c.target ? c.target : UnixOf(dir.System("outside"));
    Result made = RunLinuxProgram({"/bin/ln", "-s", target, UnixOf(dir.System("base\\") + c.name)},
                                  dir.System());
    ASSERT_EQ(made.exit, 0) << made.err;
    EXPECT_FALSE(PlatFileDeleteBeneath(base.c_str(), c.name)) << c.name;
    EXPECT_EQ(PlatGetLastError(), ERROR_ACCESS_DENIED) << c.name;
    EXPECT_EQ(RunLinuxProgram({"/usr/bin/test", "-L", UnixOf(dir.System("base\\") + c.name)},
                              dir.System())
                  .exit,
              0)
        << c.name << " stays a link";
  }
  EXPECT_EQ(fs::file_size(dir.Native("outside\\kept.txt")), 7u);
  EXPECT_EQ(fs::file_size(dir.Native("base\\inside\\kept.txt")), 6u);
  // Gone before the directory is removed, which would otherwise walk through them.
  for (const CASE &c : cases) {
    RunLinuxProgram({"/bin/rm", "-f", UnixOf(dir.System("base\\") + c.name)}, dir.System());
  }
}

TEST(PlatBeneathWin32, AProgramWithoutAnExtensionIsItsExe) {
  TempDir dir;
  for (const char *name : {"outside", "base", "base\\bin.d"}) fs::create_directory(dir.Native(name));
  for (const char *name : {"base\\tool.exe", "base\\plain", "base\\plain.exe",
                           "base\\bin.d\\run.exe", "base\\script.bat.exe",
                           "outside\\away.exe"}) {
    std::ofstream(dir.Native(name)) << "x";
  }
  const std::string base = dir.System("base");
  Result made = RunLinuxProgram({"/bin/ln", "-s", UnixOf(dir.System("outside\\away.exe")),
                                 UnixOf(dir.System("base\\away.exe"))},
                                dir.System());
  ASSERT_EQ(made.exit, 0) << made.err;
  const std::string real = fs::canonical(dir.Native("base")).string();
  struct CASE {
    const char *name;
    std::string expected;  // the resolved path, or "<code>"
  } const cases[] = {
      {"tool", real + "\\tool.exe"},
      {"TOOL", real + "\\tool.exe"},
      {"plain", real + "\\plain"},  // the name itself comes first
      {"bin.d\\run", real + "\\bin.d\\run.exe"},  // a dot in a directory is no extension
      {"script.bat", "<2>"},          // an extension of its own: nothing added
      {"missing", "<2>"},
      {"away", "<5>"},                // found, but it leads out
  };
  for (const CASE &c : cases) {
    char resolved[PLAT_MAX_PATH * 4];
    const std::string got =
        PlatPathResolveBeneath(base.c_str(), c.name, resolved, sizeof resolved)
            ? std::string(resolved)
            : "<" + std::to_string(PlatGetLastError()) + ">";
    EXPECT_EQ(got, c.expected) << c.name;
  }
  RunLinuxProgram({"/bin/rm", "-f", UnixOf(dir.System("base\\away.exe"))}, dir.System());
}
