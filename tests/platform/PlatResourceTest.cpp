// Resource lookup: ids and names in their three forms, the language fallback, the failure codes,
// and the program's own table.
#include <stdlib.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/PlatError.h"
#include "platform/PlatResource.h"
#include "ScopedEnv.h"

namespace {

// The locale variables as one test case sets them (null: unset).
struct LOCALEENV {
  const char *all;
  const char *messages;
  const char *lang;
};

class ScopedLocale {
 public:
  explicit ScopedLocale(const LOCALEENV &env)
      : all_("LC_ALL", env.all), messages_("LC_MESSAGES", env.messages), lang_("LANG", env.lang) {}

 private:
  ScopedEnv all_, messages_, lang_;
};

const unsigned char kDialogEn[] = "dialog-en";
const unsigned char kDialogDe[] = "dialog-de";
const unsigned char kKey[] = "key";
const unsigned char kAlphaFr[] = "alpha-fr";
const unsigned char kAlphaDeAt[] = "alpha-de-at";
const unsigned char kEmpty[] = "";
const unsigned char kTableJa[] = "table-ja";

enum { kDialogEnIndex, kDialogDeIndex, kKeyIndex, kAlphaFrIndex, kAlphaDeAtIndex, kIconIndex,
       kTableJaIndex };

const PLATRESOURCEENTRY kEntries[] = {
    {PLAT_RT_DIALOG, 113, 0x0409, nullptr, nullptr, kDialogEn, 9},
    {PLAT_RT_DIALOG, 113, 0x0407, nullptr, nullptr, kDialogDe, 9},
    {256, 0, 0x0000, nullptr, "LBPTYCIPBO", kKey, 3},
    {0, 0, 0x040C, "CUSTOM", "Alpha", kAlphaFr, 8},
    {0, 0, 0x0C07, "CUSTOM", "Alpha", kAlphaDeAt, 11},
    {PLAT_RT_ICON, 1, 0x0409, nullptr, nullptr, kEmpty, 0},
    {PLAT_RT_MESSAGETABLE, 1, 0x0411, nullptr, nullptr, kTableJa, 8},
};
const PLATRESOURCETABLE kTable = {kEntries, sizeof(kEntries) / sizeof(kEntries[0])};

class PlatResourceTest : public ::testing::Test {
 protected:
  void SetUp() override { PlatResourceSetTable(&kTable); }
  void TearDown() override { PlatResourceSetTable(nullptr); }

  ScopedLocale locale_{{"C", nullptr, nullptr}};
};

const char *Id(uint16_t id) {
  return PlatResourceId(id);
}

struct FINDCASE {
  const char *what;
  const char *type;
  const char *name;
  uint16_t language;
  int expected;  // an index into kEntries, or -1
  uint32_t error;
};

TEST_F(PlatResourceTest, FindsByIdsNamesAndExactLanguages) {
  const FINDCASE cases[] = {
      {"integer ids", Id(5), Id(113), 0x0409, kDialogEnIndex, 0},
      {"# ids", "#5", "#113", 0x0407, kDialogDeIndex, 0},
      {"# id with leading zeros", "#0005", "#00113", 0x0409, kDialogEnIndex, 0},
      {"custom id type, name in other case", "#256", "lbptycipbo", 0x0000, kKeyIndex, 0},
      {"integer id for a # type", Id(256), "LBPTYCIPBO", 0x0400, kKeyIndex, 0},
      {"named type", "custom", "ALPHA", 0x040C, kAlphaFrIndex, 0},
      {"named type, other language", "Custom", "alpha", 0x0C07, kAlphaDeAtIndex, 0},
      {"language missing", Id(5), Id(113), 0x0410, -1, ERROR_RESOURCE_LANG_NOT_FOUND},
      {"the system default must match exactly", Id(5), Id(113), 0x0800, -1,
       ERROR_RESOURCE_LANG_NOT_FOUND},
      {"name missing", Id(5), Id(114), 0x0409, -1, ERROR_RESOURCE_NAME_NOT_FOUND},
      {"type missing", Id(6), Id(113), 0x0409, -1, ERROR_RESOURCE_TYPE_NOT_FOUND},
      {"a name is no type", "Alpha", Id(1), 0x0409, -1, ERROR_RESOURCE_TYPE_NOT_FOUND},
      {"an id does not match a name", "CUSTOM", Id(1), 0x040C, -1,
       ERROR_RESOURCE_NAME_NOT_FOUND},
      {"a name does not match an id", Id(5), "D113", 0x0409, -1, ERROR_RESOURCE_NAME_NOT_FOUND},
      {"a prefix is no match", "CUSTO", "Alpha", 0x040C, -1, ERROR_RESOURCE_TYPE_NOT_FOUND},
      {"id 0", Id(0), Id(113), 0x0409, -1, ERROR_INVALID_PARAMETER},
      {"null name", Id(5), nullptr, 0x0409, -1, ERROR_INVALID_PARAMETER},
      {"empty name", Id(5), "", 0x0409, -1, ERROR_INVALID_PARAMETER},
      {"# alone", "#", Id(113), 0x0409, -1, ERROR_INVALID_PARAMETER},
      {"# 0", Id(5), "#0", 0x0409, -1, ERROR_INVALID_PARAMETER},
      {"# above 65535", Id(5), "#65536", 0x0409, -1, ERROR_INVALID_PARAMETER},
      {"# with a letter", Id(5), "#11a", 0x0409, -1, ERROR_INVALID_PARAMETER},
      {"# with a sign", "#-5", Id(113), 0x0409, -1, ERROR_INVALID_PARAMETER},
  };
  for (const FINDCASE &c : cases) {
    SCOPED_TRACE(c.what);
    PlatSetLastError(0);
    PLATRESOURCE found = PlatResourceFind(nullptr, c.type, c.name, c.language);
    if (c.expected >= 0) {
      EXPECT_EQ(found, &kEntries[c.expected]);
    } else {
      EXPECT_EQ(found, nullptr);
      EXPECT_EQ(PlatGetLastError(), c.error);
    }
  }
}

struct FALLBACKCASE {
  const char *locale;
  const char *type;
  const char *name;
  int expected;
};

// Neutral first, then the user's language exactly, then the user's language in another country,
// then English (United States), then the first the table lists.
TEST_F(PlatResourceTest, FallbackOrderFollowsTheUsersLanguage) {
  const FALLBACKCASE cases[] = {
      {"C", Id(5), Id(113), kDialogEnIndex},
      {"de_DE.UTF-8", Id(5), Id(113), kDialogDeIndex},
      {"de_AT.UTF-8", Id(5), Id(113), kDialogDeIndex},
      {"fr_FR", Id(5), Id(113), kDialogEnIndex},
      {"de_AT", "CUSTOM", "Alpha", kAlphaDeAtIndex},
      {"de_DE", "CUSTOM", "Alpha", kAlphaDeAtIndex},
      {"fr_CA", "CUSTOM", "Alpha", kAlphaFrIndex},
      {"C", "CUSTOM", "Alpha", kAlphaFrIndex},
      {"de_DE", "#256", "LBPTYCIPBO", kKeyIndex},
      {"C", Id(11), Id(1), kTableJaIndex},
  };
  for (const FALLBACKCASE &c : cases) {
    for (uint16_t language : {PLAT_LANG_NEUTRAL, PLAT_LANG_DEFAULT}) {
      SCOPED_TRACE(std::string(c.locale) + " " + std::to_string(language));
      ScopedLocale locale({c.locale, nullptr, nullptr});
      EXPECT_EQ(PlatResourceFind(nullptr, c.type, c.name, language), &kEntries[c.expected]);
    }
  }
}

struct USERLANGUAGECASE {
  LOCALEENV env;
  uint16_t expected;
};

TEST(PlatLanguageUserDefault, ReadsTheMessagesLocale) {
  const USERLANGUAGECASE cases[] = {
      {{nullptr, nullptr, nullptr}, 0x0409},
      {{"", "", ""}, 0x0409},
      {{"C", nullptr, nullptr}, 0x0409},
      {{"POSIX", nullptr, nullptr}, 0x0409},
      {{"C.UTF-8", nullptr, nullptr}, 0x0409},
      {{nullptr, nullptr, "de_DE.UTF-8"}, 0x0407},
      {{nullptr, "fr_CA.UTF-8", "de_DE.UTF-8"}, 0x0C0C},
      {{"ja_JP.eucJP", "fr_CA", "de_DE"}, 0x0411},
      {{"", "en_GB", "de_DE"}, 0x0809},
      {{nullptr, nullptr, "pt_BR"}, 0x0416},
      {{nullptr, nullptr, "pt_PT@euro"}, 0x0816},
      {{nullptr, nullptr, "sv"}, 0x041D},
      {{nullptr, nullptr, "de_XX"}, 0x0407},
      {{nullptr, nullptr, "xx_YY"}, 0x0409},
      {{nullptr, nullptr, "german"}, 0x0409},
      {{nullptr, nullptr, "de-DE"}, 0x0409},
  };
  for (const USERLANGUAGECASE &c : cases) {
    SCOPED_TRACE(std::string(c.env.all ? c.env.all : "-") + " " +
                 (c.env.messages ? c.env.messages : "-") + " " + (c.env.lang ? c.env.lang : "-"));
    ScopedLocale locale(c.env);
    EXPECT_EQ(PlatLanguageUserDefault(), c.expected);
  }
}

TEST_F(PlatResourceTest, LoadsTheBytesOfAFoundResource) {
  PLATRESOURCE found = PlatResourceFind(nullptr, "#256", "LBPTYCIPBO", PLAT_LANG_NEUTRAL);
  ASSERT_NE(found, nullptr);
  PLATRESOURCEDATA data = PlatResourceLoad(PlatModuleSelf(), found);
  ASSERT_NE(data, nullptr);
  const void *bytes = PlatResourceLock(data);
  EXPECT_EQ(bytes, static_cast<const void *>(kKey));
  EXPECT_EQ(PlatResourceSize(nullptr, found), 3u);
  EXPECT_EQ(PlatResourceFree(data), 1);
}

TEST_F(PlatResourceTest, AnEmptyResourceHasBytesButNoSize) {
  PLATRESOURCE found = PlatResourceFind(nullptr, Id(PLAT_RT_ICON), Id(1), 0x0409);
  ASSERT_NE(found, nullptr);
  EXPECT_NE(PlatResourceLoad(nullptr, found), nullptr);
  PlatSetLastError(0);
  EXPECT_EQ(PlatResourceSize(nullptr, found), 0u);
  EXPECT_EQ(PlatGetLastError(), 0u);
}

TEST_F(PlatResourceTest, RejectsForeignModulesAndHandles) {
  const char other = 0;
  PLATMODULE foreign = &other;
  PLATRESOURCE found = PlatResourceFind(nullptr, Id(5), Id(113), 0x0409);
  ASSERT_NE(found, nullptr);

  PlatSetLastError(0);
  EXPECT_EQ(PlatResourceFind(foreign, Id(5), Id(113), 0x0409), nullptr);
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(PlatResourceLoad(foreign, found), nullptr);
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(PlatResourceSize(foreign, found), 0u);
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_HANDLE);

  // A copy of an entry is not an entry of the table, nor is a pointer into the middle of one.
  PLATRESOURCEENTRY copy = kEntries[0];
  EXPECT_EQ(PlatResourceLoad(nullptr, &copy), nullptr);
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_HANDLE);
  const PLATRESOURCEENTRY *inside = reinterpret_cast<const PLATRESOURCEENTRY *>(
      reinterpret_cast<const char *>(&kEntries[1]) + 4);
  EXPECT_EQ(PlatResourceLoad(nullptr, inside), nullptr);
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_HANDLE);

  EXPECT_EQ(PlatResourceLoad(nullptr, nullptr), nullptr);
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_PARAMETER);
  PlatSetLastError(0);
  EXPECT_EQ(PlatResourceLock(nullptr), nullptr);
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(PlatResourceTest, AProgramWithoutResources) {
  const PLATRESOURCETABLE empty = {nullptr, 0};
  PlatResourceSetTable(&empty);
  PlatSetLastError(0);
  EXPECT_EQ(PlatResourceFind(nullptr, Id(5), Id(113), 0x0409), nullptr);
  EXPECT_EQ(PlatGetLastError(), ERROR_RESOURCE_DATA_NOT_FOUND);
  PlatResourceSetTable(&kTable);
}

TEST(PlatResourceBuiltIn, CarriesTheMessageTable) {
  PlatResourceSetTable(nullptr);
  EXPECT_NE(PlatModuleSelf(), nullptr);
  EXPECT_EQ(PlatModuleSelf(), PlatModuleSelf());
  PLATRESOURCE found = PlatResourceFind(PlatModuleSelf(), Id(PLAT_RT_MESSAGETABLE), Id(1),
                                        PLAT_LANG_ENGLISH_US);
  ASSERT_NE(found, nullptr);
  EXPECT_GT(PlatResourceSize(nullptr, found), 4u);
  EXPECT_EQ(PlatResourceFind(nullptr, "#11", "#1", PLAT_LANG_DEFAULT), found);
}

}  // namespace
