// The check pass over a table of scripts against one installation directory: what it lets
// through without a word, and for what it foresees the lines the run would have logged, the
// warnings of the earlier lines first. Each case also checks that nothing on disk changed and
// that the script's text is as it was. The lines' reasons read "[code N]" here, so that the
// cases say which code each line carries; the stager gives the system's texts
// (tests/stager/ScriptCheckRunTest.cpp runs the pass through a real run).
#include <gtest/gtest.h>
#include <stdarg.h>
#include <stdio.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "TempDir.h"
#include "TestFiles.h"
#include "kiln/archive/KArchive.h"
#include "kiln/err/KErr.h"
#include "platform/PlatError.h"
#include "platform/PlatFile.h"
#include "platform/PlatFileProbe.h"
#include "script/ScriptCheck.h"
#include "tests/script/ScriptCheckLog.h"
#include "script/ScriptLines.h"
#include "tools/rxa/RxaWriter.h"

namespace fs = std::filesystem;

namespace {

uint64_t g_freeBytes = 0;

int FreeBytes(const char *, uint64_t *bytes) {
  *bytes = g_freeBytes;
  return 1;
}

std::string Line(const char *format, const std::string &subject, uint32_t code) {
  char text[1024];
  snprintf(text, sizeof text, format, subject.c_str(), CheckLogCodeText(code));
  return text;
}

std::string Line(const char *format, const std::string &subject) {
  char text[1024];
  snprintf(text, sizeof text, format, subject.c_str());
  return text;
}

// Every entry below root with its contents, directories with a trailing slash.
std::set<std::string> Snapshot(const std::string &root) {
  std::set<std::string> entries;
  for (const fs::directory_entry &entry : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(entry.path(), root).generic_string();
    entries.insert(entry.is_directory() ? name + "/" : name + "=" + ReadAll(entry.path().string()));
  }
  return entries;
}

// The installation directory:
//   old.txt  held.txt (held open)  readonly.txt  Data/Maps/one.map  Empty/  Full/f.txt
// and an archive of every name the cases extract (big.bin of 40 bytes, the others of 3).
class ScriptCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(Native("Data/Maps"));
    fs::create_directories(Native("Empty"));
    fs::create_directories(Native("Full"));
    for (const char *name : {"old.txt", "held.txt", "readonly.txt", "Data/Maps/one.map",
                             "Full/f.txt"}) {
      WriteAll(Native(name), "old");
    }
    fs::permissions(Native("readonly.txt"), fs::perms::owner_read, fs::perm_options::replace);
    held_ = PlatFileOpenRead(SystemForm(Native("held.txt")).c_str(), 0);
    ASSERT_NE(held_, PLAT_INVALID_FILE);

    std::vector<RXAINPUT> inputs;
    for (const char *name : {"new.txt", "old.txt", "held.txt", "readonly.txt", "Empty",
                             "Data\\Maps\\one.map", "nodir\\new.txt", "New\\Sub\\f.txt",
                             "New\\Other\\g.txt", "Empty\\x.txt", "old.txt\\x.txt"}) {
      inputs.push_back({name, {'n', 'e', 'w'}});
    }
    inputs.push_back({"big.bin", std::vector<uint8_t>(40, 'b')});
    RXABYTES bytes;
    RXAERROR error;
    ASSERT_TRUE(RxaBuild(inputs, RXAOPTIONS(), &bytes, &error)) << error.text;
    WriteAll(dir_.Native("patch.rxa"), std::string(bytes.begin(), bytes.end()));
    ASSERT_TRUE(KArchiveOpen(dir_.System("patch.rxa").c_str(), 0, 0, &archive_));
    g_freeBytes = (uint64_t)1 << 40;
    ScriptCheckSetFreeSpaceQuery(FreeBytes);
  }
  void TearDown() override {
    ScriptCheckSetFreeSpaceQuery(nullptr);
    if (archive_) KArchiveClose(archive_);
    if (held_ != PLAT_INVALID_FILE) PlatFileClose(held_);
    fs::permissions(Native("readonly.txt"), fs::perms::owner_all, fs::perm_options::add);
  }

  std::string Native(const std::string &name) const { return dir_.Native("inst/" + name); }
  std::string Install() const { return dir_.System("inst"); }
  std::string Path(const std::string &name) const { return Install() + "\\" + name; }

  // Runs the pass over script and checks what it must never do: change a file or the text.
  int Check(const std::string &script) {
    CheckLog().clear();
    const std::set<std::string> before = Snapshot(dir_.Native("inst"));
    std::string text = script;
    const int result = ScriptCheckRun(text.c_str(), Install().c_str(), archive_, &kCheckLog);
    EXPECT_EQ(text, script) << "the script's text is the run's, untouched";
    EXPECT_EQ(Snapshot(dir_.Native("inst")), before) << "the pass changes nothing";
    return result;
  }

  TempDir dir_;
  ARCHIVEREC *archive_ = nullptr;
  PLATFILE held_ = PLAT_INVALID_FILE;
};

TEST_F(ScriptCheck, FindsWhatWouldFailTheRunAfterTheWarningsBeforeIt) {
  const std::string missingWarning =
      Line(SCRIPT_LINE_DELETE_FAILED, Path("missing.txt"), ERROR_FILE_NOT_FOUND);
  const std::string absentLoad = Line(SCRIPT_LINE_LOAD_FAILED, "absent.txt", ERROR_FILE_NOT_FOUND);
  const std::string longName(300, 'n');
  struct CASE {
    const char *what;
    std::string script;
    int result;
    std::string log;
  } const cases[] = {
      // Nothing foreseen: nothing written, warnings included (the commands log their own).
      {"a clean script",
       "Delete old.txt\r\nExtract new.txt\r\nextract data\\maps\\ONE.MAP\r\nExecute tool.exe\r\n",
       1, ""},
      {"warnings only",
       "Delete missing.txt\r\nExtract nodir\\new.txt\r\nRemoveDir Full\r\nRemoveDir gone\r\n", 1,
       ""},
      {"blank lines and extra words", "\r\n  \t\r\nDelete old.txt now please\r\n\x1a", 1, ""},

      // The lines that do not parse.
      {"an unknown command", "Delete missing.txt\r\nDel old.txt\r\nExtract new.txt\r\n", 0,
       missingWarning + Line(SCRIPT_LINE_UNKNOWN_COMMAND, "Del")},
      {"Extract without an argument", "Extract\r\n", 0, SCRIPT_LINE_EXTRACT_INVALID},
      {"Delete out of the directory", "Delete ..\\old.txt\r\n", 0, SCRIPT_LINE_DELETE_INVALID},
      {"Execute without an argument", "Execute \t\r\n", 0, SCRIPT_LINE_EXECUTE_INVALID},
      {"MakeDir with a colon", "MakeDir C:new\r\n", 0, SCRIPT_LINE_MAKEDIR_INVALID},
      {"RemoveDir without an argument", "RemoveDir\r\n", 0, SCRIPT_LINE_REMOVEDIR_INVALID},
      {"a Delete whose join does not fit", "Delete " + longName + "\r\n", 0,
       SCRIPT_LINE_DELETE_INVALID},
      {"an Execute whose join does not fit", "Execute " + longName + "\r\n", 0,
       Line(SCRIPT_LINE_EXECUTE_FAILED, Path(longName).substr(0, PLAT_MAX_PATH - 1),
            ERROR_FILENAME_EXCED_RANGE)},

      // Extract: the archive, then the target.
      {"a name the archive lacks", "Delete missing.txt\r\nExtract absent.txt\r\n", 0,
       missingWarning + absentLoad},
      {"a target held open", "Extract new.txt\r\nExtract held.txt\r\n", 0,
       Line(SCRIPT_LINE_CREATE_FAILED, Path("held.txt"), ERROR_SHARING_VIOLATION)},
      {"a read-only target", "Extract readonly.txt\r\n", 0,
       Line(SCRIPT_LINE_CREATE_FAILED, Path("readonly.txt"), ERROR_ACCESS_DENIED)},
      {"a directory in the target's place", "Extract Empty\r\n", 0,
       Line(SCRIPT_LINE_CREATE_FAILED, Path("Empty"), ERROR_ACCESS_DENIED)},
      {"a file on the way is a missing directory",
       "Extract old.txt\\x.txt\r\nExtract absent.txt\r\n", 0,
       Line(SCRIPT_LINE_CREATE_FAILED, Path("old.txt\\x.txt"), ERROR_PATH_NOT_FOUND) +
           absentLoad},

      // What earlier lines leave, as the model follows it.
      {"a file extracted, deleted, deleted again",
       "Extract new.txt\r\nDelete NEW.TXT\r\nDelete new.txt\r\nExtract absent.txt\r\n", 0,
       Line(SCRIPT_LINE_DELETE_FAILED, Path("new.txt"), ERROR_FILE_NOT_FOUND) + absentLoad},
      {"names without regard to case",
       "Delete OLD.TXT\r\nDelete old.txt\r\nExtract absent.txt\r\n", 0,
       Line(SCRIPT_LINE_DELETE_FAILED, Path("old.txt"), ERROR_FILE_NOT_FOUND) + absentLoad},
      {"a read-only file deleted first still fails",
       "Delete readonly.txt\r\nExtract readonly.txt\r\n", 0,
       Line(SCRIPT_LINE_DELETE_FAILED, Path("readonly.txt"), ERROR_ACCESS_DENIED) +
           Line(SCRIPT_LINE_CREATE_FAILED, Path("readonly.txt"), ERROR_ACCESS_DENIED)},
      {"a directory deleted is refused", "Delete Full\r\nExtract absent.txt\r\n", 0,
       Line(SCRIPT_LINE_DELETE_FAILED, Path("Full"), ERROR_ACCESS_DENIED) + absentLoad},
      {"directories made, then files extracted into them",
       "MakeDir New\\Sub\r\nExtract New\\Sub\\f.txt\r\nExtract New\\Other\\g.txt\r\n"
       "Extract absent.txt\r\n",
       0, Line(SCRIPT_LINE_CREATE_FAILED, Path("New\\Other\\g.txt"), ERROR_PATH_NOT_FOUND) +
              absentLoad},
      {"a directory made over a file", "MakeDir Data\r\nMakeDir old.txt\r\n", 0,
       Line(SCRIPT_LINE_MAKEDIR_FAILED, Path("old.txt"), ERROR_ALREADY_EXISTS)},
      {"a directory made over a file an earlier line wrote",
       "Extract new.txt\r\nMakeDir new.txt\\sub\r\n", 0,
       Line(SCRIPT_LINE_MAKEDIR_FAILED, Path("new.txt\\sub"), ERROR_ALREADY_EXISTS)},
      {"a name ending in a dot beneath directories the script makes",
       "MakeDir t\\g.\r\n", 0, Line(SCRIPT_LINE_MAKEDIR_FAILED, Path("t\\g."), ERROR_INVALID_NAME)},
      {"the same name below a directory made before", "MakeDir a\r\nMakeDir a\\n.\r\nr\r\n", 0,
       Line(SCRIPT_LINE_MAKEDIR_FAILED, Path("a\\n."), ERROR_INVALID_NAME)},
      {"a directory made where a file was deleted",
       "Delete old.txt\r\nMakeDir old.txt\\sub\r\nExtract absent.txt\r\n", 0, absentLoad},
      {"directories removed when empty",
       "RemoveDir Full\r\nRemoveDir Empty\r\nRemoveDir empty\r\nRemoveDir missing\r\n"
       "RemoveDir old.txt\r\nDelete Full\\f.txt\r\nRemoveDir Full\r\nExtract absent.txt\r\n",
       0,
       Line(SCRIPT_LINE_REMOVEDIR_FAILED, Path("Full"), ERROR_DIR_NOT_EMPTY) +
           Line(SCRIPT_LINE_REMOVEDIR_FAILED, Path("empty"), ERROR_FILE_NOT_FOUND) +
           Line(SCRIPT_LINE_REMOVEDIR_FAILED, Path("missing"), ERROR_FILE_NOT_FOUND) +
           Line(SCRIPT_LINE_REMOVEDIR_FAILED, Path("old.txt"), ERROR_DIRECTORY) + absentLoad},
      {"a directory named by its own \".\"", "RemoveDir Empty\\.\r\nMakeDir New\\.\\\r\n", 0,
       Line(SCRIPT_LINE_REMOVEDIR_FAILED, Path("Empty\\."), ERROR_ACCESS_DENIED) +
           Line(SCRIPT_LINE_MAKEDIR_FAILED, Path("New\\.\\"), ERROR_ACCESS_DENIED)},
      {"separators and \".\" around a directory's name",
       "RemoveDir .\\Empty\\\r\nRemoveDir empty\r\nMakeDir New//Sub\\\r\n"
       "Extract NEW\\SUB\\F.TXT\r\nExtract absent.txt\r\n",
       0, Line(SCRIPT_LINE_REMOVEDIR_FAILED, Path("empty"), ERROR_FILE_NOT_FOUND) + absentLoad},
      {"a directory that an earlier line filled",
       "Extract Empty\\x.txt\r\nRemoveDir Empty\r\nExtract absent.txt\r\n", 0,
       Line(SCRIPT_LINE_REMOVEDIR_FAILED, Path("Empty"), ERROR_DIR_NOT_EMPTY) + absentLoad},
      {"a directory made, then removed",
       "MakeDir New\\Sub\r\nRemoveDir New\r\nRemoveDir New\\Sub\r\nRemoveDir New\r\n"
       "Extract New\\Sub\\f.txt\r\nExtract absent.txt\r\n",
       0,
       Line(SCRIPT_LINE_REMOVEDIR_FAILED, Path("New"), ERROR_DIR_NOT_EMPTY) +
           Line(SCRIPT_LINE_CREATE_FAILED, Path("New\\Sub\\f.txt"), ERROR_PATH_NOT_FOUND) +
           absentLoad},
      {"an Extract into a removed directory",
       "RemoveDir Empty\r\nExtract Empty\\x.txt\r\nExtract absent.txt\r\n", 0,
       Line(SCRIPT_LINE_CREATE_FAILED, Path("Empty\\x.txt"), ERROR_PATH_NOT_FOUND) + absentLoad},
#ifdef _WIN32
      // The holder shares no deletion: the Delete warns, and the file stays held.
      {"a held file deleted first", "Delete held.txt\r\nExtract held.txt\r\n", 0,
       Line(SCRIPT_LINE_DELETE_FAILED, Path("held.txt"), ERROR_SHARING_VIOLATION) +
           Line(SCRIPT_LINE_CREATE_FAILED, Path("held.txt"), ERROR_SHARING_VIOLATION)},
#else
      // A lock does not keep a file from being deleted; the new file is then a new one.
      {"a held file deleted first", "Delete held.txt\r\nExtract held.txt\r\n", 1, ""},
#endif
  };
  for (const CASE &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Check(c.script), c.result);
    EXPECT_EQ(CheckLog(), c.log);
  }
}

TEST_F(ScriptCheck, TheLargestFileMustFitWithItsMargin) {
  struct CASE {
    const char *what;
    uint64_t free;
    std::string script;
    int result;
    std::string log;
  } const cases[] = {
      {"room for the largest file and the margin", SCRIPT_CHECK_SPARE_BYTES + 40,
       "Extract new.txt\r\nExtract big.bin\r\n", 1, ""},
      {"one byte short", SCRIPT_CHECK_SPARE_BYTES + 39,
       "Delete missing.txt\r\nExtract new.txt\r\nExtract big.bin\r\nExtract absent.txt\r\n", 0,
       Line(SCRIPT_LINE_DELETE_FAILED, Path("missing.txt"), ERROR_FILE_NOT_FOUND) +
           Line(SCRIPT_LINE_CREATE_FAILED, Path("big.bin"), ERROR_DISK_FULL)},
      // A file into a directory that is not there is never written.
      {"a file that will not be written", 0, "Extract nodir\\new.txt\r\n", 1, ""},
      // Before the room, the target: a refused one is refused for its own reason.
      {"a read-only target on a full disk", 0, "Extract readonly.txt\r\n", 0,
       Line(SCRIPT_LINE_CREATE_FAILED, Path("readonly.txt"), ERROR_ACCESS_DENIED)},
  };
  for (const CASE &c : cases) {
    SCOPED_TRACE(c.what);
    g_freeBytes = c.free;
    EXPECT_EQ(Check(c.script), c.result);
    EXPECT_EQ(CheckLog(), c.log);
  }
}

// The holders that the seam names.
uint32_t OneHolder(const char *, PLATFILEHOLDER *holders, uint32_t capacity) {
  if (capacity == 0) return 0;
  snprintf(holders[0].program, sizeof holders[0].program, "Vorgath.exe");
  holders[0].processId = 4242;
  return 1;
}

TEST_F(ScriptCheck, AHeldTargetNamesItsHolderAfterTheSystemsText) {
  PlatFileSetHolderQuery(OneHolder);
  EXPECT_EQ(Check("Extract held.txt\r\n"), 0);
  PlatFileSetHolderQuery(nullptr);
  EXPECT_EQ(CheckLog(), "ERROR: unable to create file '" + Path("held.txt") + "'\n" +
                       CheckLogCodeText(ERROR_SHARING_VIOLATION) +
                       "\nVorgath.exe (process 4242) has this file open\n\n");
  // A Delete's warning is the command's own, whoever holds the file.
  PlatFileSetHolderQuery(OneHolder);
  Check("Delete held.txt\r\nExtract absent.txt\r\n");
  PlatFileSetHolderQuery(nullptr);
  EXPECT_EQ(CheckLog().find("Vorgath.exe"), std::string::npos) << CheckLog();
}

TEST_F(ScriptCheck, ANullArgumentWritesNothing) {
  CheckLog().clear();
  KErrSetCode(0);
  EXPECT_EQ(ScriptCheckRun(nullptr, Install().c_str(), archive_, &kCheckLog), 0);
  EXPECT_EQ(KErrGetCode(), (uint32_t)ERROR_INVALID_PARAMETER);
  EXPECT_EQ(ScriptCheckRun("Extract new.txt\r\n", nullptr, archive_, &kCheckLog), 0);
  EXPECT_EQ(ScriptCheckRun("Extract new.txt\r\n", Install().c_str(), nullptr, &kCheckLog), 0);
  EXPECT_EQ(ScriptCheckRun("Extract new.txt\r\n", Install().c_str(), archive_, nullptr), 0);
  EXPECT_EQ(CheckLog(), "");
}

}  // namespace
