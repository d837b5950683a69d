// Tests of the registry through its interface, on either backend: keys made by writes, paths
// below open keys, names that match without regard to case, exact bytes of every type, buffer
// sizes, enumeration, deletes, argument checks, and writers in several threads. Each test has a
// registry of its own (TempRegistry).
#include "platform/PlatRegistry.h"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/PlatError.h"
#include "tests/platform/PlatRegistryTestSupport.h"
#include "tests/support/TempRegistry.h"

namespace {

// Checks what both backends must have in common, so it looks at results, error codes and data read
// back, and never at hive files. Tests mostly write through a handle from Create and read through
// a second one or a root handle, which shows what the store holds and not what one handle
// remembers. Each test gets a new fixture with its own registry_, so names such as "Checks" or
// "List" need not be unique across tests. Sizes are passed in as room and come back as lengths, so
// they are set again before a call that depends on them.
class PlatRegistryTest : public ::testing::Test {
 protected:
  TempRegistry registry_;
};

// Takes its list by value and sorts that copy. It is for comparisons where the order is not part
// of the interface.
std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(PlatRegistryTest, CreatingMakesEveryMissingKey) {
  Key missing;
  EXPECT_FALSE(Open(HKEY_CURRENT_USER, "One\\Two\\Three", &missing));
  EXPECT_EQ(PlatGetLastError(), ERROR_FILE_NOT_FOUND);
  // The failed open of the deep path must not have left its first component behind.
  EXPECT_FALSE(Open(HKEY_CURRENT_USER, "One", &missing));
  EXPECT_EQ(missing.handle, nullptr);

  Key deep;
  ASSERT_TRUE(Create(HKEY_CURRENT_USER, "One\\Two\\Three", &deep)) << PlatGetLastError();
  // The parents made on the way are full keys that can be opened by themselves.
  for (const char *path : {"One", "One\\Two", "One\\Two\\Three"}) {
    Key key;
    EXPECT_TRUE(Open(HKEY_CURRENT_USER, path, &key)) << path;
  }
  Key two;
  ASSERT_TRUE(Open(HKEY_CURRENT_USER, "One\\Two", &two));
  EXPECT_EQ(SubkeyNames(two.handle), std::vector<std::string>{"Three"});

  // Creating again opens what is there rather than adding a twin.
  Key again;
  // Three components match existing keys in other spellings and only Four is new. The list below
  // Two, read through a handle opened earlier, therefore stays at one name in its first spelling.
  ASSERT_TRUE(Create(HKEY_CURRENT_USER, "one\\TWO\\three\\Four", &again));
  EXPECT_EQ(SubkeyNames(two.handle), std::vector<std::string>{"Three"});
}

TEST_F(PlatRegistryTest, PathsBelowAnOpenKeyStartAtIt) {
  Key base;
  ASSERT_TRUE(Create(HKEY_LOCAL_MACHINE, "Base", &base));
  Key child;
  ASSERT_TRUE(PlatRegCreateKey(base.handle, "Child\\Leaf", &child.handle));
  Key viaRoot;
  // The relative path Child\Leaf was added to Base, so the full path from the root has to arrive
  // at the same key.
  EXPECT_TRUE(Open(HKEY_LOCAL_MACHINE, "Base\\Child\\Leaf", &viaRoot));
  Key same;
  // A null path opens the key of the handle itself. Finding Child below it proves that this is
  // Base and not the root.
  ASSERT_TRUE(PlatRegOpenKey(base.handle, nullptr, KEY_READ, &same.handle));
  EXPECT_EQ(SubkeyNames(same.handle), std::vector<std::string>{"Child"});
}

TEST_F(PlatRegistryTest, NamesMatchWithoutCaseAndKeepTheirCase) {
  Key made;
  ASSERT_TRUE(Create(HKEY_LOCAL_MACHINE, "MixedCase\\SubKey", &made));
  SetText(made.handle, "ValueName", "first");
  Key other;
  // Opened with KEY_WRITE alone, yet the next line reads through it: a handle for writing can read
  // as well.
  ASSERT_TRUE(Open(HKEY_LOCAL_MACHINE, "mixedcase\\SUBKEY", &other, KEY_WRITE));
  EXPECT_EQ(ReadValue(other.handle, "VALUENAME").bytes, std::string("first", 6));
  // Writing through another spelling replaces the value and keeps the first spelling.
  SetText(other.handle, "valuename", "second");
  EXPECT_EQ(ValueNames(made.handle), std::vector<std::string>{"ValueName"});
  EXPECT_EQ(ReadValue(made.handle, "ValueName").bytes, std::string("second", 7));

  Key root;
  ASSERT_TRUE(Open(HKEY_LOCAL_MACHINE, "", &root));
  // The failed spellings would show here as extra keys; the root still has one, named as it was
  // created.
  EXPECT_EQ(SubkeyNames(root.handle), std::vector<std::string>{"MixedCase"});
}

TEST_F(PlatRegistryTest, EveryTypeKeepsItsBytesExactly) {
  std::string all;
  // Every byte value once, starting with 0, so code that treated the data as text would lose all
  // of it.
  for (int i = 0; i < 256; ++i) all.push_back((char)i);
  struct Case {
    const char *name;
    // Types are kept as plain numbers. Unknown ones such as 42 are accepted, and 0xFFFFFFFF would
    // come back wrong from a store that narrowed the type or mixed up its sign.
    uint32_t type;
    // Lengths are spelled out because several of the literals hold nulls. The type puts no demand
    // on the size: a REG_DWORD of 2 bytes is stored as 2 bytes, and the one of 4 is 0x12345678
    // with its lowest byte first.
    std::string bytes;
  } cases[] = {
      {"text", REG_SZ, std::string("a text\0", 7)},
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
  // Reading starts after the last write, so a write that disturbed an earlier value would be seen
  // too.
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
  // Null and "" name the same value. It is written under one and read under the other, then the
  // other way round.
  ASSERT_EQ(PlatRegSetValue(key.handle, nullptr, REG_DWORD, "\x05\0\0\0", 4), 1);
  EXPECT_EQ(ReadValue(key.handle, "").bytes, std::string("\x05\0\0\0", 4));
  ASSERT_EQ(PlatRegSetValue(key.handle, "", REG_SZ, "x", 2), 1);
  EXPECT_EQ(ReadValue(key.handle, nullptr).type, REG_SZ);
  // The second write replaced the number with a text, so there is one entry, not one for each way
  // of naming it.
  EXPECT_EQ(ValueNames(key.handle), std::vector<std::string>{""});
}

TEST_F(PlatRegistryTest, ValuesAtTheHiveRootGoThroughTheRootHandle) {
  // No Create comes first: setting a value through the root handle is enough to make the hive.
  ASSERT_EQ(PlatRegSetValue(HKEY_LOCAL_MACHINE, "top", REG_SZ, "t", 2), 1) << PlatGetLastError();
  EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, "TOP").bytes, std::string("t", 2));
  ASSERT_EQ(PlatRegDeleteValue(HKEY_LOCAL_MACHINE, "top"), 1);
  EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, "top").error, ERROR_FILE_NOT_FOUND);
}

TEST_F(PlatRegistryTest, ASmallBufferGetsTheNeededSize) {
  Key key;
  ASSERT_TRUE(Create(HKEY_LOCAL_MACHINE, "Sizes", &key));
  const std::string value = "0123456789";
  ASSERT_EQ(PlatRegSetValue(key.handle, "ten", REG_BINARY, value.data(), 10), 1);
  // The value has 10 bytes, so the result turns from 0 to 1 between 9 and 10. No extra room for a
  // terminator is asked for.
  struct Case {
    uint32_t room;
    int result;
  } cases[] = {{0, 0}, {1, 0}, {9, 0}, {10, 1}, {11, 1}, {64, 1}};
  for (const Case &c : cases) {
    char buffer[64];
    memset(buffer, '#', sizeof buffer);
    uint32_t type = 0, size = c.room;
    EXPECT_EQ(PlatRegQueryValue(key.handle, "ten", &type, buffer, &size), c.result) << c.room;
    // The full size comes back on failure and success alike. A caller can therefore ask, make room
    // for 10 bytes and ask again.
    EXPECT_EQ(size, 10u) << c.room;
    // The type is delivered even when the data does not fit.
    EXPECT_EQ(type, REG_BINARY) << c.room;
    if (c.result) {
      EXPECT_EQ(std::string(buffer, 10), value);
      // The 54 bytes after the value stay as they were, even with room for all 64.
      EXPECT_EQ(std::string(buffer + 10, sizeof buffer - 10), std::string(sizeof buffer - 10, '#'));
    } else {
      EXPECT_EQ(PlatGetLastError(), ERROR_MORE_DATA) << c.room;
    }
  }
}

TEST_F(PlatRegistryTest, EnumerationGivesNamesInOrderThenNoMoreItems) {
  Key key;
  ASSERT_TRUE(Create(HKEY_LOCAL_MACHINE, "List", &key));
  for (const char *name : {"charlie", "Alpha", "bravo"}) {
    Key sub;
    ASSERT_TRUE(PlatRegCreateKey(key.handle, name, &sub.handle));
    // The value bears the same name as the subkey just made. The two kinds are listed separately
    // and do not clash.
    SetText(key.handle, name, name);
  }
  EXPECT_EQ(SubkeyNames(key.handle), (std::vector<std::string>{"Alpha", "bravo", "charlie"}));
  // Values come in an order of the backend's: Windows keeps its own.
  EXPECT_EQ(Sorted(ValueNames(key.handle)),
            (std::vector<std::string>{"Alpha", "bravo", "charlie"}));

  char name[8];
  uint32_t size = sizeof name;
  // Three subkeys have the indexes 0 to 2, so 3 is the first one past the end.
  EXPECT_EQ(PlatRegEnumKey(key.handle, 3, name, &size), 0);
  EXPECT_EQ(PlatGetLastError(), ERROR_NO_MORE_ITEMS);
  size = sizeof name;
  // The largest index would become -1 if it were taken as a signed number; it has to count as past
  // the end.
  EXPECT_EQ(PlatRegEnumKey(key.handle, 0xFFFFFFFF, name, &size), 0);
  EXPECT_EQ(PlatGetLastError(), ERROR_NO_MORE_ITEMS);

  // "charlie" needs 8 bytes with its terminator; 7 are too few and stay untouched.
  memset(name, '#', sizeof name);
  size = 7;
  EXPECT_EQ(PlatRegEnumKey(key.handle, 2, name, &size), 0);
  EXPECT_EQ(PlatGetLastError(), ERROR_MORE_DATA);
  // A failed call reports the room needed, 8 with the terminator, while the successful one below
  // reports the length of the name, 7 without it. A caller that retries may pass the failed call's
  // size straight back.
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(std::string(name, 8), "########");
  size = 8;
  EXPECT_EQ(PlatRegEnumKey(key.handle, 2, name, &size), 1);
  EXPECT_EQ(size, 7u);
  EXPECT_STREQ(name, "charlie");

  // The value "Alpha" holds 6 bytes: a data buffer of 5 fails for both, and gives both sizes;
  // so does a name buffer of 5, and neither is written.
  Key one;
  // The key exists from the loop above, so this opens it. It holds no values of its own yet; the
  // value "Alpha" set earlier belongs to its parent.
  ASSERT_TRUE(PlatRegCreateKey(key.handle, "Alpha", &one.handle));
  SetText(one.handle, "Alpha", "Alpha");
  struct Case {
    // The name needs 6 bytes as well, so the rows make the data, the name, and then both too
    // small.
    uint32_t nameRoom, dataRoom;
  } tooSmall[] = {{8, 5}, {5, 8}, {5, 5}};
  char data[8];
  uint32_t type = 0, dataSize = 0;
  for (const Case &c : tooSmall) {
    memset(name, '#', sizeof name);
    memset(data, '#', sizeof data);
    size = c.nameRoom;
    dataSize = c.dataRoom;
    EXPECT_EQ(PlatRegEnumValue(one.handle, 0, name, &size, &type, data, &dataSize), 0);
    EXPECT_EQ(PlatGetLastError(), ERROR_MORE_DATA);
    // Also when the name alone would have fitted, its size comes back as the room needed,
    // terminator included.
    EXPECT_EQ(size, 6u) << c.nameRoom << " " << c.dataRoom;
    EXPECT_EQ(dataSize, 6u) << c.nameRoom << " " << c.dataRoom;
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(std::string(name, 8), "########");
  }
  dataSize = sizeof data;
  size = sizeof name;
  EXPECT_EQ(PlatRegEnumValue(one.handle, 0, name, &size, &type, data, &dataSize), 1);
  EXPECT_STREQ(name, "Alpha");
  EXPECT_EQ(size, 5u);
  // The data size is 6 where the name size is 5: the terminator is part of the stored data, but is
  // not counted in the length of a name.
  EXPECT_EQ(std::string(data, dataSize), std::string("Alpha", 6));
  size = 6;
  // There is one value, so index 1 is past the end.
  EXPECT_EQ(PlatRegEnumValue(one.handle, 1, name, &size, &type, data, &dataSize), 0);
  EXPECT_EQ(PlatGetLastError(), ERROR_NO_MORE_ITEMS);
}

TEST_F(PlatRegistryTest, DeletingAKeyTakesItsSubtreeAndNothingElse) {
  {
    // The inner scope ends these two keys before the delete, which leaves doomed as the test's one
    // handle into the deleted subtree.
    Key deep, sibling;
    ASSERT_TRUE(Create(HKEY_LOCAL_MACHINE, "Top\\Doomed\\Inner\\Leaf", &deep));
    SetText(deep.handle, "v", "gone");
    ASSERT_TRUE(Create(HKEY_LOCAL_MACHINE, "Top\\Kept", &sibling));
    SetText(sibling.handle, "v", "kept");
  }
  Key doomed;
  // Has both rights, so the failures after the delete cannot come from missing access.
  ASSERT_TRUE(Open(HKEY_LOCAL_MACHINE, "Top\\Doomed", &doomed, KEY_READ | KEY_WRITE));
  // The delete finds its key by another spelling, as opens do.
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

  // Deleting twice is not a quiet success: the second call reports that nothing was there.
  EXPECT_EQ(PlatRegDeleteKey(HKEY_LOCAL_MACHINE, "Top\\Doomed"), 0);
  EXPECT_EQ(PlatGetLastError(), ERROR_FILE_NOT_FOUND);
  // Either path would mean the key of the handle itself, here the whole root, and is refused. The
  // casts give both elements the one type that the list needs.
  for (const char *path : {(const char *)"", (const char *)nullptr}) {
    EXPECT_EQ(PlatRegDeleteKey(HKEY_LOCAL_MACHINE, path), 0);
    EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_PARAMETER);
  }
}

TEST_F(PlatRegistryTest, DeletingAValue) {
  Key key;
  ASSERT_TRUE(Create(HKEY_LOCAL_MACHINE, "Values", &key));
  SetText(key.handle, "Going", "x");
  SetText(key.handle, "Staying", "y");
  // Deleted in another spelling, and the first spelling no longer finds it either.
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
  // One character over the limit, paired with longestName exactly at it, so that a limit off by
  // one in either direction is caught.
  const std::string longName(PLAT_REG_MAX_KEY_NAME + 1, 'k');
  const std::string longestName(PLAT_REG_MAX_KEY_NAME, 'k');
  const std::string longValueName(PLAT_REG_MAX_VALUE_NAME + 1, 'v');
  // Starts null and must still be null after each row: a refused open or create hands out no
  // handle.
  PLATHKEY out = nullptr;
  char data[4];

  struct Case {
    const char *what;
    // Each call has one thing wrong with it, so the expected code belongs to that argument.
    std::function<int()> call;
    uint32_t error;
  } cases[] = {
      {"set through a reading handle",
       [&] { return PlatRegSetValue(reader.handle, "v", REG_SZ, "x", 2); }, ERROR_ACCESS_DENIED},
      {"delete a value through a reading handle",
       [&] { return PlatRegDeleteValue(reader.handle, "v"); }, ERROR_ACCESS_DENIED},
      {"null handle", [&] { return PlatRegSetValue(nullptr, "v", REG_SZ, "x", 2); },
       ERROR_INVALID_HANDLE},
      {"close a null handle", [&] { return PlatRegCloseKey(nullptr); }, ERROR_INVALID_HANDLE},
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
    // Without this, a call that failed but set no code could pass on the code of the row before.
    PlatSetLastError(0);
    EXPECT_EQ(c.call(), 0) << c.what;
    EXPECT_EQ(PlatGetLastError(), c.error) << c.what;
    EXPECT_EQ(out, nullptr) << c.what;
  }

  Key longest;
  // A name of exactly the allowed length is accepted.
  EXPECT_TRUE(Create(HKEY_LOCAL_MACHINE, longestName.c_str(), &longest));
  // Null data is valid when the size is 0. The refused case above differs only in claiming a size
  // of 1.
  EXPECT_EQ(PlatRegSetValue(writer.handle, "empty", REG_BINARY, nullptr, 0), 1);
  EXPECT_EQ(ReadValue(writer.handle, "empty").bytes, "");
  // A root handle was never opened, but closing it counts as success, so callers need not tell it
  // from an ordinary key.
  EXPECT_EQ(PlatRegCloseKey(HKEY_LOCAL_MACHINE), 1);
  EXPECT_EQ(PlatRegFlushKey(writer.handle), 1);
  // This test wrote nothing below the user root; flushing it still succeeds.
  EXPECT_EQ(PlatRegFlushKey(HKEY_CURRENT_USER), 1);
}

TEST_F(PlatRegistryTest, WritersInSeveralThreadsLoseNothing) {
  constexpr int kPerThread = 60;
  // Each thread opens a key of its own and shares no handle with the other. A failed ASSERT ends
  // that thread's work only, and the counts below would then fall short.
  auto writer = [](int which) {
    Key key;
    // Both threads may try to make Shared at the same moment. One creates it, and the other has to
    // open it without an error.
    ASSERT_TRUE(Create(HKEY_LOCAL_MACHINE, "Shared", &key));
    for (int i = 0; i < kPerThread; ++i) {
      std::string name = "t" + std::to_string(which) + "-" + std::to_string(i);
      // Half of the writes create a key of their own on the way, so that key rows race too.
      Key sub;
      // Both threads use the names k0 to k59, so they compete for the same 60 keys, and whichever
      // comes second must open what the first one made.
      ASSERT_TRUE(PlatRegCreateKey(key.handle, ("k" + std::to_string(i)).c_str(), &sub.handle))
          << PlatGetLastError();
      // The value names carry the thread's number, as in t0-5 and t1-5, so no write replaces
      // another and each must survive.
      ASSERT_EQ(PlatRegSetValue(key.handle, name.c_str(), REG_SZ, name.c_str(),
                                (uint32_t)name.size() + 1),
                1)
          << PlatGetLastError();
    }
  };
  std::thread a(writer, 0), b(writer, 1);
  // Both writers must be done before anything is counted.
  a.join();
  b.join();
  Key key;
  ASSERT_TRUE(Open(HKEY_LOCAL_MACHINE, "Shared", &key));
  // Two threads with 60 names each leave 120 values, but only 60 subkeys because those names are
  // shared. More subkeys would mean twins, fewer values a lost write.
  EXPECT_EQ(ValueNames(key.handle).size(), 2u * kPerThread);
  EXPECT_EQ(SubkeyNames(key.handle).size(), (size_t)kPerThread);
  for (int which = 0; which < 2; ++which) {
    for (int i = 0; i < kPerThread; ++i) {
      std::string name = "t" + std::to_string(which) + "-" + std::to_string(i);
      // Each text is its own name, so a value stored under the wrong name is found as well as a
      // missing one.
      EXPECT_EQ(ReadValue(key.handle, name.c_str()).bytes, name + '\0');
    }
  }
}

}  // namespace
