// Message lookup on both builds, over the program's own message table: every message of its
// source, the buffer and flag rules, modules, languages, and the order of the two sources.
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/PlatError.h"
#include "platform/PlatMessage.h"
#include "platform/PlatResource.h"
#include "tests/platform/PlatMessageFixture.h"

namespace {

const char kNullFree[] = "Attempt to free a NULL pointer.\r\n";

// The program's own resources for every case, whatever a test before it left set.
class PlatMessageOwnTableTest : public ::testing::Test {
 protected:
  void SetUp() override { PlatResourceSetTable(nullptr); }
};

// Every line of the message source must come back from the program's own table, which the
// build compiled from it; a few rows are named outright so that a wrong source fails too.
TEST_F(PlatMessageOwnTableTest, ServesEveryMessageOfItsSource) {
  std::string source = __FILE__;
  source = source.substr(0, source.rfind("/tests/")) + "/resources/Messages.txt";
  std::ifstream in(source);
  ASSERT_TRUE(in.good()) << source;
  std::string line;
  int checked = 0;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == ';') continue;
    std::istringstream fields(line);
    std::string idText, text;
    fields >> idText;
    std::getline(fields >> std::ws, text);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
    uint32_t id = static_cast<uint32_t>(strtoul(idText.c_str(), nullptr, 0));
    SCOPED_TRACE(idText);
    EXPECT_EQ(Format(kModule | kIgnore, id), text + "\r\n");
    ++checked;
  }
  EXPECT_GT(checked, 0);

  const MESSAGE named[] = {
      {0x85100000, "ASSERTION!\r\n"},
      {0x8510006C, "KILN_ERROR_NOT_ARCHIVE\r\n"},
      {0x85100076, "KILN_ERROR_REQUIRES_CODEC\r\n"},
      {0x85100081, kNullFree},
      {0x88760005, "DDERR_ALREADYINITIALIZED\r\n"},
      {0x887601C2, "DDERR_SURFACELOST\r\n"},
      {0x887602A8, "DDERR_NOTPAGELOCKED\r\n"},
      {0x8878000A, "DSERR_ALLOCATED\r\n"},
      {0x88780096, "DSERR_BUFFERLOST\r\n"},
      {0x887800AA, "DSERR_UNINITIALIZED\r\n"},
  };
  for (const MESSAGE &message : named) {
    SCOPED_TRACE(message.id);
    EXPECT_EQ(Format(kModule | kIgnore, message.id), message.text);
    EXPECT_EQ(Format(kModule, message.id), message.text);  // no escapes to expand
  }
  PlatSetLastError(0);
  EXPECT_EQ(Format(kModule | kIgnore, 0x85100082), "");
  EXPECT_EQ(PlatGetLastError(), ERROR_MR_MID_NOT_FOUND);
}

TEST_F(PlatMessageOwnTableTest, TheTextAndItsTerminatorMustFit) {
  const uint32_t length = static_cast<uint32_t>(strlen(kNullFree));
  uint32_t stored = 99;
  EXPECT_EQ(Format(kModule | kIgnore, 0x85100081, PLAT_LANG_DEFAULT, length + 1, &stored),
            kNullFree);
  EXPECT_EQ(stored, length);
  for (uint32_t size : {length, 1u}) {
    SCOPED_TRACE(size);
    PlatSetLastError(0);
    EXPECT_EQ(Format(kModule | kIgnore, 0x85100081, PLAT_LANG_DEFAULT, size, &stored), "");
    EXPECT_EQ(stored, 0u);
    EXPECT_EQ(PlatGetLastError(), ERROR_INSUFFICIENT_BUFFER);
  }

  char untouched[4] = "abc";
  EXPECT_EQ(PlatMessageFormat(kModule | kIgnore, nullptr, 0x85100081, 0, untouched, 0), 0u);
  EXPECT_EQ(PlatGetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_STREQ(untouched, "abc");
  EXPECT_EQ(PlatMessageFormat(kModule | kIgnore, nullptr, 0x85100081, 0, nullptr, 64), 0u);
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(PlatMessageOwnTableTest, RejectsFlagsAndLanguagesItDoesNotServe) {
  ExpectFlagsRejected(0x85100081);
}

TEST_F(PlatMessageOwnTableTest, LanguagesAndModules) {
  EXPECT_EQ(Format(kModule | kIgnore, 0x85100081, PLAT_LANG_NEUTRAL), kNullFree);
  EXPECT_EQ(Format(kModule | kIgnore, 0x85100081, PLAT_LANG_ENGLISH_US), kNullFree);
  PlatSetLastError(0);
  EXPECT_EQ(Format(kModule | kIgnore, 0x85100081, 0x0407), "");
  EXPECT_EQ(PlatGetLastError(), ERROR_RESOURCE_LANG_NOT_FOUND);

  const char other = 0;
  char buffer[64] = "x";
  PlatSetLastError(0);
  EXPECT_EQ(PlatMessageFormat(kModule | kIgnore, &other, 0x85100081, 0, buffer, sizeof buffer),
            0u);
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(PlatMessageFormat(kModule | kIgnore, PlatModuleSelf(), 0x85100081, 0, buffer,
                              sizeof buffer),
            strlen(kNullFree));
}

// The table answers first; an id it lacks goes on to the system's texts only when both are
// asked for.
TEST_F(PlatMessageOwnTableTest, WithBothSourcesTheTableComesFirst) {
  EXPECT_EQ(Format(kModule | kSystem | kIgnore, 0x85100081), kNullFree);
  std::string system = Format(kSystem | kIgnore, ERROR_FILE_NOT_FOUND);
  ASSERT_GT(system.size(), 2u);
  EXPECT_EQ(system.substr(system.size() - 2), "\r\n");
  EXPECT_EQ(Format(kModule | kSystem | kIgnore, ERROR_FILE_NOT_FOUND), system);
  PlatSetLastError(0);
  EXPECT_EQ(Format(kModule | kIgnore, ERROR_FILE_NOT_FOUND), "");
  EXPECT_EQ(PlatGetLastError(), ERROR_MR_MID_NOT_FOUND);
  PlatSetLastError(0);
  EXPECT_EQ(Format(kModule | kSystem | kIgnore, 0x12345678), "");
  EXPECT_EQ(PlatGetLastError(), ERROR_MR_MID_NOT_FOUND);
}

}  // namespace
