// Resource lookup on both builds: ids and names in their three forms, exact languages, the
// fallback order whatever the user's language, the failure codes, and the program's own
// resources.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/PlatError.h"
#include "platform/PlatResource.h"
#include "PlatResourceFixture.h"

namespace {

// Checks resource lookup, loading and failure codes against the small table that the fixture
// installs before each test and takes out afterwards. Two pieces of state are shared: the
// installed table and the last error code. A test that installs a table of its own puts kTable
// back before its locals go away, and error checks mostly clear the code first. Found resources
// are compared by address, so a result must be the table's own entry. The last test leaves the
// fixture out and looks into the program's own resources.
struct FINDCASE {
  const char *what;
  const char *type;
  const char *name;
  uint16_t language;
  int expected;  // an index into kEntries, or -1
  // Compared only when expected is -1; the rows that succeed leave it 0.
  uint32_t error;
};

TEST_F(PlatResourceTest, FindsByIdsNamesAndExactLanguages) {
  // The failure rows pin the order of the checks: type, then name, then language. Type 5 with name
  // 113 exists in 0x0409 and 0x0407, so asking for 0x0410 fails on the language, while type 6
  // fails on the type although some entry has the name 113.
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
    // Cleared for each row, so that a code left by the row before cannot satisfy this one.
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

// The order of the fallback, with the languages of the table made from the user's own, so that
// it holds whatever language the system gives the user: neutral, the user's, the user's in
// another country, English (United States), then the first listed. Each step takes the best
// language away.
TEST_F(PlatResourceTest, FallbackOrderWhateverTheUsersLanguage) {
  const uint16_t user = PlatLanguageUserDefault();
  // The low 10 bits are the language and the bits above them the country. Country 1 becomes 2 and
  // any other becomes 1, so the result always differs from the user's own: 0x0407 gives 0x0807,
  // and 0x0C07 gives 0x0407.
  const uint16_t sameLanguage =
      static_cast<uint16_t>((user & 0x3FF) | ((user >> 10) == 1 ? 0x0800 : 0x0400));
  // Must not share the user's language, or it would match as another country's variant: a Japanese
  // user (0x11) gets 0x0412 instead of 0x0411.
  const uint16_t other = (user & 0x3FF) == 0x11 ? 0x0412 : 0x0411;
  const unsigned char bytes[] = "x";
  // An English user's own or other-country language is English (United States) already.
  std::vector<uint16_t> order = {PLAT_LANG_NEUTRAL, user, sameLanguage};
  // A language listed twice would lose both entries in its first round, and its second round would
  // then find something else.
  if (PLAT_LANG_ENGLISH_US != user && PLAT_LANG_ENGLISH_US != sameLanguage) {
    order.push_back(PLAT_LANG_ENGLISH_US);
  }
  order.push_back(other);
  std::vector<PLATRESOURCEENTRY> entries;
  // Filled from worst to best, so a lookup that merely took the first entry would fail until only
  // the last step is left.
  for (size_t i = order.size(); i-- > 0;) {
    entries.push_back({0, 0, order[i], "ORDER", "X", bytes, 1});
  }
  entries.push_back({0, 0, 0x0415, "ORDER", "X", bytes, 1});  // listed after the other one
  for (uint16_t expected : order) {
    SCOPED_TRACE(expected);
    // Built anew each round because the erase below changes the count.
    const PLATRESOURCETABLE table = {entries.data(), static_cast<uint32_t>(entries.size())};
    PlatResourceSetTable(&table);
    for (uint16_t language : {PLAT_LANG_NEUTRAL, PLAT_LANG_DEFAULT}) {
      PLATRESOURCE found = PlatResourceFind(nullptr, "ORDER", "X", language);
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->language, expected);
    }
    // Removes by language, not position; for a Polish user the closing 0x0415 entry goes together
    // with the user's own.
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const PLATRESOURCEENTRY &entry) {
                                   return entry.language == expected;
                                 }),
                  entries.end());
  }
  PlatResourceSetTable(&kTable);
}

TEST_F(PlatResourceTest, LoadsTheBytesOfAFoundResource) {
  PLATRESOURCE found = PlatResourceFind(nullptr, "#256", "LBPTYCIPBO", PLAT_LANG_NEUTRAL);
  ASSERT_NE(found, nullptr);
  PLATRESOURCEDATA data = PlatResourceLoad(PlatModuleSelf(), found);
  ASSERT_NE(data, nullptr);
  const void *bytes = PlatResourceLock(data);
  // The very address given in the table: the bytes are not copied.
  EXPECT_EQ(bytes, static_cast<const void *>(kKey));
  // The size comes from the entry, not the array, which has a fourth byte for the terminating
  // zero.
  EXPECT_EQ(PlatResourceSize(nullptr, found), 3u);
  EXPECT_EQ(PlatResourceFree(data), 1);
}

TEST_F(PlatResourceTest, AnEmptyResourceHasBytesButNoSize) {
  PLATRESOURCE found = PlatResourceFind(nullptr, Id(PLAT_RT_ICON), Id(1), 0x0409);
  ASSERT_NE(found, nullptr);
  EXPECT_NE(PlatResourceLoad(nullptr, found), nullptr);
  // A size of 0 is also what a failure returns, so only the untouched error code shows that this
  // call succeeded.
  PlatSetLastError(0);
  EXPECT_EQ(PlatResourceSize(nullptr, found), 0u);
  EXPECT_EQ(PlatGetLastError(), 0u);
}

TEST_F(PlatResourceTest, RejectsForeignModulesAndHandles) {
  const char other = 0;
  PLATMODULE foreign = &other;
  // A valid resource, so that in the calls below the module is the only thing wrong.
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
  // This address lies within the table, so a check of the table's bounds alone would accept it.
  const PLATRESOURCEENTRY *inside = reinterpret_cast<const PLATRESOURCEENTRY *>(
      reinterpret_cast<const char *>(&kEntries[1]) + 4);
  EXPECT_EQ(PlatResourceLoad(nullptr, inside), nullptr);
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_HANDLE);

  EXPECT_EQ(PlatResourceLoad(nullptr, nullptr), nullptr);
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_PARAMETER);
  // The call before left this same code, so it has to be cleared to prove that the lock sets it.
  PlatSetLastError(0);
  EXPECT_EQ(PlatResourceLock(nullptr), nullptr);
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(PlatResourceTest, AProgramWithoutResources) {
  // A table with no entries is not the same as no table: a null one selects the program's own
  // resources, as the last test does.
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
  // The default language follows the user, so this holds only while the program has no message
  // table that the fallback order puts before the English one.
  EXPECT_EQ(PlatResourceFind(nullptr, "#11", "#1", PLAT_LANG_DEFAULT), found);
}

}  // namespace
