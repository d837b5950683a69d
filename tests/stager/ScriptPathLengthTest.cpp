// Arguments whose join with the installation directory does not fit a path buffer. A cut join
// would name another file than the script did, or end in a ".." that the whole name never had,
// so such an argument is refused like one that leads out of the directory.
#include "ScriptTestSupport.h"

#include "kiln/archive/KArchive.h"
#include "platform/PlatError.h"
#include "platform/PlatFile.h"

using namespace script_test;

namespace {

// n characters of "." components: "./" pairs, led by ".//" when n is odd (n is never 1 here).
std::string Dots(size_t n) {
  std::string text = n % 2 ? ".//" : "";
  while (text.size() < n) text += "./";
  return text;
}

class ScriptPathLength : public ScriptRun {
 protected:
  void SetUp() override {
    ScriptRun::SetUp();
    install_ = Install();
    // The longest argument whose join fits: directory, backslash, argument and NUL in 260 bytes.
    fits_ = PLAT_MAX_PATH - 2 - install_.size();
    ASSERT_GT(fits_, 40u);
  }
  void TearDown() override {
    ScriptSetRunState(nullptr, nullptr);
    if (archive_) KArchiveClose(archive_);
    ScriptRun::TearDown();
  }

  // Runs one line as a run would, in the installation directory and with archive_.
  int Line(const std::string &line) {
    ScriptSetRunState(install_.c_str(), archive_);
    std::string text = line;
    char *cursor = text.data();
    return ExecuteScriptLine(&cursor);
  }

  std::string install_;
  size_t fits_ = 0;
  ARCHIVEREC *archive_ = nullptr;
};

TEST_F(ScriptPathLength, AJoinThatWouldBeCutIsRefused) {
  WriteFile(InstallNative("keep.txt"), "kept");
  WriteFile(InstallNative("readme.txt"), "the installed text");
  // What a cut join would have left of each argument: "...", "keep.txt.old" and
  // "readme.txt.bak" each lose their last characters at the end of the path buffer.
  const std::string leaving = Dots(fits_ - 2) + "...";
  const std::string older = Dots(fits_ - 8) + "keep.txt.old";
  const std::string backup = Dots(fits_ - 10) + "readme.txt.bak";
  // A directory whose cut join would name the installed one ("Data" of "Data2").
  std::filesystem::create_directories(InstallNative("Data"));
  const std::string data = Dots(fits_ - 4) + "Data2";
  ASSERT_TRUE(ScriptArgumentIsSafe(leaving.c_str()));
  std::string path = Archive(nullptr, {{backup, "from the patch"}}, Signing::kNone);
  ASSERT_TRUE(KArchiveOpen(path.c_str(), 0, 0, &archive_));

  // A program that cannot be queued says which join did not fit: what the cut would have left.
  const std::string cut = (install_ + "\\" + leaving).substr(0, PLAT_MAX_PATH - 1);
  struct Case {
    std::string line;
    std::string log;
  } cases[] = {
      {"Execute " + leaving, "ERROR: unable to execute command '" + cut + "'\n" +
                                 CodeText(ERROR_FILENAME_EXCED_RANGE) + "\n\n"},
      {"Delete " + older, "ERROR: invalid argument to delete command\n\n"},
      {"Extract " + backup, "ERROR: invalid argument to EXTRACT command\n\n"},
      {"MakeDir " + data, "ERROR: invalid argument to MakeDir command\n\n"},
      {"RemoveDir " + data, "ERROR: invalid argument to RemoveDir command\n\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line.substr(0, 8));
    LogReset();
    EXPECT_FALSE(Line(c.line));
    EXPECT_EQ(Log(), c.log);
    EXPECT_EQ(LaunchQueue()->count, 0u);
  }
  EXPECT_EQ(ReadAll(InstallNative("keep.txt")), "kept");
  EXPECT_EQ(ReadAll(InstallNative("readme.txt")), "the installed text");
  EXPECT_TRUE(std::filesystem::is_directory(InstallNative("Data")));
  EXPECT_FALSE(Exists(InstallNative("Data2")));
}

TEST_F(ScriptPathLength, TheLongestJoinThatFitsIsTaken) {
  WriteFile(InstallNative("x.txt"), "x");
  WriteFile(InstallNative("y.txt"), "y");
  LogReset();
  EXPECT_FALSE(Line("Delete " + Dots(fits_ - 4) + "y.txt"));  // one character too many
  EXPECT_TRUE(Exists(InstallNative("y.txt")));
  LogReset();
  EXPECT_TRUE(Line("Delete " + Dots(fits_ - 5) + "x.txt"));
  EXPECT_EQ(Log(), "");
  EXPECT_FALSE(Exists(InstallNative("x.txt")));

  ASSERT_TRUE(Line("Execute " + Dots(fits_ - 8) + "game.exe"));
  const ByteBuffer *queue = LaunchQueue();
  std::string queued(reinterpret_cast<const char *>(queue->data), queue->count);
  EXPECT_EQ(queued, install_ + "\\" + Dots(fits_ - 8) + "game.exe" + std::string(1, '\0'));
}

}  // namespace
