// Tests of the Linux registry store's own choices: hive files made only by writes, either
// separator in key paths, ASCII-only case folding, values in the order of their names, rights
// that the store itself checks, hive paths from the environment, read-only and damaged hives.
#include "platform/PlatRegistry.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/PlatError.h"
#include "tests/platform/PlatRegistryTestSupport.h"
#include "tests/support/TempRegistry.h"
#include "tests/support/TestFiles.h"

namespace {

namespace fs = std::filesystem;

// Drives the registry calls against hives in a temporary registry and checks results and error
// codes alongside what became of the hive files on disk. googletest builds a new fixture, and so a
// new registry_, for each test; a test starts without hives and makes the ones it needs through
// Create, or through WriteFile for contents the store would not produce. A failing call returns 0
// or false and leaves its reason in PlatGetLastError, which is read before the next registry call
// can replace it. The tests of environment variables and file permissions also change state
// outside the store, so the order of their steps matters.
class PlatRegistryPosixTest : public ::testing::Test {
 protected:
  TempRegistry registry_;
};

TEST_F(PlatRegistryPosixTest, ReadingAMissingHiveFailsAndMakesNothing) {
  Key key;
  EXPECT_FALSE(Open(HKEY_LOCAL_MACHINE, "Software", &key));
  EXPECT_EQ(PlatGetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key.handle, nullptr);
  // An empty path names the root of the hive, and even the root cannot be opened while there is no
  // file.
  EXPECT_FALSE(Open(HKEY_CURRENT_USER, "", &key));
  EXPECT_EQ(PlatGetLastError(), ERROR_FILE_NOT_FOUND);
  // Asking for write access does not turn an open into a create.
  EXPECT_FALSE(Open(HKEY_LOCAL_MACHINE, "Software", &key, KEY_WRITE));
  EXPECT_EQ(PlatGetLastError(), ERROR_FILE_NOT_FOUND);

  // The type starts at 7 so that the 0 expected below proves the failing query clears it.
  uint32_t type = 7, size = 0;
  EXPECT_EQ(PlatRegQueryValue(HKEY_LOCAL_MACHINE, "v", &type, nullptr, &size), 0);
  EXPECT_EQ(PlatGetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(type, 0u);
  char name[16];
  size = sizeof name;
  EXPECT_EQ(PlatRegEnumKey(HKEY_LOCAL_MACHINE, 0, name, &size), 0);
  EXPECT_EQ(PlatGetLastError(), ERROR_FILE_NOT_FOUND);
  // Deletes are writes, but with nothing to delete they report that instead of first making an
  // empty hive.
  EXPECT_EQ(PlatRegDeleteKey(HKEY_LOCAL_MACHINE, "Software"), 0);
  EXPECT_EQ(PlatGetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(PlatRegDeleteValue(HKEY_LOCAL_MACHINE, "v"), 0);
  EXPECT_EQ(PlatGetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(registry_.Exists());
}

TEST_F(PlatRegistryPosixTest, ReadingAMissingKeyInAnExistingHiveMakesNothing) {
  {
    Key made;
    ASSERT_TRUE(Create(HKEY_LOCAL_MACHINE, "Software", &made));
  }
  std::string before = ReadAll(registry_.MachineHive());
  Key key;
  EXPECT_FALSE(Open(HKEY_LOCAL_MACHINE, "Software\\Missing\\Deeper", &key));
  EXPECT_EQ(PlatGetLastError(), ERROR_FILE_NOT_FOUND);
  Key software;
  ASSERT_TRUE(Open(HKEY_LOCAL_MACHINE, "Software", &software));
  EXPECT_TRUE(SubkeyNames(software.handle).empty());
  EXPECT_EQ(ReadAll(registry_.MachineHive()), before);
  EXPECT_FALSE(fs::exists(registry_.UserHive()));
}

TEST_F(PlatRegistryPosixTest, CreatingMakesTheDirectoryAndOnlyItsOwnHive) {
  Key deep;
  // One call on a registry without hives has to make the file and the parents One and Two as well
  // as the key itself.
  ASSERT_TRUE(Create(HKEY_CURRENT_USER, "One\\Two\\Three", &deep)) << PlatGetLastError();
  EXPECT_TRUE(fs::is_regular_file(registry_.UserHive()));
  EXPECT_FALSE(fs::exists(registry_.MachineHive()));
}

TEST_F(PlatRegistryPosixTest, KeyPathsTakeEitherSeparatorAndIgnoreEmptyComponents) {
  Key made;
  ASSERT_TRUE(Create(HKEY_LOCAL_MACHINE, "Alpha\\Beta", &made));
  // The value marks this key, so each form below is shown to reach this very key and not just one
  // that happens to open.
  SetText(made.handle, "v", "here");
  // The forms mix, double, lead and trail the separators. The last one splits into "", "", Alpha,
  // "", Beta, "", "", and dropping the empty parts leaves Alpha and Beta.
  const char *forms[] = {"Alpha\\Beta",     "Alpha/Beta",  "\\Alpha\\Beta\\", "/Alpha/Beta/",
                         "Alpha\\\\\\Beta", "Alpha/\\Beta", "\\\\Alpha//Beta//"};
  for (const char *form : forms) {
    Key key;
    ASSERT_TRUE(Open(HKEY_LOCAL_MACHINE, form, &key)) << form;
    // SetText stores the terminator too, so four letters read back as 5 bytes.
    EXPECT_EQ(ReadValue(key.handle, "v").bytes, std::string("here", 5)) << form;
  }
  Key root;
  // With every component empty the path means the root itself, whose only subkey is Alpha; no key
  // with an empty name was made.
  ASSERT_TRUE(Open(HKEY_LOCAL_MACHINE, "\\//", &root));
  EXPECT_EQ(SubkeyNames(root.handle), std::vector<std::string>{"Alpha"});
}

TEST_F(PlatRegistryPosixTest, OnlyAsciiFolds) {
  // Other bytes must match exactly.
  Key accented;
  ASSERT_TRUE(Create(HKEY_LOCAL_MACHINE, "Caf\xc9", &accented));
  Key lower;
  // 0xC9 and 0xE9 are 0x20 apart, just like an ASCII capital and its small letter. Folding that
  // flips this bit without first checking for a letter from A to Z would match them by mistake.
  EXPECT_FALSE(Open(HKEY_LOCAL_MACHINE, "caf\xe9", &lower));
  EXPECT_EQ(PlatGetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(Open(HKEY_LOCAL_MACHINE, "CAF\xc9", &lower));
}

TEST_F(PlatRegistryPosixTest, ASmallBufferIsLeftUntouched) {
  Key key;
  ASSERT_TRUE(Create(HKEY_LOCAL_MACHINE, "Sizes", &key));
  ASSERT_EQ(PlatRegSetValue(key.handle, "ten", REG_BINARY, "0123456789", 10), 1);
  // The value has 10 bytes, so 9 is the largest size that is still too small. With a buffer given,
  // a size of 0 is an error like the others.
  for (uint32_t room : {0u, 1u, 9u}) {
    char buffer[64];
    memset(buffer, '#', sizeof buffer);
    uint32_t size = room;
    EXPECT_EQ(PlatRegQueryValue(key.handle, "ten", nullptr, buffer, &size), 0) << room;
    EXPECT_EQ(PlatGetLastError(), ERROR_MORE_DATA) << room;
    // All 64 bytes are compared, so a partial copy shows up as well as a write past the stated
    // room.
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, '#')) << room;
  }
}

TEST_F(PlatRegistryPosixTest, ATextWithoutItsTerminatorKeepsItsBytes) {
  Key key;
  ASSERT_TRUE(Create(HKEY_CURRENT_USER, "Types", &key));
  // The size of 3 leaves out the terminator. The store neither adds one nor refuses the text, so a
  // reader cannot count on a text ending in a null.
  ASSERT_EQ(PlatRegSetValue(key.handle, "text", REG_SZ, "abc", 3), 1);
  Read read = ReadValue(key.handle, "text");
  EXPECT_EQ(read.type, REG_SZ);
  EXPECT_EQ(read.bytes, "abc");
}

TEST_F(PlatRegistryPosixTest, ValuesEnumerateInTheOrderOfTheirNames) {
  Key key;
  ASSERT_TRUE(Create(HKEY_LOCAL_MACHINE, "List", &key));
  // Written in an order that is not the sorted one, so a list in order of insertion would fail.
  for (const char *name : {"charlie", "Alpha", "bravo"}) SetText(key.handle, name, name);
  EXPECT_EQ(ValueNames(key.handle), (std::vector<std::string>{"Alpha", "bravo", "charlie"}));
}

TEST_F(PlatRegistryPosixTest, TheStoreChecksRightsAndPaths) {
  Key writer;
  ASSERT_TRUE(Create(HKEY_LOCAL_MACHINE, "Checks", &writer));
  Key reader;
  // Opened for reading only. There is no key Sub below it, so the delete case also shows that
  // rights are checked before the lookup: the answer is access denied, not file not found.
  ASSERT_TRUE(Open(HKEY_LOCAL_MACHINE, "Checks", &reader));
  PLATHKEY out = nullptr;
  // Far too small for a path, so the hive path case shows that the handle is judged before the
  // buffer. Only the root handles have a hive path.
  char data[4];
  struct Case {
    const char *what;
    // The lambdas capture by reference, so the keys and out must outlive the loop that calls them.
    std::function<int()> call;
    uint32_t error;
  } cases[] = {
      {"create below a reading handle",
       [&] { return PlatRegCreateKey(reader.handle, "Sub", &out); }, ERROR_ACCESS_DENIED},
      {"delete below a reading handle", [&] { return PlatRegDeleteKey(reader.handle, "Sub"); },
       ERROR_ACCESS_DENIED},
      {"hive path of an open key",
       [&] { return PlatRegHivePath(writer.handle, data, sizeof data); }, ERROR_INVALID_HANDLE},
      // A path of separators alone names no key below the root.
      {"delete a path of separators", [&] { return PlatRegDeleteKey(HKEY_LOCAL_MACHINE, "\\"); },
       ERROR_INVALID_PARAMETER},
  };
  for (const Case &c : cases) {
    // Clears the code left by the previous row, which could otherwise pass for this row's error.
    PlatSetLastError(0);
    EXPECT_EQ(c.call(), 0) << c.what;
    EXPECT_EQ(PlatGetLastError(), c.error) << c.what;
    EXPECT_EQ(out, nullptr) << c.what;
  }
}

TEST_F(PlatRegistryPosixTest, HivePathsFollowTheEnvironment) {
  char path[4096];
  ASSERT_EQ(PlatRegHivePath(HKEY_LOCAL_MACHINE, path, sizeof path), 1);
  EXPECT_EQ(std::string(path), registry_.MachineHive());
  ASSERT_EQ(PlatRegHivePath(HKEY_CURRENT_USER, path, sizeof path), 1);
  EXPECT_EQ(std::string(path), registry_.UserHive());
  // The length without the terminator is one byte too few. The path left in the buffer by the call
  // before must be gone afterwards, so a caller that ignores the result sees an empty string and
  // not a stale or cut path.
  EXPECT_EQ(PlatRegHivePath(HKEY_CURRENT_USER, path, (uint32_t)registry_.UserHive().size()), 0);
  EXPECT_EQ(PlatGetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(path[0], '\0');

  const std::string base = registry_.Base().Path();
  const char *oldHome = getenv("HOME");
  const char *oldData = getenv("XDG_DATA_HOME");
  // The values are copied because setenv and unsetenv may invalidate what getenv returned. Later
  // the old pointers only tell whether a variable was set at all.
  std::string savedHome = oldHome ? oldHome : "", savedData = oldData ? oldData : "";
  struct Case {
    // An empty or relative value counts as unset and falls back to HOME. The absolute one need not
    // exist, since asking for the path makes nothing.
    const char *data;  // null: unset
    std::string expected;
  } cases[] = {
      {"/nowhere/data", "/nowhere/data/kiln/registry/machine.db"},
      {nullptr, base + "/home/.local/share/kiln/registry/machine.db"},
      {"", base + "/home/.local/share/kiln/registry/machine.db"},
      {"relative/data", base + "/home/.local/share/kiln/registry/machine.db"},
  };
  // While this variable is set it decides the directory, as the checks above show, so it has to go
  // before the other two can take effect.
  unsetenv("KILN_REGISTRY");
  setenv("HOME", (base + "/home").c_str(), 1);
  for (const Case &c : cases) {
    if (c.data) {
      setenv("XDG_DATA_HOME", c.data, 1);
    } else {
      unsetenv("XDG_DATA_HOME");
    }
    // EXPECT and not ASSERT: returning early would skip the lines at the end that restore the
    // environment.
    EXPECT_EQ(PlatRegHivePath(HKEY_LOCAL_MACHINE, path, sizeof path), 1);
    EXPECT_EQ(std::string(path), c.expected) << (c.data ? c.data : "(unset)");
  }
  unsetenv("XDG_DATA_HOME");
  unsetenv("HOME");
  // With none of the three variables set there is no place to derive a path from, and the call
  // fails instead of guessing one.
  EXPECT_EQ(PlatRegHivePath(HKEY_LOCAL_MACHINE, path, sizeof path), 0);
  EXPECT_EQ(PlatGetLastError(), ERROR_PATH_NOT_FOUND);

  // A variable that was unset at the start is already unset here, so only those that had a value
  // are put back.
  if (oldHome) setenv("HOME", savedHome.c_str(), 1);
  if (oldData) setenv("XDG_DATA_HOME", savedData.c_str(), 1);
  setenv("KILN_REGISTRY", registry_.Dir().c_str(), 1);
}

// Makes the machine hive with a few keys and values, as the damage and read-only tests need.
void MakeMachineHive() {
  Key key;
  // A failed ASSERT leaves only this helper; the calling test goes on.
  ASSERT_TRUE(Create(HKEY_LOCAL_MACHINE, "Software\\Quenlin\\Archives", &key));
  // Forty texts of 201 bytes with their terminators make 8040 bytes, and the names add 270. That
  // takes the file past the 8192 bytes the damage test requires.
  for (int i = 0; i < 40; ++i) {
    std::string name = "value" + std::to_string(i);
    std::string text(200, (char)('a' + i % 26));
    SetText(key.handle, name.c_str(), text.c_str());
  }
}

TEST_F(PlatRegistryPosixTest, AHiveThatCannotBeWrittenRefusesWritesAndStaysUnchanged) {
  enum Lock { kFile, kDirectory };
  for (Lock lock : {kFile, kDirectory}) {
    SCOPED_TRACE(lock == kFile ? "read-only file" : "read-only directory");
    std::error_code missing;
    fs::permissions(registry_.Dir(), fs::perms::owner_all, fs::perm_options::add, missing);
    fs::remove_all(registry_.Dir());
    MakeMachineHive();
    const std::string before = ReadAll(registry_.MachineHive());
    const fs::perms writeBits =
        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    fs::permissions(lock == kFile ? registry_.MachineHive() : registry_.Dir(), writeBits,
                    fs::perm_options::remove);

    Key key;
    EXPECT_FALSE(Create(HKEY_LOCAL_MACHINE, "Software\\Quenlin\\Archives", &key));
    EXPECT_EQ(PlatGetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(Open(HKEY_LOCAL_MACHINE, "Software\\Quenlin\\Archives", &key, KEY_WRITE));
    EXPECT_EQ(PlatGetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(PlatRegSetValue(HKEY_LOCAL_MACHINE, "v", REG_SZ, "x", 2), 0);
    EXPECT_EQ(PlatGetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(PlatRegDeleteKey(HKEY_LOCAL_MACHINE, "Software"), 0);
    EXPECT_EQ(PlatGetLastError(), ERROR_ACCESS_DENIED);

    // Reading goes on as before.
    Key reader;
    ASSERT_TRUE(Open(HKEY_LOCAL_MACHINE, "Software\\Quenlin\\Archives", &reader));
    EXPECT_EQ(ReadValue(reader.handle, "value3").bytes, std::string(200, 'd') + '\0');
    EXPECT_EQ(ReadAll(registry_.MachineHive()), before);
    EXPECT_EQ(fs::exists(registry_.UserHive()), false);
  }
  // A read-only directory without a hive yet: nothing may appear in it.
  EXPECT_FALSE(PlatRegSetValue(HKEY_CURRENT_USER, "v", REG_SZ, "x", 2));
  EXPECT_EQ(PlatGetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(fs::exists(registry_.UserHive()));
}

TEST_F(PlatRegistryPosixTest, ADamagedHiveIsBadDbForReadsAndWritesAndIsLeftAlone) {
  MakeMachineHive();
  const std::string good = ReadAll(registry_.MachineHive());
  ASSERT_GT(good.size(), 8192u);
  auto withByte = [&](size_t at, char byte) {
    std::string bytes = good;
    bytes[at] = byte;
    return bytes;
  };
  std::string garbage(good.size(), '\0');
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = (char)(i * 131 + 7);
  std::string pagesWiped = good.substr(0, 4096) + std::string(good.size() - 4096, '\xff');
  struct Case {
    const char *what;
    std::string bytes;
  } cases[] = {
      {"garbage", garbage},
      {"a text file", "just some text\n"},
      {"truncated to half", good.substr(0, good.size() / 2)},
      {"truncated inside the header", good.substr(0, 50)},
      {"one page only", good.substr(0, 4096)},
      {"pages after the first wiped", pagesWiped},
      {"layout version from the future", withByte(63, 2)},
      {"foreign application id", withByte(71, 'X')},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    WriteAll(registry_.MachineHive(), c.bytes);
    Key key;
    EXPECT_FALSE(Open(HKEY_LOCAL_MACHINE, "Software\\Quenlin\\Archives", &key));
    EXPECT_EQ(PlatGetLastError(), ERROR_BADDB);
    EXPECT_FALSE(Create(HKEY_LOCAL_MACHINE, "Software\\Other", &key));
    EXPECT_EQ(PlatGetLastError(), ERROR_BADDB);
    EXPECT_EQ(PlatRegSetValue(HKEY_LOCAL_MACHINE, "v", REG_SZ, "x", 2), 0);
    EXPECT_EQ(PlatGetLastError(), ERROR_BADDB);
    EXPECT_EQ(ReadAll(registry_.MachineHive()), c.bytes);
    EXPECT_FALSE(fs::exists(registry_.MachineHive() + "-journal"));
  }
}

TEST_F(PlatRegistryPosixTest, AnEmptyHiveFileReadsAsEmptyAndTakesWrites) {
  fs::create_directories(registry_.Dir());
  WriteAll(registry_.MachineHive(), "");
  Key key;
  EXPECT_FALSE(Open(HKEY_LOCAL_MACHINE, "Software", &key));
  EXPECT_EQ(PlatGetLastError(), ERROR_FILE_NOT_FOUND);
  Key root;
  ASSERT_TRUE(Open(HKEY_LOCAL_MACHINE, "", &root));
  EXPECT_TRUE(SubkeyNames(root.handle).empty());
  EXPECT_EQ(ReadValue(root.handle, "v").error, ERROR_FILE_NOT_FOUND);
  ASSERT_TRUE(Create(HKEY_LOCAL_MACHINE, "Software", &key)) << PlatGetLastError();
  // The reading handle, opened on the empty file, sees the layout another handle made.
  EXPECT_EQ(SubkeyNames(root.handle), std::vector<std::string>{"Software"});
}

}  // namespace
