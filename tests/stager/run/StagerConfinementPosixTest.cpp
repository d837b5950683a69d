// The stager end to end on Linux in a game directory that someone else could write (the cases
// both systems share are in StagerConfinementTest.cpp): links in it never lead a script's
// command outside it, a failing extraction never loses the file it was to replace, an old log
// held open is replaced, and extracted files get their modes. Each case is a real patch run;
// the outside files are checked byte for byte afterwards.
#include <sys/mount.h>
#include <unistd.h>

#include "tests/stager/run/StagerConfinementFixture.h"
#include "tests/support/posix/SmallFileSystem.h"
#include "platform/PlatFile.h"

namespace {

using namespace stager_run;

TEST_F(StagerConfinement, LinksLeadingOutAreRefusedAndLinksInsideAreFollowed) {
  SetInstall();
  fs::create_directories(game_ + "/real");
  fs::create_directories(game_ + "/docs");
  WriteAll(game_ + "/docs/notes.txt", "old notes\n");
  struct CASE {
    const char *what;
    std::vector<std::pair<std::string, std::string>> links;  // link text, name in the game
    std::string script;
    std::string entries;   // as written, with LF line ends
    CONTENTS written;      // files below the game directory with their new contents
    const char *marks;
  };
  const std::string game = Win(game_);
  const CASE cases[] = {
      // A file the patch cannot write where it belongs fails the run there.
      {"a link to a file outside",
       {{outside_ + "/file.txt", "Readme.txt"}},
       "Extract Readme.txt\r\n",
       CreateLine(game + "\\Readme.txt", ERROR_ACCESS_DENIED), {}, ""},
      {"a link to a directory outside",
       {{outside_ + "/dir", "Data"}},
       "Extract Data\\x.txt\r\nDelete Data\\old.txt\r\n",
       CreateLine(game + "\\Data\\x.txt", ERROR_ACCESS_DENIED), {}, ""},
      {"a link to a directory outside, deleted through",
       {{outside_ + "/dir", "Data"}},
       "Delete Data\\old.txt\r\n",
       "WARNING: unable to delete file '" + game + "\\Data\\old.txt'\n" +
           CodeText(ERROR_ACCESS_DENIED) + "\n\n",
       {}, "updater\n"},
      {"a relative link that climbs out",
       {{"../outside/dir", "Data"}},
       "Extract Data\\x.txt\r\n",
       CreateLine(game + "\\Data\\x.txt", ERROR_ACCESS_DENIED), {}, ""},
      {"a dangling link out",
       {{outside_ + "/new.txt", "New.txt"}},
       "Extract New.txt\r\n",
       CreateLine(game + "\\New.txt", ERROR_ACCESS_DENIED), {}, ""},
      // Links that stay inside are followed: a directory, a file written through, and a
      // dangling one that makes its target.
      {"links inside",
       {{"real", "Alias"}, {"docs/notes.txt", "Notes.txt"}, {"docs/later.txt", "Later.txt"}},
       "Extract Alias\\x.txt\r\nExtract Notes.txt\r\nExtract Later.txt\r\n",
       "",
       {{"real/x.txt", "x\n"}, {"docs/notes.txt", "n\n"}, {"docs/later.txt", "l\n"}},
       "updater\n"},
      // Deleting a link removes the link itself; what it points to stays.
      {"a link deleted", {{outside_ + "/file.txt", "Gone.txt"}}, "Delete Gone.txt\r\n", "", {},
       "updater\n"},
      {"a program linked from outside",
       {{outside_ + "/tool.sh", "tool.sh"}},
       "Execute tool.sh\r\n",
       "ERROR: unable to execute command '" + game + "\\tool.sh'\n" +
           CodeText(ERROR_ACCESS_DENIED) + "\n\n",
       {}, ""},
  };
  for (const CASE &c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(Marks());
    for (const auto &link : c.links) Link(link.first, link.second);
    BuildPatch(c.script, {{"Readme.txt", "r\n"}, {"Data\\x.txt", "x\n"}, {"New.txt", "new\n"},
                          {"Alias\\x.txt", "x\n"}, {"Notes.txt", "n\n"}, {"Later.txt", "l\n"}});
    Result run = Run();
    const bool failed = c.marks[0] == '\0';
    EXPECT_EQ(run.exit, failed ? 1 : 0) << run.err;
    EXPECT_EQ(AfterHeader(), Logged(c.entries) + (failed         ? kFailedResult
                                                  : c.entries.empty() ? kSuccessResult
                                                                      : kWarningsResult));
    EXPECT_EQ(Contents(outside_), outsideBefore_) << "nothing outside changed";
    for (const auto &file : c.written) EXPECT_EQ(ReadAll(game_ + "/" + file.first), file.second);
    EXPECT_EQ(MarksText(), c.marks);
    for (const auto &link : c.links) {
      const std::string name = game_ + "/" + link.second;
      // A link that was written through stays a link; only a Delete of its own name removes it.
      EXPECT_EQ(fs::is_symlink(fs::symlink_status(name)),
                c.script != "Delete " + link.second + "\r\n");
      fs::remove(name);
    }
  }
}

TEST_F(StagerConfinement, AnOldLogHeldOpenByAReaderIsReplaced) {
  SetInstall();
  BuildPatch("\r\n");
  WriteAll(LogPath(), "the log of another run\r\n");
  PLATFILE reader = PlatFileOpenRead(LogPath().c_str(), 0);
  ASSERT_NE(reader, PLAT_INVALID_FILE);
  Result run = Run();
  PlatFileClose(reader);
  EXPECT_EQ(run.exit, 0) << run.err;
  EXPECT_EQ(AfterHeader(), kSuccessResult);
}

TEST_F(StagerConfinement, ExtractedFilesGetTheRunBitsOnlyAsProgramsAndKeepTheirMode) {
  SetInstall();
  WriteAll(game_ + "/kept.cfg", "old\n");
  chmod((game_ + "/kept.cfg").c_str(), 0640);
  const std::string script = "#!/bin/sh\necho \"shipped $#\" >> \"$MARKS\"\n";
  BuildPatch("Extract shipped.sh\r\nExtract readme.txt\r\nExtract kept.cfg\r\n"
             "Execute shipped.sh\r\n",
             {{"shipped.sh", "#!/bin/sh\nMARKS=" + Quote(Marks()) + "\n" + script},
              {"readme.txt", "text\n"},
              {"kept.cfg", "new\n"}});
  Result run = Run("", "umask 022;");
  EXPECT_EQ(run.exit, 0) << run.err;
  EXPECT_EQ(AfterHeader(), kSuccessResult);
  EXPECT_EQ(MarksText(), "shipped 0\n") << "the patch starts the program it brought";
  struct stat info;
  ASSERT_EQ(stat((game_ + "/shipped.sh").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  ASSERT_EQ(stat((game_ + "/readme.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  ASSERT_EQ(stat((game_ + "/kept.cfg").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(ReadAll(game_ + "/kept.cfg"), "new\n");
}

// The check before the first line finds that the new file cannot fit: the run fails with the
// line its write would have given, and nothing has changed.
TEST_F(StagerConfinement, AFullFileSystemFailsTheRunBeforeAnythingChanges) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  SetInstall();
  SmallFileSystem small(game_, "size=256k,mode=0755");
  if (!small.Ok()) GTEST_SKIP() << small.Why();
  Program("QXUPDATE.EXE", "echo updater >> \"$MARKS\"\n");
  const std::string old = Pattern(100 * 1024, 7);
  WriteAll(game_ + "/game.dat", old);
  WriteAll(game_ + "/kept.txt", "kept\n");
  const CONTENTS before = Contents(game_);
  // The lines before the failing one would have deleted kept.txt and warned of missing.txt:
  // the log has the warning, the file is still there.
  BuildPatch("Delete missing.txt\r\nDelete kept.txt\r\nExtract game.dat\r\n"
             "Extract after.txt\r\n",
             {{"game.dat", Pattern(1024 * 1024, 8)}, {"after.txt", "after\n"}});
  Result run = Run();
  EXPECT_EQ(run.exit, 1) << run.err;
  EXPECT_EQ(AfterHeader(), Logged("WARNING: unable to delete file '" + Win(game_) +
                                  "\\missing.txt'\n" + CodeText(ERROR_FILE_NOT_FOUND) + "\n\n" +
                                  "ERROR: unable to create file '" + Win(game_) +
                                  "\\game.dat'\n" + CodeText(ERROR_DISK_FULL) + "\n\n") +
                               kFailedResult);
  EXPECT_EQ(Contents(game_), before) << "the old file byte for byte, and no temporary file";
  EXPECT_EQ(MarksText(), "");
}

}  // namespace
