// The updater's settings in a registry of the test's own: the values written from the game's
// directories, where a failure stops and what it leaves written, the registry error lines in the
// log, and the list items the path table is read with.
#include "stager/UpdaterSettings.h"

#include <gtest/gtest.h>
#include <string.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kiln/err/KErr.h"
#include "kiln/util/KReg.h"
#include "kiln/util/KStr.h"
#include "platform/PlatError.h"
#include "platform/PlatRegistry.h"
#include "stager/ByteBuffer.h"
#include "stager/RunLog.h"
#include "tests/support/RawRegistryValue.h"
#include "tests/support/ScopedEnv.h"
#include "tests/stager/UpdaterSettingsFixture.h"

namespace {

namespace fs = std::filesystem;
using namespace updater_settings_test;

// The write that a test makes fail, by value name; every other call reaches the registry.
const char *g_failingValue = nullptr;
// Compares whole names without regard to case, the huge limit standing for no limit, and tests for
// null first so that with no name chosen every write passes. On a match it also sets the error
// code, as the callers return a bare 0 and the expected log line carries ERROR_ACCESS_DENIED.
bool Fails(const char *valueName) {
  if (!g_failingValue || KStrCompareNoCase(valueName, g_failingValue, 0x7FFFFFFF) != 0) {
    return false;
  }
  KErrSetCode(ERROR_ACCESS_DENIED);
  return true;
}
// The real setter runs only when Fails says no, so a refused write leaves the store as it was. All
// three setters ask Fails, so a case names a value without having to know which type it is written
// as.
int FailingSetBlob(const char *key, const char *value, uint32_t flags, const void *data,
                   uint32_t size) {
  return Fails(value) ? 0 : KRegSetBlob(key, value, flags, data, size);
}
int FailingSetText(const char *key, const char *value, uint32_t flags, const char *text) {
  return Fails(value) ? 0 : KRegSetText(key, value, flags, text);
}
int FailingSetNumber(const char *key, const char *value, uint32_t flags, uint32_t number) {
  return Fails(value) ? 0 : KRegSetNumber(key, value, flags, number);
}
// The entries are positional: two reads, then the blob, text and number writes. The reads stay
// real, so the directories still load and a failure can come only from the chosen write.
const UPDATERREGISTRY kFailingRegistry = {KRegGetText, KRegGetString, FailingSetBlob,
                                          FailingSetText, FailingSetNumber};

// Makes the updater's key and removes the values named from it, so that a case starts without
// them.
template <size_t N>
void ClearPatchValues(const char *(&names)[N]) {
  // Writing a value creates the key, without which the open below would fail. The call goes
  // straight to KRegSetText and not through the installed table, so a failing name left by the
  // previous case cannot disturb it.
  ASSERT_EQ(KRegSetText("Patch", "x", KREG_SERVICE_ROOT, ""), 1);
  for (const char *name : names) {
    PLATHKEY key;
    ASSERT_EQ(PlatRegOpenKey(HKEY_LOCAL_MACHINE, kPatchKey, KEY_WRITE, &key), 1);
    // The result is ignored on purpose: the value may be absent, as it is in the first case or
    // after a run that stopped early.
    PlatRegDeleteValue(key, name);
    PlatRegCloseKey(key);
  }
}

// Each row must give the same five values. In the third, the install directory ends in two
// backslashes, and joining it with Patch_rt.rxa still has to leave a single one between Vorgath
// and the file name.
TEST_F(UpdaterSettingsTest, TheFiveValuesJoinTheGamesDirectoriesWithOneBackslash) {
  // The directories as they may be stored: with or without a trailing backslash.
  struct Case {
    const char *install;
    const char *cd;
  } cases[] = {
      {GAME_DRIVE "\\Games\\Vorgath", GAME_DRIVE "\\Media\\CD\\"},
      {GAME_DRIVE "\\Games\\Vorgath\\", GAME_DRIVE "\\Media\\CD"},
      {GAME_DRIVE "\\Games\\Vorgath\\\\", GAME_DRIVE "\\Media\\CD\\\\"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.install);
    SetSource("VorgathInstall", c.install);
    SetSource("VorgathCD", c.cd);
    LogReset();
    EXPECT_EQ(WriteUpdaterSettings(kOwnPath), 1);
    EXPECT_EQ(ReadPatchValue("Patches"), Patches());
    EXPECT_EQ(ReadPatchValue("KeepFiles"), KeepFiles());
    EXPECT_EQ(ReadPatchValue("SrcData"), Text(GAME_DRIVE "\\Media\\CD\\vorgdat.rxa"));
    EXPECT_EQ(ReadPatchValue("DstData"), Text(GAME_DRIVE "\\Games\\Vorgath\\Patch_rt.rxa"));
    EXPECT_EQ(ReadPatchValue("Launcher"), Text(GAME_DRIVE "\\Games\\Vorgath\\Vorgath.exe"));
    EXPECT_EQ(LogText(), "");
    EXPECT_TRUE(LogIsClean());
  }
}

// VorgathCD is left unset, so the run fails when it comes to read it. Patches and KeepFiles are
// written before that read; SrcData, DstData and Launcher come after it.
TEST_F(UpdaterSettingsTest, AMissingCdDirectoryStopsAfterPatchesAndKeepFiles) {
  SetSource("VorgathInstall", GAME_DRIVE "\\Games\\Vorgath");
  // Old contents rather than missing values, so the checks below show that a stopped run neither
  // overwrites nor deletes what an earlier one wrote.
  SetPatch("SrcData", "old src");
  SetPatch("DstData", "old dst");
  SetPatch("Launcher", "old launcher");
  // Cleared so that the code checked after the run cannot be left over from the set-up calls.
  KErrSetCode(0);
  EXPECT_EQ(WriteUpdaterSettings(kOwnPath), 0);
  EXPECT_EQ(KErrGetCode(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(ReadPatchValue("Patches"), Patches());
  EXPECT_EQ(ReadPatchValue("KeepFiles"), KeepFiles());
  EXPECT_EQ(ReadPatchValue("SrcData"), Text("old src"));
  EXPECT_EQ(ReadPatchValue("DstData"), Text("old dst"));
  EXPECT_EQ(ReadPatchValue("Launcher"), Text("old launcher"));

  const std::string log = LogText();
  EXPECT_EQ(log, RegistryLine("loading", "Archives\\VorgathCD", ERROR_FILE_NOT_FOUND));
  // The system's text brings its own line break: the entry ends with two empty lines.
  ASSERT_GE(log.size(), 6u);
  // The size check above has to come first: on a shorter log, size() - 6 would wrap to a huge
  // start and substr would throw instead of reporting a failed expectation.
  EXPECT_EQ(log.substr(log.size() - 6), "\r\n\r\n\r\n");
}

// The rows show the order of the writes: a failure keeps what came before it and prevents what
// comes after. When DstData fails, Patches, KeepFiles and SrcData are there, and Launcher is not.
// KeepFiles is the exception: its failure is logged, yet the run goes on and returns 1.
TEST_F(UpdaterSettingsTest, AFailedWriteStopsTheRunExceptForKeepFiles) {
  SetSource("VorgathInstall", GAME_DRIVE "\\Games\\Vorgath");
  SetSource("VorgathCD", GAME_DRIVE "\\Media\\CD\\");
  SetUpdaterRegistry(&kFailingRegistry);
  const Raw src = Text(GAME_DRIVE "\\Media\\CD\\vorgdat.rxa");
  const Raw dst = Text(GAME_DRIVE "\\Games\\Vorgath\\Patch_rt.rxa");
  const Raw launcher = Text(GAME_DRIVE "\\Games\\Vorgath\\Vorgath.exe");
  struct Case {
    const char *failing;
    int result;
    std::vector<Raw> values;  // Patches, KeepFiles, SrcData, DstData, Launcher afterwards
  } cases[] = {
      {"Patches", 0, {kNone, kNone, kNone, kNone, kNone}},
      {"KeepFiles", 1, {Patches(), kNone, src, dst, launcher}},
      {"SrcData", 0, {Patches(), KeepFiles(), kNone, kNone, kNone}},
      {"DstData", 0, {Patches(), KeepFiles(), src, kNone, kNone}},
      {"Launcher", 0, {Patches(), KeepFiles(), src, dst, kNone}},
  };
  // The same order as the values column, since one index pairs the two; a reordering must be made
  // in both.
  const char *names[] = {"Patches", "KeepFiles", "SrcData", "DstData", "Launcher"};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.failing);
    // Without this, the Launcher written in the KeepFiles case would still be there when SrcData
    // fails, and the kNone expected for it would not hold.
    ClearPatchValues(names);
    LogReset();
    g_failingValue = c.failing;
    EXPECT_EQ(WriteUpdaterSettings(kOwnPath), c.result);
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(ReadPatchValue(names[i]), c.values[i]) << names[i];
    // The whole log is compared, so exactly one line is expected, even in the KeepFiles case where
    // the run succeeds.
    EXPECT_EQ(LogText(), RegistryLine("saving", (std::string("Patch\\") + c.failing).c_str(),
                                      ERROR_ACCESS_DENIED));
  }
}

TEST_F(UpdaterSettingsTest, TheOwnPathMustBeAListOfExactlyOnePath) {
  // Each path ends with a NUL and the list with one more, which the literal's own terminator
  // supplies. The \0 before C: is a complete escape, because C is not an octal digit.
  const char twoPaths[] = "C:\\a.exe\0C:\\b.exe\0";
  struct Case {
    const char *what;
    const char *list;
  } cases[] = {{"none", nullptr}, {"two paths", twoPaths}};
  for (const Case &c : cases) {
    KErrSetCode(0);
    EXPECT_EQ(WriteUpdaterSettings(c.list), 0) << c.what;
    EXPECT_EQ(KErrGetCode(), ERROR_INVALID_PARAMETER) << c.what;
  }
  // Refused before anything was written or logged.
  EXPECT_FALSE(registry_.Exists());
  EXPECT_TRUE(LogIsClean());
}

TEST_F(UpdaterSettingsTest, TheInstallDirectoryIsReadOrLogged) {
  char dir[260];
  // Filled without any NUL, so the empty string expected below proves that the failed read
  // terminated the buffer itself.
  memset(dir, 'x', sizeof dir);
  KErrSetCode(0);
  EXPECT_EQ(ReadInstallDir(dir, sizeof dir), 0);
  EXPECT_STREQ(dir, "");
  EXPECT_EQ(KErrGetCode(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(LogText(), RegistryLine("loading", "Archives\\VorgathInstall", ERROR_FILE_NOT_FOUND));

  LogReset();
  SetSource("VorgathInstall", GAME_DRIVE "\\Games\\Vorgath");
  EXPECT_EQ(ReadInstallDir(dir, sizeof dir), 1);
  EXPECT_STREQ(dir, GAME_DRIVE "\\Games\\Vorgath");
  EXPECT_TRUE(LogIsClean());

  // Missing room is the caller's mistake, not the registry's: nothing is logged.
  struct Case {
    char *buffer;
    uint32_t size;
  } cases[] = {{nullptr, 260}, {dir, 0}};
  for (const Case &c : cases) {
    KErrSetCode(0);
    EXPECT_EQ(ReadInstallDir(c.buffer, c.size), 0);
    EXPECT_EQ(KErrGetCode(), ERROR_INVALID_PARAMETER);
  }
  // The directory from the successful read is still there: a call refused for a size of 0 must not
  // write even a terminator.
  EXPECT_STREQ(dir, GAME_DRIVE "\\Games\\Vorgath");
  EXPECT_TRUE(LogIsClean());
}

// The path is judged by where it leads, not by its spelling: \Games\.. and a doubled backslash
// both count as the root. An accepted path comes back as it was stored, so forward slashes stay,
// while an expandable one comes back with its reference replaced.
TEST_F(UpdaterSettingsTest, TheInstallDirectoryIsAnAbsoluteTextAndNotTheRoot) {
  ScopedEnv games("KILN_US_GAMES", GAME_DRIVE "\\Games");
  ScopedEnv unset("KILN_US_UNSET", nullptr);
  // An absolute path that fills the 260 bytes of the buffer, with no room for its NUL.
  const std::string longest =
      std::string(GAME_DRIVE "\\") + std::string(259 - strlen(GAME_DRIVE), 'v');
  // The length of longest does not depend on the drive prefix: with n characters in it, n + 1 +
  // (259 - n) = 260. Stored bare it just fills the buffer and lacks room for a NUL; with its NUL
  // it is 261 bytes, more than the buffer takes, and gives a different error.
  struct Case {
    const char *what;
    uint32_t type;
    // A std::string because the bytes may hold NULs. Such rows pass their length, since a plain
    // literal would be cut at its first NUL: \Games and two NULs make 8.
    std::string bytes;
    uint32_t error;  // 0: taken
    const char *directory;
  } cases[] = {
      {"text", REG_SZ, Z(GAME_DRIVE "\\Games\\Vorgath"), 0, GAME_DRIVE "\\Games\\Vorgath"},
      {"slashes", REG_SZ, Z(GAME_DRIVE "/games/vorgath"), 0, GAME_DRIVE "/games/vorgath"},
      {"unterminated text", REG_SZ, GAME_DRIVE "\\Games\\Vorgath", 0,
       GAME_DRIVE "\\Games\\Vorgath"},
      {"expandable", REG_EXPAND_SZ, Z("%KILN_US_GAMES%\\Vorgath"), 0,
       GAME_DRIVE "\\Games\\Vorgath"},
      {"empty", REG_SZ, Z(""), ERROR_BAD_PATHNAME, ""},
      {"no bytes", REG_SZ, "", ERROR_BAD_PATHNAME, ""},
      {"root", REG_SZ, Z(GAME_DRIVE "\\"), ERROR_BAD_PATHNAME, ""},
      {"slash root", REG_SZ, Z(GAME_DRIVE "/"), ERROR_BAD_PATHNAME, ""},
      {"doubled root", REG_SZ, Z(GAME_DRIVE "\\\\"), ERROR_BAD_PATHNAME, ""},
      {"root by ..", REG_SZ, Z(GAME_DRIVE "\\Games\\.."), ERROR_BAD_PATHNAME, ""},
      {"relative", REG_SZ, Z("games\\vorgath"), ERROR_BAD_PATHNAME, ""},
      {"the other system's form", REG_SZ, Z(OTHER_SYSTEMS_PATH), ERROR_BAD_PATHNAME, ""},
      {"unknown reference", REG_EXPAND_SZ, Z("%KILN_US_UNSET%\\Vorgath"), ERROR_BAD_PATHNAME, ""},
      {"binary", REG_BINARY, GAME_DRIVE "\\Games\\Vorgath", ERROR_INVALID_DATA, ""},
      {"dword", REG_DWORD, std::string("\x01\0\0\0", 4), ERROR_INVALID_DATA, ""},
      {"multi", REG_MULTI_SZ, std::string("\\Games\0\0", 8), ERROR_INVALID_DATA, ""},
      {"fills the buffer", REG_SZ, longest, kFullTextCode, ""},
      {"larger than the buffer", REG_SZ, Z(longest), ERROR_MORE_DATA, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SetRawSource("VorgathInstall", c.type, c.bytes);
    LogReset();
    char dir[260];
    memset(dir, 'x', sizeof dir);
    KErrSetCode(0);
    EXPECT_EQ(ReadInstallDir(dir, sizeof dir), c.error ? 0 : 1);
    // The code is compared only where an error is expected, so the test leaves open what a
    // successful read does to it.
    if (c.error) {
      EXPECT_EQ(KErrGetCode(), c.error);
    }
    // For a refused value the directory is empty, so a caller that misses the result finds no
    // rejected path in the buffer.
    EXPECT_STREQ(dir, c.directory);
    EXPECT_EQ(LogText(), c.error ? RegistryLine("loading", "Archives\\VorgathInstall", c.error)
                                 : std::string());
  }
}

// The two directories follow different rules: the CD may be the root of a drive, the installation
// may not. The CD is read first, so a bad one leaves all three values unwritten, while a bad
// installation is met only after SrcData has been written.
TEST_F(UpdaterSettingsTest, EveryReadOfTheDirectoriesIsChecked) {
  ScopedEnv cd("KILN_US_CD", GAME_DRIVE "\\Media\\CD");
  const Raw install = {REG_SZ, Z(GAME_DRIVE "\\Games\\Vorgath")};
  const Raw cdText = {REG_SZ, Z(GAME_DRIVE "\\Media\\CD")};
  const Raw cdRoot = {REG_SZ, Z(GAME_DRIVE "\\")};
  // Ends in a backslash outside the reference, so it covers expansion and joining together: the
  // result must be the same SrcData as for the plain text.
  const Raw cdExpandable = {REG_EXPAND_SZ, Z("%KILN_US_CD%\\")};
  const Raw cdRelative = {REG_SZ, Z("cdrom")};
  const Raw cdBinary = {REG_BINARY, GAME_DRIVE "\\Media\\CD"};
  const Raw installRoot = {REG_SZ, Z(GAME_DRIVE "/")};
  const Raw installNumber = {REG_DWORD, std::string(4, '\0')};
  const Raw src = Text(GAME_DRIVE "\\Media\\CD\\vorgdat.rxa");
  const Raw dst = Text(GAME_DRIVE "\\Games\\Vorgath\\Patch_rt.rxa");
  const Raw launcher = Text(GAME_DRIVE "\\Games\\Vorgath\\Vorgath.exe");
  struct Case {
    const char *what;
    Raw install, cd;
    const char *failing;  // the value whose line is logged, or null
    uint32_t error;
    std::vector<Raw> values;  // SrcData, DstData, Launcher afterwards
  } cases[] = {
      {"both good", install, cdText, nullptr, 0, {src, dst, launcher}},
      {"the CD at the root of its medium", install, cdRoot, nullptr, 0,
       {Text(GAME_DRIVE "\\vorgdat.rxa"), dst, launcher}},
      {"an expandable CD", install, cdExpandable, nullptr, 0, {src, dst, launcher}},
      {"a relative CD", install, cdRelative, "VorgathCD", ERROR_BAD_PATHNAME,
       {kNone, kNone, kNone}},
      {"a binary CD", install, cdBinary, "VorgathCD", ERROR_INVALID_DATA, {kNone, kNone, kNone}},
      // The installation is read again for the path table, and checked again.
      {"the installation at the root", installRoot, cdText, "VorgathInstall",
       ERROR_BAD_PATHNAME, {src, kNone, kNone}},
      {"a number as the installation", installNumber, cdText, "VorgathInstall",
       ERROR_INVALID_DATA, {src, kNone, kNone}},
  };
  // Patches is not cleared because every run here writes it again before it reads either
  // directory.
  const char *names[] = {"SrcData", "DstData", "Launcher"};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SetRawSource("VorgathInstall", c.install.type, c.install.bytes);
    SetRawSource("VorgathCD", c.cd.type, c.cd.bytes);
    ClearPatchValues(names);
    LogReset();
    KErrSetCode(0);
    EXPECT_EQ(WriteUpdaterSettings(kOwnPath), c.failing ? 0 : 1);
    if (c.error) {
      EXPECT_EQ(KErrGetCode(), c.error);
    }
    EXPECT_EQ(ReadPatchValue("Patches"), Patches());
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(ReadPatchValue(names[i]), c.values[i]) << names[i];
    EXPECT_EQ(LogText(),
              c.failing ? RegistryLine("loading", (std::string("Archives\\") + c.failing).c_str(),
                                       c.error)
                        : std::string());
  }
}

// The reads go through the seam: a failure made there is logged like the registry's own.
int FailingGetString(const char *, const char *, uint32_t, char *buffer, uint32_t size) {
  // No NUL is written, so the caller gets an empty string only if it clears the buffer itself
  // after a failed read.
  if (buffer && size) memset(buffer, 'z', size);
  // Both directories are stored and valid in the test below, so this code can only have come from
  // here.
  KErrSetCode(ERROR_BADDB);
  return 0;
}
// Only the second entry differs from the real registry. That both directory reads fail with this
// table shows that they go through that entry and not through KRegGetText.
const UPDATERREGISTRY kFailingReads = {KRegGetText, FailingGetString, KRegSetBlob, KRegSetText,
                                       KRegSetNumber};

TEST_F(UpdaterSettingsTest, AFailedDirectoryReadLeavesAnEmptyBufferAndItsLine) {
  SetSource("VorgathInstall", GAME_DRIVE "\\Games\\Vorgath");
  SetSource("VorgathCD", GAME_DRIVE "\\Media\\CD");
  SetUpdaterRegistry(&kFailingReads);
  char dir[16];
  EXPECT_EQ(ReadInstallDir(dir, sizeof dir), 0);
  EXPECT_STREQ(dir, "");
  EXPECT_EQ(KErrGetCode(), ERROR_BADDB);
  EXPECT_EQ(LogText(), RegistryLine("loading", "Archives\\VorgathInstall", ERROR_BADDB));
  LogReset();
  EXPECT_EQ(WriteUpdaterSettings(kOwnPath), 0);
  // The CD's line stands alone: it is the first directory the run reads, and the failure ends the
  // run before the installation is looked at.
  EXPECT_EQ(LogText(), RegistryLine("loading", "Archives\\VorgathCD", ERROR_BADDB));
  EXPECT_EQ(ReadPatchValue("SrcData"), kNone);
}

// LogRegistryError takes the code from the current error state, not from an argument. A code of 0
// leaves the text line empty, and one without a system text is written as eight hexadecimal
// digits.
TEST_F(UpdaterSettingsTest, TheRegistryLineNamesTheKeyWithoutItsRoot) {
  struct Case {
    uint32_t code;
    int saving;
    std::string line;
  } cases[] = {
      {ERROR_MORE_DATA, 0, RegistryLine("loading", "Archives\\VorgathInstall", ERROR_MORE_DATA)},
      {ERROR_BADDB, 1, RegistryLine("saving", "Archives\\VorgathInstall", ERROR_BADDB)},
      {0, 1, "Registry error saving key 'Archives\\VorgathInstall'\r\n\r\n\r\n"},
      {0x8510FFFF, 0,
       "Registry error loading key 'Archives\\VorgathInstall'\r\nerror 0x8510ffff\r\n\r\n"},
  };
  for (const Case &c : cases) {
    LogReset();
    // Set last before the call, so that nothing in between, such as the log reset, can replace the
    // code that is to be logged.
    KErrSetCode(c.code);
    LogRegistryError("Archives", "VorgathInstall", c.saving);
    EXPECT_EQ(LogText(), c.line) << c.code;
    // The caller still sees the registry's code.
    EXPECT_EQ(KErrGetCode(), c.code);
  }
  LogReset();
  KErrSetCode(ERROR_FILE_NOT_FOUND);
  // Here the caller's mistake replaces the registry's code, unlike in the calls above, which
  // preserve it. Neither a null key nor a null value name logs a line.
  LogRegistryError(nullptr, "v", 0);
  EXPECT_EQ(KErrGetCode(), ERROR_INVALID_PARAMETER);
  LogRegistryError("k", nullptr, 0);
  EXPECT_TRUE(LogIsClean());
}

// The size counts the terminator. With 4 bytes, abcdef;gh gives abc, then def is skipped up to the
// separator and gh follows; abc;de fits exactly and loses nothing.
TEST_F(UpdaterSettingsTest, ListItemsComeOutWithoutEmptyOnes) {
  struct Case {
    const char *list;
    uint32_t size;
    std::vector<std::string> items;
  } cases[] = {
      {"a;;b", 260, {"a", "b"}},
      {";a;b;", 260, {"a", "b"}},
      {"vorgdat.rxa", 260, {"vorgdat.rxa"}},
      {"Patch_rt.rxa;Vorgath.exe", 260, {"Patch_rt.rxa", "Vorgath.exe"}},
      {"", 260, {}},
      {";;;", 260, {}},
      // Too long for the buffer: cut, and the rest of that item skipped.
      {"abcdef;gh", 4, {"abc", "gh"}},
      {"gh;abcdef", 4, {"gh", "abc"}},
      {"abc;de", 4, {"abc", "de"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "[" << c.list << "] in " << c.size);
    const char *cursor = c.list;
    std::vector<std::string> items;
    char item[260];
    // The buffer is larger than the size passed in the short cases, so the cut has to come from
    // c.size and not from the array.
    while (NextListItem(&cursor, item, c.size)) {
      items.push_back(item);
      // No row has more than two items, so this ends the test if the cursor stops advancing, where
      // the loop would otherwise run for ever.
      ASSERT_LE(items.size(), 8u) << "no end";
    }
    EXPECT_EQ(items, c.items);
    // The call that finds no more items empties the buffer too. For an empty list it is the only
    // call, and the buffer was uninitialised before it.
    EXPECT_STREQ(item, "");
    EXPECT_EQ(*cursor, '\0');
  }
}

TEST_F(UpdaterSettingsTest, ListItemsNeedACursorAndRoom) {
  const char *const original = "a;b";
  const char *list = original;
  const char *none = nullptr;
  char item[8];
  struct Case {
    const char **cursor;
    char *item;
    uint32_t size;
  } cases[] = {{nullptr, item, 8}, {&none, item, 8}, {&list, nullptr, 8}, {&list, item, 0}};
  for (const Case &c : cases) {
    KErrSetCode(0);
    // A return of 0 also marks the end of a list, so the error code is what identifies a refused
    // call here.
    EXPECT_EQ(NextListItem(c.cursor, c.item, c.size), 0);
    EXPECT_EQ(KErrGetCode(), ERROR_INVALID_PARAMETER);
  }
  // Compares the pointers, not the text: a call refused for its buffer or size must not have moved
  // the caller's cursor.
  EXPECT_EQ(list, original);
}

}  // namespace
