// The Linux backend's own language choices: the user's language read from the locale variables,
// and the fallback order that follows it.
#include <string>

#include <gtest/gtest.h>

#include "platform/PlatResource.h"
#include "PlatResourceFixture.h"

namespace {

// A suite of its own: gtest keeps one fixture class to a suite name across the program.
class PlatResourcePosixTest : public PlatResourceTest {};

struct FALLBACKCASE {
  const char *locale;
  const char *type;
  const char *name;
  int expected;
};

// Neutral first, then the user's language exactly, then the user's language in another country,
// then English (United States), then the first the table lists.
TEST_F(PlatResourcePosixTest, FallbackOrderFollowsTheUsersLanguage) {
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

}  // namespace
