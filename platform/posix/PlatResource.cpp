// Resource lookup in the table that the build step links into the program, and the user's
// language id that the lookup's fallback order and the system texts start from.
#include "platform/PlatResource.h"

#include <stdlib.h>
#include <string.h>

#include "platform/PlatError.h"
#include "platform/PlatResourceInternal.h"

namespace {

// The program's one module; its address is the handle, so it is never null.
const char s_selfModule = 0;

const PLATRESOURCETABLE *s_activeTable = nullptr;

const PLATRESOURCETABLE *ActiveTable() {
  return s_activeTable != nullptr ? s_activeTable : PlatResourceBuiltIn();
}

bool IsOwnModule(PLATMODULE module) {
  return module == nullptr || module == PlatModuleSelf();
}

// Language ids for locale names. A language without its country gets its default sublanguage
// (sublanguage 1); the rows with a country are those whose id differs from that.
struct LOCALELANGUAGE {
  const char *language;
  const char *country;  // null: any country not listed
  uint16_t id;
};

const LOCALELANGUAGE kLocaleLanguages[] = {
    {"ar", nullptr, 0x0401}, {"bg", nullptr, 0x0402}, {"ca", nullptr, 0x0403},
    {"zh", "CN", 0x0804},    {"zh", "HK", 0x0C04},    {"zh", "SG", 0x1004},
    {"zh", nullptr, 0x0404}, {"cs", nullptr, 0x0405}, {"da", nullptr, 0x0406},
    {"de", "CH", 0x0807},    {"de", "AT", 0x0C07},    {"de", "LU", 0x1007},
    {"de", nullptr, 0x0407}, {"el", nullptr, 0x0408}, {"en", "GB", 0x0809},
    {"en", "AU", 0x0C09},    {"en", "CA", 0x1009},    {"en", "NZ", 0x1409},
    {"en", "IE", 0x1809},    {"en", nullptr, 0x0409}, {"es", "MX", 0x080A},
    {"es", "ES", 0x0C0A},    {"es", nullptr, 0x040A}, {"fi", nullptr, 0x040B},
    {"fr", "BE", 0x080C},    {"fr", "CA", 0x0C0C},    {"fr", "CH", 0x100C},
    {"fr", nullptr, 0x040C}, {"he", nullptr, 0x040D}, {"hu", nullptr, 0x040E},
    {"is", nullptr, 0x040F}, {"it", "CH", 0x0810},    {"it", nullptr, 0x0410},
    {"ja", nullptr, 0x0411}, {"ko", nullptr, 0x0412}, {"nl", "BE", 0x0813},
    {"nl", nullptr, 0x0413}, {"nb", nullptr, 0x0414}, {"no", nullptr, 0x0414},
    {"nn", nullptr, 0x0814}, {"pl", nullptr, 0x0415}, {"pt", "PT", 0x0816},
    {"pt", nullptr, 0x0416}, {"ro", nullptr, 0x0418}, {"ru", nullptr, 0x0419},
    {"hr", nullptr, 0x041A}, {"sk", nullptr, 0x041B}, {"sq", nullptr, 0x041C},
    {"sv", "FI", 0x081D},    {"sv", nullptr, 0x041D}, {"th", nullptr, 0x041E},
    {"tr", nullptr, 0x041F}, {"id", nullptr, 0x0421}, {"uk", nullptr, 0x0422},
    {"sl", nullptr, 0x0424}, {"et", nullptr, 0x0425}, {"lv", nullptr, 0x0426},
    {"lt", nullptr, 0x0427}, {"vi", nullptr, 0x042A},
};

// The same precedence that the C library gives the three variables for message texts.
const char *MessagesLocale() {
  const char *names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  for (const char *name : names) {
    const char *value = getenv(name);
    if (value != nullptr && value[0] != 0) return value;
  }
  return nullptr;
}

}  // namespace

PLATMODULE PlatModuleSelf(void) {
  return &s_selfModule;
}

const PLATRESOURCETABLE *PlatResourceSetTable(const PLATRESOURCETABLE *table) {
  const PLATRESOURCETABLE *previous = ActiveTable();
  s_activeTable = table;
  return previous;
}

uint16_t PlatLanguageUserDefault(void) {
  const char *locale = MessagesLocale();
  if (locale == nullptr) return PLAT_LANG_ENGLISH_US;
  // "ll_CC.codeset@modifier": the language is the letters before '_', '.' or '@'.
  char language[4] = {0};
  char country[4] = {0};
  uint32_t n = 0;
  const char *p = locale;
  while (*p >= 'a' && *p <= 'z' && n < 3) language[n++] = *p++;
  if (n < 2 || (*p != 0 && *p != '_' && *p != '.' && *p != '@')) return PLAT_LANG_ENGLISH_US;
  if (*p == '_') {
    ++p;
    n = 0;
    while (*p >= 'A' && *p <= 'Z' && n < 3) country[n++] = *p++;
  }
  uint16_t fallback = 0;
  for (const LOCALELANGUAGE &row : kLocaleLanguages) {
    if (strcmp(row.language, language) != 0) continue;
    if (row.country == nullptr) {
      if (fallback == 0) fallback = row.id;
    } else if (strcmp(row.country, country) == 0) {
      return row.id;
    }
  }
  return fallback != 0 ? fallback : PLAT_LANG_ENGLISH_US;
}

PLATRESOURCE PlatResourceFind(PLATMODULE module, const char *type, const char *name,
                              uint16_t language) {
  PLATRESOURCEKEY typeKey;
  PLATRESOURCEKEY nameKey;
  if (!PlatResourceParseKey(type, &typeKey) || !PlatResourceParseKey(name, &nameKey)) {
    PlatSetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!IsOwnModule(module)) {
    PlatSetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return PlatResourceTableFind(ActiveTable(), typeKey, nameKey, language);
}

PLATRESOURCEDATA PlatResourceLoad(PLATMODULE module, PLATRESOURCE resource) {
  if (resource == nullptr) {
    PlatSetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!IsOwnModule(module) || !PlatResourceTableHolds(ActiveTable(), resource)) {
    PlatSetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return resource->data;
}

const void *PlatResourceLock(PLATRESOURCEDATA data) {
  if (data == nullptr) PlatSetLastError(ERROR_INVALID_PARAMETER);
  return data;
}

uint32_t PlatResourceSize(PLATMODULE module, PLATRESOURCE resource) {
  return PlatResourceLoad(module, resource) != nullptr ? resource->size : 0;
}

int PlatResourceFree(PLATRESOURCEDATA data) {
  (void)data;
  return 1;
}
