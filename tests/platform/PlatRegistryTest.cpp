// Tests of the registry store: hives made only by writes, key paths, case-blind names, exact
// bytes of every type, buffer sizes, deletes, access, read-only and damaged hives, threads.
#include "platform/PlatRegistry.h"

#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/PlatError.h"
#include "tests/support/TempRegistry.h"

namespace {

namespace fs = std::filesystem;

// Opens (creating) a key and closes it at the end of the scope.
struct Key {
  Key() = default;
  Key(const Key &) = delete;
  Key &operator=(const Key &) = delete;
  PLATHKEY handle = nullptr;
  ~Key() {
    if (handle) PlatRegCloseKey(handle);
  }
};

bool Create(PLATHKEY root, const char *path, Key *key) {
  return PlatRegCreateKey(root, path, &key->handle) == 1;
}

bool Open(PLATHKEY root, const char *path, Key *key, uint32_t access = KEY_READ) {
  return PlatRegOpenKey(root, path, access, &key->handle) == 1;
}

void SetText(PLATHKEY key, const char *name, const char *text) {
  ASSERT_EQ(PlatRegSetValue(key, name, REG_SZ, text, (uint32_t)strlen(text) + 1), 1)
      << PlatGetLastError();
}

// The value's type and bytes, or the error code with the type -1.
struct Read {
  uint32_t type;
  std::string bytes;
  uint32_t error;
};

Read ReadValue(PLATHKEY key, const char *name) {
  uint32_t type = 99, size = 0;
  if (!PlatRegQueryValue(key, name, &type, nullptr, &size)) {
    return {0xFFFFFFFF, "", PlatGetLastError()};
  }
  std::string bytes(size, '\0');
  uint32_t got = size;
  if (!PlatRegQueryValue(key, name, &type, bytes.data(), &got)) {
    return {0xFFFFFFFF, "", PlatGetLastError()};
  }
  bytes.resize(got);
  return {type, bytes, 0};
}

std::vector<std::string> SubkeyNames(PLATHKEY key) {
  std::vector<std::string> names;
  for (uint32_t i = 0;; ++i) {
    char name[PLAT_REG_MAX_KEY_NAME + 1];
    uint32_t size = sizeof name;
    if (!PlatRegEnumKey(key, i, name, &size)) {
      EXPECT_EQ(PlatGetLastError(), ERROR_NO_MORE_ITEMS);
      break;
    }
    EXPECT_EQ(size, strlen(name));
    names.push_back(name);
  }
  return names;
}

std::vector<std::string> ValueNames(PLATHKEY key) {
  std::vector<std::string> names;
  for (uint32_t i = 0;; ++i) {
    char name[256];
    uint32_t size = sizeof name;
    if (!PlatRegEnumValue(key, i, name, &size, nullptr, nullptr, nullptr)) {
      EXPECT_EQ(PlatGetLastError(), ERROR_NO_MORE_ITEMS);
      break;
    }
    names.push_back(name);
  }
  return names;
}

class PlatRegistryTest : public ::testing::Test {
 protected:
  TempRegistry registry_;
};

TEST_F(PlatRegistryTest, ReadingAMissingHiveFailsAndMakesNothing) {
  Key key;
  EXPECT_FALSE(Open(HKEY_LOCAL_MACHINE, "Software", &key));
  EXPECT_EQ(PlatGetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key.handle, nullptr);
  EXPECT_FALSE(Open(HKEY_CURRENT_USER, "", &key));
  EXPECT_EQ(PlatGetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(Open(HKEY_LOCAL_MACHINE, "Software", &key, KEY_WRITE));
  EXPECT_EQ(PlatGetLastError(), ERROR_FILE_NOT_FOUND);

  uint32_t type = 7, size = 0;
  EXPECT_EQ(PlatRegQueryValue(HKEY_LOCAL_MACHINE, "v", &type, nullptr, &size), 0);
  EXPECT_EQ(PlatGetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(type, 0u);
  char name[16];
  size = sizeof name;
  EXPECT_EQ(PlatRegEnumKey(HKEY_LOCAL_MACHINE, 0, name, &size), 0);
  EXPECT_EQ(PlatGetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(PlatRegDeleteKey(HKEY_LOCAL_MACHINE, "Software"), 0);
  EXPECT_EQ(PlatGetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(PlatRegDeleteValue(HKEY_LOCAL_MACHINE, "v"), 0);
  EXPECT_EQ(PlatGetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(registry_.Exists());
}

TEST_F(PlatRegistryTest, ReadingAMissingKeyInAnExistingHiveMakesNothing) {
  {
    Key made;
    ASSERT_TRUE(Create(HKEY_LOCAL_MACHINE, "Software", &made));
  }
  std::string before = TempRegistry::ReadFile(registry_.MachineHive());
  Key key;
  EXPECT_FALSE(Open(HKEY_LOCAL_MACHINE, "Software\\Missing\\Deeper", &key));
  EXPECT_EQ(PlatGetLastError(), ERROR_FILE_NOT_FOUND);
  Key software;
  ASSERT_TRUE(Open(HKEY_LOCAL_MACHINE, "Software", &software));
  EXPECT_TRUE(SubkeyNames(software.handle).empty());
  EXPECT_EQ(TempRegistry::ReadFile(registry_.MachineHive()), before);
  EXPECT_FALSE(fs::exists(registry_.UserHive()));
}

TEST_F(PlatRegistryTest, CreatingMakesTheDirectoryAndEveryMissingKey) {
  Key deep;
  ASSERT_TRUE(Create(HKEY_CURRENT_USER, "One\\Two\\Three", &deep)) << PlatGetLastError();
  EXPECT_TRUE(fs::is_regular_file(registry_.UserHive()));
  EXPECT_FALSE(fs::exists(registry_.MachineHive()));
  for (const char *path : {"One", "One\\Two", "One\\Two\\Three"}) {
    Key key;
    EXPECT_TRUE(Open(HKEY_CURRENT_USER, path, &key)) << path;
  }
  Key two;
  ASSERT_TRUE(Open(HKEY_CURRENT_USER, "One\\Two", &two));
  EXPECT_EQ(SubkeyNames(two.handle), std::vector<std::string>{"Three"});

  // Creating again opens what is there rather than adding a twin.
  Key again;
  ASSERT_TRUE(Create(HKEY_CURRENT_USER, "one\\TWO\\three\\Four", &again));
  EXPECT_EQ(SubkeyNames(two.handle), std::vector<std::string>{"Three"});
}

TEST_F(PlatRegistryTest, KeyPathsTakeEitherSeparatorAndIgnoreEmptyComponents) {
  Key made;
  ASSERT_TRUE(Create(HKEY_LOCAL_MACHINE, "Alpha\\Beta", &made));
  SetText(made.handle, "v", "here");
  const char *forms[] = {"Alpha\\Beta",     "Alpha/Beta",  "\\Alpha\\Beta\\", "/Alpha/Beta/",
                         "Alpha\\\\\\Beta", "Alpha/\\Beta", "\\\\Alpha//Beta//"};
  for (const char *form : forms) {
    Key key;
    ASSERT_TRUE(Open(HKEY_LOCAL_MACHINE, form, &key)) << form;
    EXPECT_EQ(ReadValue(key.handle, "v").bytes, std::string("here", 5)) << form;
  }
  Key root;
  ASSERT_TRUE(Open(HKEY_LOCAL_MACHINE, "\\//", &root));
  EXPECT_EQ(SubkeyNames(root.handle), std::vector<std::string>{"Alpha"});
}

TEST_F(PlatRegistryTest, PathsBelowAnOpenKeyStartAtIt) {
  Key base;
  ASSERT_TRUE(Create(HKEY_LOCAL_MACHINE, "Base", &base));
  Key child;
  ASSERT_TRUE(PlatRegCreateKey(base.handle, "Child\\Leaf", &child.handle));
  Key viaRoot;
  EXPECT_TRUE(Open(HKEY_LOCAL_MACHINE, "Base\\Child\\Leaf", &viaRoot));
  Key same;
  ASSERT_TRUE(PlatRegOpenKey(base.handle, nullptr, KEY_READ, &same.handle));
  EXPECT_EQ(SubkeyNames(same.handle), std::vector<std::string>{"Child"});
}

TEST_F(PlatRegistryTest, NamesMatchWithoutCaseAndKeepTheirCase) {
  Key made;
  ASSERT_TRUE(Create(HKEY_LOCAL_MACHINE, "MixedCase\\SubKey", &made));
  SetText(made.handle, "ValueName", "first");
  Key other;
  ASSERT_TRUE(Open(HKEY_LOCAL_MACHINE, "mixedcase\\SUBKEY", &other, KEY_WRITE));
  EXPECT_EQ(ReadValue(other.handle, "VALUENAME").bytes, std::string("first", 6));
  // Writing through another spelling replaces the value and keeps the first spelling.
  SetText(other.handle, "valuename", "second");
  EXPECT_EQ(ValueNames(made.handle), std::vector<std::string>{"ValueName"});
  EXPECT_EQ(ReadValue(made.handle, "ValueName").bytes, std::string("second", 7));

  Key root;
  ASSERT_TRUE(Open(HKEY_LOCAL_MACHINE, "", &root));
  EXPECT_EQ(SubkeyNames(root.handle), std::vector<std::string>{"MixedCase"});
  // Only ASCII folds: other bytes must match exactly.
  Key accented;
  ASSERT_TRUE(Create(HKEY_LOCAL_MACHINE, "Caf\xc9", &accented));
  Key lower;
  EXPECT_FALSE(Open(HKEY_LOCAL_MACHINE, "caf\xe9", &lower));
  EXPECT_EQ(PlatGetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(Open(HKEY_LOCAL_MACHINE, "CAF\xc9", &lower));
}

TEST_F(PlatRegistryTest, EveryTypeKeepsItsBytesExactly) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back((char)i);
  struct Case {
    const char *name;
    uint32_t type;
    std::string bytes;
  } cases[] = {
      {"text", REG_SZ, std::string("a text\0", 7)},
      {"text without terminator", REG_SZ, "abc"},
      {"binary", REG_BINARY, all},
      {"empty binary", REG_BINARY, ""},
      {"dword", REG_DWORD, std::string("\x78\x56\x34\x12", 4)},
      {"short dword", REG_DWORD, std::string("\x01\x00", 2)},
      {"multi", REG_MULTI_SZ, std::string("one\0two\0\0", 9)},
      {"none", REG_NONE, std::string("\0\0", 2)},
      {"odd type", 42, "xyz"},
      {"largest type", 0xFFFFFFFF, std::string("\xff", 1)},
      {"large", REG_BINARY, std::string(100000, '\x5a')},
  };
  Key key;
  ASSERT_TRUE(Create(HKEY_CURRENT_USER, "Types", &key));
  for (const Case &c : cases) {
    ASSERT_EQ(PlatRegSetValue(key.handle, c.name, c.type, c.bytes.data(), (uint32_t)c.bytes.size()),
              1)
        << c.name;
  }
  // A second handle reads them from the file, not from anything the first one kept.
  Key reader;
  ASSERT_TRUE(Open(HKEY_CURRENT_USER, "Types", &reader));
  for (const Case &c : cases) {
    Read read = ReadValue(reader.handle, c.name);
    EXPECT_EQ(read.error, 0u) << c.name;
    EXPECT_EQ(read.type, c.type) << c.name;
    EXPECT_EQ(read.bytes, c.bytes) << c.name;
  }
}

TEST_F(PlatRegistryTest, TheUnnamedValueIsNullOrEmpty) {
  Key key;
  ASSERT_TRUE(Create(HKEY_LOCAL_MACHINE, "Default", &key));
  ASSERT_EQ(PlatRegSetValue(key.handle, nullptr, REG_DWORD, "\x05\0\0\0", 4), 1);
  EXPECT_EQ(ReadValue(key.handle, "").bytes, std::string("\x05\0\0\0", 4));
  ASSERT_EQ(PlatRegSetValue(key.handle, "", REG_SZ, "x", 2), 1);
  EXPECT_EQ(ReadValue(key.handle, nullptr).type, REG_SZ);
  EXPECT_EQ(ValueNames(key.handle), std::vector<std::string>{""});
}

TEST_F(PlatRegistryTest, ValuesAtTheHiveRootGoThroughTheRootHandle) {
  ASSERT_EQ(PlatRegSetValue(HKEY_LOCAL_MACHINE, "top", REG_SZ, "t", 2), 1) << PlatGetLastError();
  EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, "TOP").bytes, std::string("t", 2));
  ASSERT_EQ(PlatRegDeleteValue(HKEY_LOCAL_MACHINE, "top"), 1);
  EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, "top").error, ERROR_FILE_NOT_FOUND);
}

TEST_F(PlatRegistryTest, ASmallBufferGetsTheNeededSizeAndNothingWritten) {
  Key key;
  ASSERT_TRUE(Create(HKEY_LOCAL_MACHINE, "Sizes", &key));
  const std::string value = "0123456789";
  ASSERT_EQ(PlatRegSetValue(key.handle, "ten", REG_BINARY, value.data(), 10), 1);
  struct Case {
    uint32_t room;
    int result;
  } cases[] = {{0, 0}, {1, 0}, {9, 0}, {10, 1}, {11, 1}, {64, 1}};
  for (const Case &c : cases) {
    char buffer[64];
    memset(buffer, '#', sizeof buffer);
    uint32_t type = 0, size = c.room;
    EXPECT_EQ(PlatRegQueryValue(key.handle, "ten", &type, buffer, &size), c.result) << c.room;
    EXPECT_EQ(size, 10u) << c.room;
    EXPECT_EQ(type, REG_BINARY) << c.room;
    if (c.result) {
      EXPECT_EQ(std::string(buffer, 10), value);
      EXPECT_EQ(std::string(buffer + 10, sizeof buffer - 10), std::string(sizeof buffer - 10, '#'));
    } else {
      EXPECT_EQ(PlatGetLastError(), ERROR_MORE_DATA) << c.room;
      EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, '#')) << c.room;
    }
  }
}

TEST_F(PlatRegistryTest, EnumerationGivesNamesInOrderThenNoMoreItems) {
  Key key;
  ASSERT_TRUE(Create(HKEY_LOCAL_MACHINE, "List", &key));
  for (const char *name : {"charlie", "Alpha", "bravo"}) {
    Key sub;
    ASSERT_TRUE(PlatRegCreateKey(key.handle, name, &sub.handle));
    SetText(key.handle, name, name);
  }
  EXPECT_EQ(SubkeyNames(key.handle), (std::vector<std::string>{"Alpha", "bravo", "charlie"}));
  EXPECT_EQ(ValueNames(key.handle), (std::vector<std::string>{"Alpha", "bravo", "charlie"}));

  char name[8];
  uint32_t size = sizeof name;
  EXPECT_EQ(PlatRegEnumKey(key.handle, 3, name, &size), 0);
  EXPECT_EQ(PlatGetLastError(), ERROR_NO_MORE_ITEMS);
  size = sizeof name;
  EXPECT_EQ(PlatRegEnumKey(key.handle, 0xFFFFFFFF, name, &size), 0);
  EXPECT_EQ(PlatGetLastError(), ERROR_NO_MORE_ITEMS);

  // "charlie" needs 8 bytes with its terminator; 7 are too few and stay untouched.
  memset(name, '#', sizeof name);
  size = 7;
  EXPECT_EQ(PlatRegEnumKey(key.handle, 2, name, &size), 0);
  EXPECT_EQ(PlatGetLastError(), ERROR_MORE_DATA);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(std::string(name, 8), "########");
  size = 8;
  EXPECT_EQ(PlatRegEnumKey(key.handle, 2, name, &size), 1);
  EXPECT_EQ(size, 7u);
  EXPECT_STREQ(name, "charlie");

  // The value "Alpha" holds 6 bytes: a data buffer of 5 fails for both, and gives both sizes.
  char data[8];
  uint32_t type = 0, dataSize = 5;
  size = sizeof name;
  EXPECT_EQ(PlatRegEnumValue(key.handle, 0, name, &size, &type, data, &dataSize), 0);
  EXPECT_EQ(PlatGetLastError(), ERROR_MORE_DATA);
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(dataSize, 6u);
  EXPECT_EQ(type, REG_SZ);
  dataSize = sizeof data;
  size = sizeof name;
  EXPECT_EQ(PlatRegEnumValue(key.handle, 0, name, &size, &type, data, &dataSize), 1);
  EXPECT_STREQ(name, "Alpha");
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(std::string(data, dataSize), std::string("Alpha", 6));
}

TEST_F(PlatRegistryTest, DeletingAKeyTakesItsSubtreeAndNothingElse) {
  {
    Key deep, sibling;
    ASSERT_TRUE(Create(HKEY_LOCAL_MACHINE, "Top\\Doomed\\Inner\\Leaf", &deep));
    SetText(deep.handle, "v", "gone");
    ASSERT_TRUE(Create(HKEY_LOCAL_MACHINE, "Top\\Kept", &sibling));
    SetText(sibling.handle, "v", "kept");
  }
  Key doomed;
  ASSERT_TRUE(Open(HKEY_LOCAL_MACHINE, "Top\\Doomed", &doomed, KEY_READ | KEY_WRITE));
  ASSERT_EQ(PlatRegDeleteKey(HKEY_LOCAL_MACHINE, "top\\DOOMED"), 1) << PlatGetLastError();
  for (const char *path : {"Top\\Doomed", "Top\\Doomed\\Inner", "Top\\Doomed\\Inner\\Leaf"}) {
    Key key;
    EXPECT_FALSE(Open(HKEY_LOCAL_MACHINE, path, &key)) << path;
    EXPECT_EQ(PlatGetLastError(), ERROR_FILE_NOT_FOUND) << path;
  }
  Key kept;
  ASSERT_TRUE(Open(HKEY_LOCAL_MACHINE, "Top\\Kept", &kept));
  EXPECT_EQ(ReadValue(kept.handle, "v").bytes, std::string("kept", 5));

  // A handle whose key went away says so, and cannot bring the key back.
  EXPECT_EQ(ReadValue(doomed.handle, "v").error, ERROR_KEY_DELETED);
  EXPECT_EQ(PlatRegSetValue(doomed.handle, "v", REG_SZ, "x", 2), 0);
  EXPECT_EQ(PlatGetLastError(), ERROR_KEY_DELETED);
  Key child;
  EXPECT_EQ(PlatRegCreateKey(doomed.handle, "Again", &child.handle), 0);
  EXPECT_EQ(PlatGetLastError(), ERROR_KEY_DELETED);

  EXPECT_EQ(PlatRegDeleteKey(HKEY_LOCAL_MACHINE, "Top\\Doomed"), 0);
  EXPECT_EQ(PlatGetLastError(), ERROR_FILE_NOT_FOUND);
  for (const char *path : {(const char *)"", "\\", (const char *)nullptr}) {
    EXPECT_EQ(PlatRegDeleteKey(HKEY_LOCAL_MACHINE, path), 0);
    EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_PARAMETER);
  }
}

TEST_F(PlatRegistryTest, DeletingAValue) {
  Key key;
  ASSERT_TRUE(Create(HKEY_LOCAL_MACHINE, "Values", &key));
  SetText(key.handle, "Going", "x");
  SetText(key.handle, "Staying", "y");
  ASSERT_EQ(PlatRegDeleteValue(key.handle, "going"), 1);
  EXPECT_EQ(ReadValue(key.handle, "Going").error, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(ValueNames(key.handle), std::vector<std::string>{"Staying"});
  EXPECT_EQ(PlatRegDeleteValue(key.handle, "Going"), 0);
  EXPECT_EQ(PlatGetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(PlatRegistryTest, HandlesAndArgumentsAreChecked) {
  Key writer;
  ASSERT_TRUE(Create(HKEY_LOCAL_MACHINE, "Checks", &writer));
  Key reader;
  ASSERT_TRUE(Open(HKEY_LOCAL_MACHINE, "Checks", &reader));
  const std::string longName(PLAT_REG_MAX_KEY_NAME + 1, 'k');
  const std::string longestName(PLAT_REG_MAX_KEY_NAME, 'k');
  const std::string longValueName(PLAT_REG_MAX_VALUE_NAME + 1, 'v');
  PLATHKEY out = nullptr;
  char data[4];

  struct Case {
    const char *what;
    std::function<int()> call;
    uint32_t error;
  } cases[] = {
      {"set through a reading handle",
       [&] { return PlatRegSetValue(reader.handle, "v", REG_SZ, "x", 2); }, ERROR_ACCESS_DENIED},
      {"delete a value through a reading handle",
       [&] { return PlatRegDeleteValue(reader.handle, "v"); }, ERROR_ACCESS_DENIED},
      {"create below a reading handle",
       [&] { return PlatRegCreateKey(reader.handle, "Sub", &out); }, ERROR_ACCESS_DENIED},
      {"delete below a reading handle", [&] { return PlatRegDeleteKey(reader.handle, "Sub"); },
       ERROR_ACCESS_DENIED},
      {"null handle", [&] { return PlatRegSetValue(nullptr, "v", REG_SZ, "x", 2); },
       ERROR_INVALID_HANDLE},
      {"close a null handle", [&] { return PlatRegCloseKey(nullptr); }, ERROR_INVALID_HANDLE},
      {"hive path of an open key",
       [&] { return PlatRegHivePath(writer.handle, data, sizeof data); }, ERROR_INVALID_HANDLE},
      {"null result",
       [&] { return PlatRegOpenKey(HKEY_LOCAL_MACHINE, "Checks", KEY_READ, nullptr); },
       ERROR_INVALID_PARAMETER},
      {"unknown access", [&] { return PlatRegOpenKey(HKEY_LOCAL_MACHINE, "Checks", 0x1, &out); },
       ERROR_INVALID_PARAMETER},
      {"no access", [&] { return PlatRegOpenKey(HKEY_LOCAL_MACHINE, "Checks", 0, &out); },
       ERROR_INVALID_PARAMETER},
      {"key name too long",
       [&] { return PlatRegCreateKey(HKEY_LOCAL_MACHINE, longName.c_str(), &out); },
       ERROR_INVALID_PARAMETER},
      {"value name too long",
       [&] { return PlatRegSetValue(writer.handle, longValueName.c_str(), REG_SZ, "x", 2); },
       ERROR_INVALID_PARAMETER},
      {"data missing with a size",
       [&] { return PlatRegSetValue(writer.handle, "v", REG_BINARY, nullptr, 1); },
       ERROR_INVALID_PARAMETER},
      {"data without a size",
       [&] { return PlatRegQueryValue(writer.handle, "v", nullptr, data, nullptr); },
       ERROR_INVALID_PARAMETER},
      {"enumerate without a name",
       [&] { return PlatRegEnumKey(writer.handle, 0, nullptr, nullptr); },
       ERROR_INVALID_PARAMETER},
  };
  for (const Case &c : cases) {
    PlatSetLastError(0);
    EXPECT_EQ(c.call(), 0) << c.what;
    EXPECT_EQ(PlatGetLastError(), c.error) << c.what;
    EXPECT_EQ(out, nullptr) << c.what;
  }

  Key longest;
  EXPECT_TRUE(Create(HKEY_LOCAL_MACHINE, longestName.c_str(), &longest));
  EXPECT_EQ(PlatRegSetValue(writer.handle, "empty", REG_BINARY, nullptr, 0), 1);
  EXPECT_EQ(ReadValue(writer.handle, "empty").bytes, "");
  EXPECT_EQ(PlatRegCloseKey(HKEY_LOCAL_MACHINE), 1);
  EXPECT_EQ(PlatRegFlushKey(writer.handle), 1);
  EXPECT_EQ(PlatRegFlushKey(HKEY_CURRENT_USER), 1);
}

TEST_F(PlatRegistryTest, HivePathsFollowTheEnvironment) {
  char path[4096];
  ASSERT_EQ(PlatRegHivePath(HKEY_LOCAL_MACHINE, path, sizeof path), 1);
  EXPECT_EQ(std::string(path), registry_.MachineHive());
  ASSERT_EQ(PlatRegHivePath(HKEY_CURRENT_USER, path, sizeof path), 1);
  EXPECT_EQ(std::string(path), registry_.UserHive());
  EXPECT_EQ(PlatRegHivePath(HKEY_CURRENT_USER, path, (uint32_t)registry_.UserHive().size()), 0);
  EXPECT_EQ(PlatGetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(path[0], '\0');

  const std::string base = registry_.Base().Path();
  const char *oldHome = getenv("HOME");
  const char *oldData = getenv("XDG_DATA_HOME");
  std::string savedHome = oldHome ? oldHome : "", savedData = oldData ? oldData : "";
  struct Case {
    const char *data;  // null: unset
    std::string expected;
  } cases[] = {
      {"/nowhere/data", "/nowhere/data/kiln/registry/machine.db"},
      {nullptr, base + "/home/.local/share/kiln/registry/machine.db"},
      {"", base + "/home/.local/share/kiln/registry/machine.db"},
      {"relative/data", base + "/home/.local/share/kiln/registry/machine.db"},
  };
  unsetenv("KILN_REGISTRY");
  setenv("HOME", (base + "/home").c_str(), 1);
  for (const Case &c : cases) {
    if (c.data) {
      setenv("XDG_DATA_HOME", c.data, 1);
    } else {
      unsetenv("XDG_DATA_HOME");
    }
    EXPECT_EQ(PlatRegHivePath(HKEY_LOCAL_MACHINE, path, sizeof path), 1);
    EXPECT_EQ(std::string(path), c.expected) << (c.data ? c.data : "(unset)");
  }
  unsetenv("XDG_DATA_HOME");
  unsetenv("HOME");
  EXPECT_EQ(PlatRegHivePath(HKEY_LOCAL_MACHINE, path, sizeof path), 0);
  EXPECT_EQ(PlatGetLastError(), ERROR_PATH_NOT_FOUND);

  if (oldHome) setenv("HOME", savedHome.c_str(), 1);
  if (oldData) setenv("XDG_DATA_HOME", savedData.c_str(), 1);
  setenv("KILN_REGISTRY", registry_.Dir().c_str(), 1);
}

// Makes the machine hive with a few keys and values, as the damage and read-only tests need.
void MakeMachineHive() {
  Key key;
  ASSERT_TRUE(Create(HKEY_LOCAL_MACHINE, "Software\\Quenlin\\Archives", &key));
  for (int i = 0; i < 40; ++i) {
    std::string name = "value" + std::to_string(i);
    std::string text(200, (char)('a' + i % 26));
    SetText(key.handle, name.c_str(), text.c_str());
  }
}

TEST_F(PlatRegistryTest, AHiveThatCannotBeWrittenRefusesWritesAndStaysUnchanged) {
  enum Lock { kFile, kDirectory };
  for (Lock lock : {kFile, kDirectory}) {
    SCOPED_TRACE(lock == kFile ? "read-only file" : "read-only directory");
    std::error_code missing;
    fs::permissions(registry_.Dir(), fs::perms::owner_all, fs::perm_options::add, missing);
    fs::remove_all(registry_.Dir());
    MakeMachineHive();
    const std::string before = TempRegistry::ReadFile(registry_.MachineHive());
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
    EXPECT_EQ(TempRegistry::ReadFile(registry_.MachineHive()), before);
    EXPECT_EQ(fs::exists(registry_.UserHive()), false);
  }
  // A read-only directory without a hive yet: nothing may appear in it.
  EXPECT_FALSE(PlatRegSetValue(HKEY_CURRENT_USER, "v", REG_SZ, "x", 2));
  EXPECT_EQ(PlatGetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(fs::exists(registry_.UserHive()));
}

TEST_F(PlatRegistryTest, ADamagedHiveIsBadDbForReadsAndWritesAndIsLeftAlone) {
  MakeMachineHive();
  const std::string good = TempRegistry::ReadFile(registry_.MachineHive());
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
    TempRegistry::WriteFile(registry_.MachineHive(), c.bytes);
    Key key;
    EXPECT_FALSE(Open(HKEY_LOCAL_MACHINE, "Software\\Quenlin\\Archives", &key));
    EXPECT_EQ(PlatGetLastError(), ERROR_BADDB);
    EXPECT_FALSE(Create(HKEY_LOCAL_MACHINE, "Software\\Other", &key));
    EXPECT_EQ(PlatGetLastError(), ERROR_BADDB);
    EXPECT_EQ(PlatRegSetValue(HKEY_LOCAL_MACHINE, "v", REG_SZ, "x", 2), 0);
    EXPECT_EQ(PlatGetLastError(), ERROR_BADDB);
    EXPECT_EQ(TempRegistry::ReadFile(registry_.MachineHive()), c.bytes);
    EXPECT_FALSE(fs::exists(registry_.MachineHive() + "-journal"));
  }
}

TEST_F(PlatRegistryTest, AnEmptyHiveFileReadsAsEmptyAndTakesWrites) {
  fs::create_directories(registry_.Dir());
  TempRegistry::WriteFile(registry_.MachineHive(), "");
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

TEST_F(PlatRegistryTest, WritersInSeveralThreadsLoseNothing) {
  constexpr int kPerThread = 60;
  auto writer = [](int which) {
    Key key;
    ASSERT_TRUE(Create(HKEY_LOCAL_MACHINE, "Shared", &key));
    for (int i = 0; i < kPerThread; ++i) {
      std::string name = "t" + std::to_string(which) + "-" + std::to_string(i);
      // Half of the writes create a key of their own on the way, so that key rows race too.
      Key sub;
      ASSERT_TRUE(PlatRegCreateKey(key.handle, ("k" + std::to_string(i)).c_str(), &sub.handle))
          << PlatGetLastError();
      ASSERT_EQ(PlatRegSetValue(key.handle, name.c_str(), REG_SZ, name.c_str(),
                                (uint32_t)name.size() + 1),
                1)
          << PlatGetLastError();
    }
  };
  std::thread a(writer, 0), b(writer, 1);
  a.join();
  b.join();
  Key key;
  ASSERT_TRUE(Open(HKEY_LOCAL_MACHINE, "Shared", &key));
  EXPECT_EQ(ValueNames(key.handle).size(), 2u * kPerThread);
  EXPECT_EQ(SubkeyNames(key.handle).size(), (size_t)kPerThread);
  for (int which = 0; which < 2; ++which) {
    for (int i = 0; i < kPerThread; ++i) {
      std::string name = "t" + std::to_string(which) + "-" + std::to_string(i);
      EXPECT_EQ(ReadValue(key.handle, name.c_str()).bytes, name + '\0');
    }
  }
}

}  // namespace
