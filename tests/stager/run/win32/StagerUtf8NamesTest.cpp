// The stager under Wine with names outside the system's code page: a patch in a Cyrillic folder,
// made by the build machine's rxa from game trees whose names are UTF-8, runs into a game
// directory with a Cyrillic name. Its files get their names, its log is saved beside it in
// UTF-8, and the updater's Patches value holds the patch's path, as the wide registry call reads
// it back. The names are checked on the build machine's file system too, where Wine keeps them
// in UTF-8.
#include <fstream>
#include <sstream>

#include "tests/support/StagerRunFixture.h"
#include "tests/support/win32/WideRegistryValue.h"

namespace {

using namespace stager_run;

// Files and directories by UTF-8 paths: the library's narrow paths are the ANSI code page's.
void SpillUtf8(const std::string &path, const std::string &contents) {
  std::ofstream(fs::u8path(path), std::ios::binary) << contents;
}

std::string SlurpUtf8(const std::string &path) {
  std::ifstream in(fs::u8path(path), std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST_F(StagerRun, NamesOutsideTheCodePageWorkThroughout) {
  // тест, игра, Карты, карта.map, заметки.txt, старый.txt
  const std::string patchDir = At(u8"\u0442\u0435\u0441\u0442");
  const std::string game = At(u8"\u0438\u0433\u0440\u0430");
  const std::string maps = u8"\u041a\u0430\u0440\u0442\u044b";
  const std::string map = u8"\u043a\u0430\u0440\u0442\u0430.map";
  const std::string notes = u8"\u0437\u0430\u043c\u0435\u0442\u043a\u0438.txt";
  const std::string gone = u8"\u0441\u0442\u0430\u0440\u044b\u0439.txt";
  const std::string oldTree = At("old"), newTree = At("new");
  for (const std::string &dir : {patchDir, game + "\\" + maps, oldTree + "\\" + maps,
                                 newTree + "\\" + maps}) {
    fs::create_directories(fs::u8path(dir));
  }
  fs::copy_file(MARK_PROGRAM, fs::u8path(game + "\\QXUPDATE.EXE"));
  SpillUtf8(oldTree + "\\" + gone, "old");
  SpillUtf8(newTree + "\\" + notes, "notes\n");
  SpillUtf8(newTree + "\\" + maps + "\\" + map, Pattern(300, 7));
  game_ = game;
  SetInstall();

  patch_ = patchDir + "\\patch.exe";
  Result built = RunLinux({KILN_HOST_RXA, "make-patch", "--old", UnixPath(oldTree), "--new",
                           UnixPath(newTree), "--stub", STAGER_PATH, "--sign", KILN_BUILD_KEY_PEM,
                           "-o", UnixPath(patch_)});
  ASSERT_EQ(built.exit, 0) << built.err;

  Result run = Run();
  EXPECT_EQ(run.exit, 0) << run.err;
  EXPECT_EQ(SlurpUtf8(game + "\\" + notes), "notes\n");
  EXPECT_EQ(SlurpUtf8(game + "\\" + maps + "\\" + map), Pattern(300, 7));
  // The file that is gone was never in the game: its warning names it in UTF-8.
  const std::string log = SlurpUtf8(patchDir + "\\stager.log");
  EXPECT_EQ(TextAfterHeader(log, {TimeLine(before_), TimeLine(after_)}),
            Logged("WARNING: unable to delete file '" + game + "\\" + gone + "'\n" +
                   CodeText(ERROR_FILE_NOT_FOUND) + "\n\n") +
                kWarningsResult);

  uint32_t type = 0;
  EXPECT_EQ(Value("Patches", &type), patch_ + std::string("\0\0", 2));
  EXPECT_EQ(type, REG_MULTI_SZ);
  // The sandbox's own path is ASCII: each byte is its unit.
  const std::wstring widePatch = std::wstring(sandbox_.begin(), sandbox_.end()) +
                                 L"\\\u0442\u0435\u0441\u0442\\patch.exe" + std::wstring(2, L'\0');
  EXPECT_TRUE(WideRegistryValue(true, L"Software\\Orrenet\\Patch", L"Patches", &type) ==
              widePatch);
  EXPECT_EQ(type, REG_MULTI_SZ);

  // On the build machine's file system, the names are the UTF-8 bytes themselves.
  for (const std::string &name : {notes, maps + "/" + map}) {
    Result seen = RunLinux({"/usr/bin/test", "-f", UnixPath(game) + "/" + name});
    EXPECT_EQ(seen.exit, 0) << name;
  }
  Result listed = RunLinux({"/bin/ls", UnixPath(patchDir)});
  EXPECT_EQ(listed.out, "patch.exe\nstager.log\n");
}

}  // namespace
