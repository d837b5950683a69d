// Names beneath a directory on the Windows backend: the file system's own case-blind lookup, the
// final path it reports, names that Windows reads as a device, a stream or a drive, links to
// directories (made from Linux: Wine makes none) that a delete must leave and that directories
// are made through only while they stay inside, and the ".exe" that a program's name without an
// extension stands for.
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

// A directory is made through a link that leads to a directory inside, never through one that
// leads out or nowhere; a link is never removed as a directory, nor what it leads to.
TEST(PlatBeneathWin32, DirectoriesAreMadeAndRemovedThroughNoLinkThatLeadsOut) {
  TempDir dir;
  for (const char *name : {"outside", "outside\\empty", "base", "base\\inside",
                           "base\\inside\\empty"}) {
    fs::create_directory(dir.Native(name));
  }
  const std::string base = dir.System("base");
  struct LINK {
    const char *name;
    std::string target;
  } const links[] = {
      {"out", UnixOf(dir.System("outside"))},
      {"in", "inside"},
      {"gone", "nothing"},
  };
  for (const LINK &l : links) {
    Result made = RunLinuxProgram(
        {"/bin/ln", "-s", l.target, UnixOf(dir.System("base\\") + l.name)}, dir.System());
    ASSERT_EQ(made.exit, 0) << made.err;
  }
  struct CASE {
    const char *name;
    uint32_t created, removed;  // the codes of each call, 0 for a success
  } const cases[] = {
      {"in", 0, ERROR_DIRECTORY},
      {"out", ERROR_ACCESS_DENIED, ERROR_DIRECTORY},
      // Wine shows no link that leads nowhere: there is nothing to remove, but its name is
      // taken all the same.
      {"gone", ERROR_ALREADY_EXISTS, ERROR_FILE_NOT_FOUND},
      {"out\\empty", ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
      {"out\\new", ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
      {"in\\new", 0, 0},
  };
  for (const CASE &c : cases) {
    const bool created = PlatDirectoryCreateBeneath(base.c_str(), c.name) != 0;
    EXPECT_EQ(created ? 0u : PlatGetLastError(), c.created) << c.name;
    EXPECT_EQ(created, c.created == 0) << c.name;
    const bool removed = PlatDirectoryRemoveBeneath(base.c_str(), c.name) != 0;
    EXPECT_EQ(removed ? 0u : PlatGetLastError(), c.removed) << c.name;
  }
  EXPECT_TRUE(fs::is_directory(dir.Native("outside\\empty")));
  EXPECT_FALSE(fs::exists(dir.Native("outside\\new")));
  EXPECT_TRUE(fs::is_directory(dir.Native("base\\inside\\empty")));
  EXPECT_FALSE(fs::exists(dir.Native("base\\inside\\new")));
  for (const LINK &l : links) {
    EXPECT_EQ(RunLinuxProgram({"/usr/bin/test", "-L", UnixOf(dir.System("base\\") + l.name)},
                              dir.System())
                  .exit,
              0)
        << l.name << " stays a link";
    RunLinuxProgram({"/bin/rm", "-f", UnixOf(dir.System("base\\") + l.name)}, dir.System());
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
