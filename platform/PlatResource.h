// Resources carried by the program: the dialog, the icon, the message table and the key blob.
//
// A build step (tools/kmc) turns the manifest in resources/ into the program's resources: on
// Linux a table of entries linked into every program, on Windows the module's own resources
// (an .rc script for windres), found with FindResourceExA. This layer finds a resource by type,
// name and language and hands out its bytes, which live in the program image for the life of
// the process. A type or a name is
// given as an integer id (a pointer value below 0x10000, see PlatResourceId), as "#256" for the
// id 256, or as a name matched without regard to ASCII case. Every function that fails returns
// 0 (or null) and sets the last error (PlatError.h). None takes a lock.
#pragma once
#include <stdint.h>

#include "platform/PlatModule.h"

// Integer resource types the system uses.
constexpr uint16_t PLAT_RT_ICON = 3;
constexpr uint16_t PLAT_RT_DIALOG = 5;
constexpr uint16_t PLAT_RT_MESSAGETABLE = 11;
constexpr uint16_t PLAT_RT_GROUP_ICON = 14;

// Language ids: neutral, and neutral with the default sublanguage. Both ask for the fallback
// order (neutral, the user's language, English (United States), then any).
constexpr uint16_t PLAT_LANG_NEUTRAL = 0x0000;
constexpr uint16_t PLAT_LANG_DEFAULT = 0x0400;
constexpr uint16_t PLAT_LANG_ENGLISH_US = 0x0409;

// One resource. An id of 0 means that the text beside it names the type or the resource; the
// bytes are never null (an empty resource points at a terminator byte).
struct PLATRESOURCEENTRY {
  uint16_t typeId;
  uint16_t nameId;
  uint16_t language;
  const char *typeName;
  const char *name;
  const unsigned char *data;
  uint32_t size;
};

// All resources of a program, in the order the manifest lists them.
struct PLATRESOURCETABLE {
  const PLATRESOURCEENTRY *entries;
  uint32_t count;
};

// A found resource, to be handed back to PlatResourceLoad and PlatResourceSize and never read
// through: an entry of the active table (on Linux, or a table set for a test), or on Windows
// the system's handle of a module's resource. Owned by the table or the module, never freed.
typedef const PLATRESOURCEENTRY *PLATRESOURCE;

// The integer id in the form a type or name parameter takes (the counterpart of
// MAKEINTRESOURCE). The result is no text and must not be read as one.
inline const char *PlatResourceId(uint16_t id) {
  return reinterpret_cast<const char *>(static_cast<uintptr_t>(id));
}

// Finds the resource of the given type, name and language in module (null or PlatModuleSelf;
// on Windows any module of the process). Language 0x0000 or 0x0400 takes the fallback order,
// the first of the resource's languages (in table order, or on Windows by id) to rank best;
// any other language must match exactly. Null on failure: 87 for an id of 0, an empty name or a
// malformed "#" id; 6 for a module that is not one (on Linux any but the program's own); 1812
// when the module carries no resources; 1813, 1814, 1815 for a type, name or language that no
// resource has.
PLATRESOURCE PlatResourceFind(PLATMODULE module, const char *type, const char *name,
                              uint16_t language);

// Loaded bytes of a resource, as PlatResourceLoad hands them out.
typedef const void *PLATRESOURCEDATA;

// Loads the resource (the counterpart of LoadResource). The bytes are owned by the program image
// and stay valid for the life of the process. Null with 87 for a null resource, 6 for one that
// is neither an entry of the active table nor (on Windows) a resource of module, or for a
// foreign module.
PLATRESOURCEDATA PlatResourceLoad(PLATMODULE module, PLATRESOURCE resource);

// The first byte of loaded bytes (the counterpart of LockResource); null with 87 for null data.
const void *PlatResourceLock(PLATRESOURCEDATA data);

// The size of the resource's bytes; 0 with the codes of PlatResourceLoad (an empty resource
// also gives 0, with the last error untouched).
uint32_t PlatResourceSize(PLATMODULE module, PLATRESOURCE resource);

// Gives back what PlatResourceLoad handed out. The bytes belong to the program image, so there
// is nothing to release; returns 1.
int PlatResourceFree(PLATRESOURCEDATA data);

// The language id of the user's messages. On Windows GetUserDefaultLangID. On Linux from
// LC_ALL, LC_MESSAGES or LANG (the first that is set): "de_AT.UTF-8" gives 0x0C07; an unset,
// "C" or "POSIX" locale, or a language this table does not know, gives 0x0409.
uint16_t PlatLanguageUserDefault(void);

// The program's own table, as the build step generated it (Linux only: a Windows program's
// resources are its module's, and it has no table).
const PLATRESOURCETABLE *PlatResourceBuiltIn(void);

// Test seam: makes table the active one and returns the one that was active. Null restores the
// program's own resources (the built-in table, or on Windows the module's, for which null is
// also what comes back). On Windows a set table stands in for the program's own module only;
// message texts (PlatMessage.h) still come from the module. Not for use while another thread
// looks resources up.
const PLATRESOURCETABLE *PlatResourceSetTable(const PLATRESOURCETABLE *table);
