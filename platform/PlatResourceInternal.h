// The rules of resource lookup that do not depend on where the resources sit, shared by the
// lookup in the linked table (posix/PlatResource.cpp) and the one over the system's own resources
// (win32/PlatResource.cpp): the forms a type or a name may take, how they match, the language
// fallback order, and the search of a table. Not for use outside platform/.
#pragma once
#include <stdint.h>

#include "platform/PlatResource.h"

// A type or a name as the caller gave it: an id, or (id 0) a text.
struct PLATRESOURCEKEY {
  uint16_t id;
  const char *name;  // the caller's text, not copied: valid as long as the caller's
};

// Reads a type or a name: a value below 0x10000 is an id, "#" with a decimal id from 1 to 65535
// is that id, any other non-empty text a name. 0 for null, "", or a "#" text that is no id.
int PlatResourceParseKey(const char *given, PLATRESOURCEKEY *key);

// Whether an entry's id or name is key: ids by value, names without regard to ASCII case.
bool PlatResourceKeyMatches(const PLATRESOURCEKEY &key, uint16_t id, const char *name);

// Whether language asks for the fallback order rather than one language.
bool PlatResourceIsFallback(uint16_t language);

// The place of a stored language in the fallback order for the user's language: lower is
// better, and among equals the first one listed wins.
int PlatResourceLanguageRank(uint16_t stored, uint16_t user);

// Whether resource is one of table's entries (table may be null).
bool PlatResourceTableHolds(const PLATRESOURCETABLE *table, PLATRESOURCE resource);

// Finds type and name in table (may be null) in language, or by the fallback order. Null on
// failure: ERROR_RESOURCE_DATA_NOT_FOUND for no table or an empty one, else 1813, 1814 or 1815
// for the first of type, name and language that no entry has.
PLATRESOURCE PlatResourceTableFind(const PLATRESOURCETABLE *table, const PLATRESOURCEKEY &type,
                                   const PLATRESOURCEKEY &name, uint16_t language);
