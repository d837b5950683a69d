// Tests of the registry on Windows: the system's own value types and conversions, its path rules,
// a deleted tree with keys at several depths, and no hive files of ours.
#include "platform/PlatRegistry.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "platform/PlatEnvironment.h"
#include "platform/PlatError.h"
#include "tests/platform/PlatRegistryTestSupport.h"
#include "tests/support/TempRegistry.h"

namespace {

// Every byte of a literal, its terminator included.
template <size_t N>
std::string Bytes(const char (&literal)[N]) {
  return std::string(literal, N);
}

class PlatRegistryWin32Test : public ::testing::Test {
 protected:
  TempRegistry registry_;
};

TEST_F(PlatRegistryWin32Test, TextTypesRoundTripThroughTheSystemsConversion) {
  // Texts are stored converted from UTF-8 and given back converted to it, so their bytes must
  // come back as they went in, terminators and all.
  struct Case {
    const char *name;
    uint32_t type;
    std::string bytes;
  } cases[] = {
      {"expandable", REG_EXPAND_SZ, Bytes("%SystemRoot%\\x;%NOSUCHNAME%")},
      {"multi", REG_MULTI_SZ, Bytes("one\0two words\0")},
      {"empty multi", REG_MULTI_SZ, Bytes("")},
      {"beyond ASCII", REG_SZ, Bytes(u8"Caf\u00e9 \u0442\u0435\u0441\u0442 \U0001F600")},
  };
  Key key;
  ASSERT_TRUE(Create(HKEY_CURRENT_USER, "Types", &key));
  for (const Case &c : cases) {
    ASSERT_EQ(PlatRegSetValue(key.handle, c.name, c.type, c.bytes.data(), (uint32_t)c.bytes.size()),
              1)
        << c.name << " " << PlatGetLastError();
  }
  Key reader;
  ASSERT_TRUE(Open(HKEY_CURRENT_USER, "Types", &reader));
  for (const Case &c : cases) {
    Read read = ReadValue(reader.handle, c.name);
    EXPECT_EQ(read.error, 0u) << c.name;
    EXPECT_EQ(read.type, c.type) << c.name;
    EXPECT_EQ(read.bytes, c.bytes) << c.name;
  }
  // An expandable text stays unexpanded in the registry; expanding is the reader's business.
  char expanded[512];
  Read read = ReadValue(reader.handle, "expandable");
  ASSERT_GT(PlatExpandEnvironmentStrings(read.bytes.c_str(), expanded, sizeof expanded), 0u);
  EXPECT_EQ(std::string(expanded).find("%SystemRoot%"), std::string::npos) << expanded;
  EXPECT_NE(std::string(expanded).find("%NOSUCHNAME%"), std::string::npos) << expanded;
}

TEST_F(PlatRegistryWin32Test, PathsAreTheSystems) {
  Key made;
  ASSERT_TRUE(Create(HKEY_CURRENT_USER, "Alpha\\Beta", &made));
  // A slash is part of a name, not a separator.
  Key slashed;
  ASSERT_TRUE(Create(HKEY_CURRENT_USER, "Alpha/Beta", &slashed));
  Key alpha;
  ASSERT_TRUE(Open(HKEY_CURRENT_USER, "Alpha", &alpha));
  EXPECT_EQ(SubkeyNames(alpha.handle), std::vector<std::string>{"Beta"});
  Key root;
  ASSERT_TRUE(Open(HKEY_CURRENT_USER, "", &root));
  EXPECT_EQ(SubkeyNames(root.handle), (std::vector<std::string>{"Alpha", "Alpha/Beta"}));

  Key key;
  EXPECT_FALSE(Open(HKEY_CURRENT_USER, "\\Alpha", &key));
  EXPECT_EQ(PlatGetLastError(), ERROR_BAD_PATHNAME);
  EXPECT_EQ(key.handle, nullptr);
}

TEST_F(PlatRegistryWin32Test, DeletingATreeTakesEveryDepth) {
  // Wide and deep: each key below has subkeys of its own, and values at every level.
  for (const char *path : {"Tree\\A\\A1\\A11", "Tree\\A\\A2", "Tree\\B\\B1\\B11\\B111",
                           "Tree\\C"}) {
    Key key;
    ASSERT_TRUE(Create(HKEY_CURRENT_USER, path, &key));
    SetText(key.handle, "v", path);
  }
  Key kept;
  ASSERT_TRUE(Create(HKEY_CURRENT_USER, "TreeKept", &kept));
  ASSERT_EQ(PlatRegDeleteKey(HKEY_CURRENT_USER, "Tree"), 1) << PlatGetLastError();
  Key root;
  ASSERT_TRUE(Open(HKEY_CURRENT_USER, "", &root));
  EXPECT_EQ(SubkeyNames(root.handle), std::vector<std::string>{"TreeKept"});
}

TEST_F(PlatRegistryWin32Test, ThereAreNoHiveFilesOfOurs) {
  char path[16];
  memset(path, '#', sizeof path);
  EXPECT_EQ(PlatRegHivePath(HKEY_LOCAL_MACHINE, path, sizeof path), 0);
  EXPECT_EQ(PlatGetLastError(), ERROR_CALL_NOT_IMPLEMENTED);
  EXPECT_EQ(path[0], '\0');
}

}  // namespace
