// The stager end to end under Wine in a game directory that someone else could write (the cases
// both systems share are in StagerConfinementTest.cpp): links in it never lead a script's
// command outside it, an old log held open is not replaced, and a file of the full length is
// extracted. Wine makes no links itself; ln makes them in the prefix's drive, where Wine follows
// them and gives their targets as the final paths of what they reach. Each case is a real patch
// run; the outside files are checked byte for byte afterwards. (The Linux tests also check the
// modes of extracted files, which Windows does not have.)
#include "tests/stager/run/StagerConfinementFixture.h"
#include "platform/PlatFile.h"

#include "platform/win32/PlatWindows.h"

namespace {

using namespace stager_run;

// One run for each case of a table: the links made in the game directory (link text, name),
// the script, the log's entries, the files written below the game directory and the marks.
struct LINKCASE {
  const char *what;
  std::vector<std::pair<std::string, std::string>> links;
  std::string script;
  std::string entries;  // as written, with LF line ends
  CONTENTS written;
  std::string marks;  // "" for a failed run
  bool linksStay = true;  // false where the new file takes a link's place
};

class StagerLinks : public StagerConfinement {
 protected:
  void RunCases(const std::vector<LINKCASE> &cases) {
    SetInstall();
    fs::create_directories(game_ + "\\real");
    fs::create_directories(game_ + "\\docs");
    WriteAll(game_ + "\\docs\\notes.txt", "old notes\n");
    for (const LINKCASE &c : cases) {
      SCOPED_TRACE(c.what);
      fs::remove(Marks());
      for (const auto &link : c.links) Link(link.first, game_ + "\\" + link.second);
      BuildPatch(c.script, {{"Readme.txt", "r\n"}, {"Data\\x.txt", "x\n"}, {"New.txt", "new\n"},
                            {"Alias\\x.txt", "x\n"}, {"Notes.txt", "n\n"}, {"Later.txt", "l\n"}});
      Result run = Run();
      const bool failed = c.marks.empty();
      EXPECT_EQ(run.exit, failed ? 1 : 0) << run.err;
      EXPECT_EQ(AfterHeader(), Logged(c.entries) + (failed             ? kFailedResult
                                                    : c.entries.empty() ? kSuccessResult
                                                                        : kWarningsResult));
      EXPECT_EQ(ChangedNames(outsideBefore_, Contents(outside_)), std::vector<std::string>())
          << "nothing outside changed";
      for (const auto &file : c.written) EXPECT_EQ(ReadAll(game_ + "/" + file.first), file.second);
      EXPECT_EQ(MarksText(), c.marks);
      for (const auto &link : c.links) {
        const std::string name = game_ + "\\" + link.second;
        // A link written through, refused or kept from a delete stays a link.
        EXPECT_EQ(IsLink(name), c.linksStay) << link.second;
        RunLinux({"/bin/rm", "-f", UnixPath(name)});
      }
      // A case that failed must not fail the next one too.
      MakeOutside();
    }
  }
};

// Wine shows a link to a directory as a directory that is a reparse point, and gives its target
// as the final path of what is reached through it.
TEST_F(StagerLinks, LinksToDirectoriesOutsideAreRefusedAndThoseInsideFollowed) {
  const std::string outside = UnixPath(outside_);
  RunCases({
      // A file the patch cannot write where it belongs fails the run there.
      {"a link to a directory outside",
       {{outside + "/dir", "Data"}},
       "Extract Data\\x.txt\r\nDelete Data\\old.txt\r\n",
       CreateLine(game_ + "\\Data\\x.txt", ERROR_ACCESS_DENIED), {}, ""},
      {"a link to a directory outside, deleted through",
       {{outside + "/dir", "Data"}},
       "Delete Data\\old.txt\r\n",
       "WARNING: unable to delete file '" + game_ + "\\Data\\old.txt'\n" +
           CodeText(ERROR_ACCESS_DENIED) + "\n\n",
       {}, Mark("QXUPDATE.EXE")},
      // Wine would follow the link and remove the directory it leads to; only files go.
      {"a link to a directory deleted",
       {{outside + "/dir", "Data"}},
       "Delete Data\r\n",
       "WARNING: unable to delete file '" + game_ + "\\Data'\n" +
           CodeText(ERROR_ACCESS_DENIED) + "\n\n",
       {}, Mark("QXUPDATE.EXE")},
      // Wine shows no link that leads nowhere: the directory is missing, which only warns, and
      // nothing is written through it.
      {"a dangling link to a directory outside",
       {{outside + "/gone", "Data"}},
       "Extract Data\\x.txt\r\n",
       CreateLine(game_ + "\\Data\\x.txt", ERROR_PATH_NOT_FOUND), {}, Mark("QXUPDATE.EXE")},
      {"a relative link that climbs out",
       {{"../outside/dir", "Data"}},
       "Extract Data\\x.txt\r\n",
       CreateLine(game_ + "\\Data\\x.txt", ERROR_ACCESS_DENIED), {}, ""},
      {"a link to a directory inside", {{"real", "Alias"}}, "Extract Alias\\x.txt\r\n", "",
       {{"real/x.txt", "x\n"}}, Mark("QXUPDATE.EXE")},
  });
}

// Wine shows a link to a file as a plain file, but gives its target as the final path of what is
// opened through it; a link that leads nowhere is not there for it at all.
TEST_F(StagerLinks, LinksToFilesAreJudgedByTheirTargets) {
  const std::string outside = UnixPath(outside_);
  RunCases({
      {"a link to a file outside",
       {{outside + "/file.txt", "Readme.txt"}},
       "Extract Readme.txt\r\n",
       CreateLine(game_ + "\\Readme.txt", ERROR_ACCESS_DENIED), {}, ""},
      // Wine does not show a link that leads nowhere at all: the name is free, and the new file
      // takes the link's place, inside.
      {"a dangling link out",
       {{outside + "/new.txt", "New.txt"}},
       "Extract New.txt\r\n",
       "", {{"New.txt", "new\n"}}, Mark("QXUPDATE.EXE"), false},
      // A file written through; a link that leads nowhere is not there for Wine, so the new file
      // takes its place.
      {"a link to a file inside",
       {{"docs/notes.txt", "Notes.txt"}},
       "Extract Notes.txt\r\n",
       "",
       {{"docs/notes.txt", "n\n"}},
       Mark("QXUPDATE.EXE")},
      {"a dangling link inside",
       {{"docs/later.txt", "Later.txt"}},
       "Extract Later.txt\r\n",
       "",
       {{"Later.txt", "l\n"}},
       Mark("QXUPDATE.EXE"), false},
      // A link the system shows as its target cannot be removed without its target: it is
      // refused, and what it points to stays.
      {"a link deleted", {{outside + "/file.txt", "Gone.txt"}}, "Delete Gone.txt\r\n",
       "WARNING: unable to delete file '" + game_ + "\\Gone.txt'\n" +
           CodeText(ERROR_ACCESS_DENIED) + "\n\n",
       {}, Mark("QXUPDATE.EXE")},
      {"a program linked from outside",
       {{outside + "/tool.exe", "tool.exe"}},
       "Execute tool.exe\r\n",
       "ERROR: unable to execute command '" + game_ + "\\tool.exe'\n" +
           CodeText(ERROR_ACCESS_DENIED) + "\n\n",
       {}, ""},
  });
}

// An old log that a reader holds open is not replaced: the system renames nothing over a file
// that is open, whatever the reader shares. The run is not failed for it, and standard error
// says so. A reader that lets others delete the file (few do) loses the old log, which would
// otherwise pass for this run's; one that does not (the kiln library's own reads, and most
// programs') keeps it whole, as nothing can remove it then.
TEST_F(StagerConfinement, AnOldLogHeldOpenByAReaderIsNotReplacedAndTheRunSaysSo) {
  SetInstall();
  BuildPatch("\r\n");
  const std::string old = "the log of another run\r\n";
  for (bool sharesDelete : {true, false}) {
    SCOPED_TRACE(sharesDelete ? "a reader that shares deletion" : "a reader that does not");
    WriteAll(LogPath(), old);
    HANDLE reader = CreateFileA(LogPath().c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE |
                                    (sharesDelete ? FILE_SHARE_DELETE : 0),
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    Result run = Run();
    CloseHandle(reader);
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.err, "The log of this run could not be saved as " + LogPath() + ": " +
                           CodeText(ERROR_ACCESS_DENIED) + "\n");
    EXPECT_EQ(Log(), sharesDelete ? "<no log>" : old);
    EXPECT_EQ(Tree(patchDir_), sharesDelete ? std::vector<std::string>({"patch.exe"})
                                            : std::vector<std::string>({"patch.exe", "stager.log"}))
        << "no temporary file stays beside the program";
  }
}

// A target of the system's full 259 characters, whose temporary file must not be longer.
TEST_F(StagerConfinement, AFileOfTheFullLengthIsExtracted) {
  const std::string name = "patched_long.txt";
  std::string install = game_;
  while (install.size() < 259 - 1 - name.size()) {
    install += "\\" + std::string(std::min<size_t>(60, 259 - 2 - name.size() - install.size()),
                                   'd');
  }
  ASSERT_EQ(install.size() + 1 + name.size(), 259u);
  Result made = RunLinux({"/bin/mkdir", "-p", UnixPath(install)});
  ASSERT_EQ(made.exit, 0) << made.err;
  ASSERT_TRUE(KRegSetText("Archives", "VorgathInstall", 0, install.c_str()));
  ASSERT_TRUE(KRegSetText("Archives", "VorgathCD", 0, cd_.c_str()));
  fs::copy_file(MARK_PROGRAM, install + "\\QXUPDATE.EXE");
  BuildPatch("Extract " + name + "\r\n", {{name, "full\n"}});
  Result run = Run();
  EXPECT_EQ(run.exit, 0) << run.err;
  EXPECT_EQ(AfterHeader(), kSuccessResult);
  EXPECT_EQ(ReadAll(install + "\\" + name), "full\n");
  EXPECT_EQ(Tree(install), std::vector<std::string>({"QXUPDATE.EXE", name}))
      << "no temporary file stays";
  EXPECT_EQ(MarksText(), "QXUPDATE.EXE 0 " + install + "\n");
}

}  // namespace
