// The rules of resource lookup that both the linked table and the system's own resources follow,
// in one place so that a program finds the same resource, or fails with the same code, on Linux
// and on Windows.
#include "platform/PlatResourceInternal.h"

#include "platform/PlatError.h"

namespace {

char AsciiUpper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool EqualNoCase(const char *a, const char *b) {
  for (;; ++a, ++b) {
    if (AsciiUpper(*a) != AsciiUpper(*b)) return false;
    if (*a == 0) return true;
  }
}

uint16_t PrimaryLanguage(uint16_t language) {
  return static_cast<uint16_t>(language & 0x3FF);
}

}  // namespace

// A value below 0x10000 cannot be the address of a text, which is what lets one parameter carry
// either an id or a name. "#" must be followed by a decimal id from 1 to 65535 and nothing else:
// a "#" text that is no id would otherwise quietly become a name nobody can have meant (and the
// system reads "#0" or "#12x" in ways of its own, so they are refused before it sees them).
int PlatResourceParseKey(const char *given, PLATRESOURCEKEY *key) {
  key->id = 0;
  key->name = nullptr;
  uintptr_t value = reinterpret_cast<uintptr_t>(given);
  if (value < 0x10000) {
    if (value == 0) return 0;
    key->id = static_cast<uint16_t>(value);
    return 1;
  }
  if (given[0] == 0) return 0;
  if (given[0] != '#') {
    key->name = given;
    return 1;
  }
  uint32_t id = 0;
  const char *p = given + 1;
  if (*p == 0) return 0;
  for (; *p != 0; ++p) {
    if (*p < '0' || *p > '9') return 0;
    id = id * 10 + static_cast<uint32_t>(*p - '0');
    if (id > 0xFFFF) return 0;
  }
  if (id == 0) return 0;
  key->id = static_cast<uint16_t>(id);
  return 1;
}

bool PlatResourceKeyMatches(const PLATRESOURCEKEY &key, uint16_t id, const char *name) {
  if (key.id != 0) return id == key.id;
  return id == 0 && name != nullptr && EqualNoCase(key.name, name);
}

bool PlatResourceIsFallback(uint16_t language) {
  return language == PLAT_LANG_NEUTRAL || language == PLAT_LANG_DEFAULT;
}

int PlatResourceLanguageRank(uint16_t stored, uint16_t user) {
  if (stored == PLAT_LANG_NEUTRAL) return 0;
  if (stored == user) return 1;
  if (PrimaryLanguage(stored) == PrimaryLanguage(user)) return 2;
  if (stored == PLAT_LANG_ENGLISH_US) return 3;
  return 4;
}

bool PlatResourceTableHolds(const PLATRESOURCETABLE *table, PLATRESOURCE resource) {
  if (table == nullptr || table->entries == nullptr || table->count == 0) return false;
  uintptr_t base = reinterpret_cast<uintptr_t>(table->entries);
  uintptr_t at = reinterpret_cast<uintptr_t>(resource);
  if (at < base) return false;
  uintptr_t offset = at - base;
  return offset % sizeof(PLATRESOURCEENTRY) == 0 &&
         offset / sizeof(PLATRESOURCEENTRY) < table->count;
}

PLATRESOURCE PlatResourceTableFind(const PLATRESOURCETABLE *table, const PLATRESOURCEKEY &type,
                                   const PLATRESOURCEKEY &name, uint16_t language) {
  if (table == nullptr || table->entries == nullptr || table->count == 0) {
    PlatSetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  bool fallback = PlatResourceIsFallback(language);
  uint16_t user = fallback ? PlatLanguageUserDefault() : 0;
  bool typeSeen = false;
  bool nameSeen = false;
  const PLATRESOURCEENTRY *best = nullptr;
  int bestRank = 0;
  for (uint32_t i = 0; i < table->count; ++i) {
    const PLATRESOURCEENTRY *entry = &table->entries[i];
    if (!PlatResourceKeyMatches(type, entry->typeId, entry->typeName)) continue;
    typeSeen = true;
    if (!PlatResourceKeyMatches(name, entry->nameId, entry->name)) continue;
    nameSeen = true;
    if (!fallback) {
      if (entry->language == language) return entry;
      continue;
    }
    int rank = PlatResourceLanguageRank(entry->language, user);
    if (best == nullptr || rank < bestRank) {
      best = entry;
      bestRank = rank;
    }
  }
  if (best != nullptr) return best;
  PlatSetLastError(!typeSeen   ? ERROR_RESOURCE_TYPE_NOT_FOUND
                   : !nameSeen ? ERROR_RESOURCE_NAME_NOT_FOUND
                               : ERROR_RESOURCE_LANG_NOT_FOUND);
  return nullptr;
}
