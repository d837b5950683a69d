// The resource table that the lookup tests install, with the locale a test case runs in.
#pragma once
#include <stdint.h>

#include <gtest/gtest.h>

#include "platform/PlatResource.h"
#include "ScopedEnv.h"

// Each test file gets its own copy, so that the table stays internal to it.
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

}  // namespace
