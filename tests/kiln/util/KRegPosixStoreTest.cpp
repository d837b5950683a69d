// The registry layer over the Linux store, whose hives are files (platform/posix/PlatRegistry.cpp):
// reading leaves the files as they are, a read-only or damaged hive file reaches the caller as
// the store's code, and a text comes back byte for byte as it was stored, so that an
// unterminated text can fill a buffer of its own size. (Windows' registry converts texts to the
// ANSI code page on the way out and wants room for a terminator there.)
#include <gtest/gtest.h>
#include <string.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "kiln/err/KErr.h"
#include "kiln/util/KReg.h"
#include "kiln/util/KRegInternal.h"
#include "platform/PlatError.h"
#include "platform/PlatRegistry.h"
#include "tests/support/TempRegistry.h"
#include "tests/support/TestFiles.h"

namespace {

namespace fs = std::filesystem;

class KRegPosixStore : public ::testing::Test {
 protected:
  TempRegistry registry_;
};

TEST_F(KRegPosixStore, ReadingLeavesTheHiveFilesAsTheyAre) {
  ASSERT_EQ(KRegSetNumber("Other", "n", 0, 1), 1);
  const std::string before = ReadAll(registry_.MachineHive());
  char text[8];
  uint32_t number = 0;
  EXPECT_EQ(KRegGetText("Archives", "VorgathInstall", 0, text, sizeof text), 0);
  EXPECT_EQ(KRegGetNumber("Other", "n", KREG_CURRENT_USER, &number), 0);
  EXPECT_EQ(ReadAll(registry_.MachineHive()), before);
  EXPECT_FALSE(fs::exists(registry_.UserHive()));
}

TEST_F(KRegPosixStore, TextsThatFillTheBuffer) {
  ASSERT_EQ(KRegStore("Conv", "unterminated", 0, REG_SZ, "abcd", 4), 1) << KErrGetCode();
  ASSERT_EQ(KRegStore("Conv", "inner nul", 0, REG_SZ, "ab\0cd", 5), 1) << KErrGetCode();
  struct Case {
    const char *name;
    bool whole;  // KRegGetString, else KRegGetText
    uint32_t size;
    int result;
    uint32_t error;
    std::string expected;  // the buffer's bytes that matter
  } cases[] = {
      // A text that fills the buffer gives up its last character for the terminator.
      {"unterminated", false, 4, 1, 0, std::string("abc", 4)},
      // Filling the buffer leaves no room for the terminator, and a cut text is another text.
      {"unterminated", true, 4, 0, ERROR_INVALID_DATA, std::string("", 1)},
      {"inner nul", true, 5, 1, 0, std::string("ab", 3)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.whole ? " whole" : " as text"));
    const uint32_t size = c.size;
    // Exactly size bytes on the heap: a byte written or read past them trips the sanitizer.
    std::unique_ptr<char[]> buffer(new char[size]);
    memset(buffer.get(), '#', size);
    KErrSetCode(0);
    EXPECT_EQ(c.whole ? KRegGetString("Conv", c.name, 0, buffer.get(), size)
                      : KRegGetText("Conv", c.name, 0, buffer.get(), size),
              c.result);
    if (!c.result) {
      EXPECT_EQ(KErrGetCode(), c.error);
    }
    EXPECT_EQ(std::string(buffer.get(), c.expected.size()), c.expected);
  }
}

TEST_F(KRegPosixStore, AReadOnlyHiveRefusesWritesAndKeepsItsValues) {
  ASSERT_EQ(KRegSetText("Archives", "VorgathInstall", 0, "/opt/vorgath"), 1);
  const std::string before = ReadAll(registry_.MachineHive());
  fs::permissions(registry_.MachineHive(),
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  struct Case {
    const char *what;
    std::function<int()> write;
  } cases[] = {
      {"text", [] { return KRegSetText("Archives", "VorgathInstall", 0, "/elsewhere"); }},
      {"number in a new key", [] { return KRegSetNumber("New", "n", 0, 1); }},
      {"flushed blob", [] { return KRegSetBlob("Archives", "b", KREG_FLUSH, "x", 1); }},
  };
  for (const Case &c : cases) {
    KErrSetCode(0);
    EXPECT_EQ(c.write(), 0) << c.what;
    EXPECT_EQ(KErrGetCode(), ERROR_ACCESS_DENIED) << c.what;
  }
  EXPECT_EQ(ReadAll(registry_.MachineHive()), before);
  char text[32];
  ASSERT_EQ(KRegGetText("Archives", "VorgathInstall", 0, text, sizeof text), 1);
  EXPECT_STREQ(text, "/opt/vorgath");
}

TEST_F(KRegPosixStore, ADamagedHiveGivesBadDb) {
  fs::create_directories(registry_.Dir());
  std::string garbage(6000, '\0');
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = (char)(i * 7 + 3);
  WriteAll(registry_.MachineHive(), garbage);
  char text[16];
  uint32_t number = 4;
  EXPECT_EQ(KRegGetText("Archives", "VorgathInstall", 0, text, sizeof text), 0);
  EXPECT_EQ(KErrGetCode(), ERROR_BADDB);
  EXPECT_EQ(KRegGetNumber("Archives", "VorgathInstall", 0, &number), 0);
  EXPECT_EQ(KErrGetCode(), ERROR_BADDB);
  EXPECT_EQ(number, 4u);
  EXPECT_EQ(KRegSetText("Archives", "VorgathInstall", 0, "x"), 0);
  EXPECT_EQ(KErrGetCode(), ERROR_BADDB);
  EXPECT_EQ(ReadAll(registry_.MachineHive()), garbage);
  // The user's hive is a file of its own and works on.
  EXPECT_EQ(KRegSetText("Archives", "VorgathInstall", KREG_CURRENT_USER, "x"), 1);
}

}  // namespace
