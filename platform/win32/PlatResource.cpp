// Resource lookup over the system's own: the resources are the module's, compiled by windres from
// the .rc script that kmc writes, and found with FindResourceExA, loaded with LoadResource and
// measured with SizeofResource. What the system leaves open is decided by the rules the Linux
// lookup follows too (PlatResourceRules.cpp): the forms of a type or name, the language fallback
// order; and here, which handles are taken.
//
// A table set with PlatResourceSetTable stands in for the program's own module (a test seam);
// lookups in any other module still go to the system.
#include "platform/PlatResource.h"

#include "platform/PlatError.h"
#include "platform/PlatResourceInternal.h"

#include "platform/win32/PlatModuleInternal.h"

namespace {

const PLATRESOURCETABLE *s_activeTable = nullptr;

LPCSTR SystemKey(const PLATRESOURCEKEY &key) {
  return key.id != 0 ? MAKEINTRESOURCEA(key.id) : key.name;
}

HMODULE Self() {
  return GetModuleHandleA(nullptr);
}

bool IsOwnModule(PLATMODULE module) {
  return module == nullptr || module == static_cast<PLATMODULE>(Self());
}

// A found resource of the system is the address of its data entry in the module's resource
// section. LoadResource trusts that entry, so a handle that lies anywhere else is refused.
bool IsResourceOf(HMODULE module, HRSRC resource) {
  const unsigned char *base = reinterpret_cast<const unsigned char *>(module);
  const IMAGE_DOS_HEADER *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE || dos->e_lfanew <= 0) return false;
  const IMAGE_NT_HEADERS *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
  if (nt->Signature != IMAGE_NT_SIGNATURE ||
      nt->OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_RESOURCE) {
    return false;
  }
  const IMAGE_DATA_DIRECTORY &section =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_RESOURCE];
  uintptr_t start = reinterpret_cast<uintptr_t>(base) + section.VirtualAddress;
  uintptr_t at = reinterpret_cast<uintptr_t>(resource);
  return section.VirtualAddress != 0 && at >= start && (at - start) % 4 == 0 &&
         section.Size >= sizeof(IMAGE_RESOURCE_DATA_ENTRY) &&
         at - start <= section.Size - sizeof(IMAGE_RESOURCE_DATA_ENTRY);
}

bool IsTableEntry(PLATRESOURCE resource) {
  return PlatResourceTableHolds(s_activeTable, resource);
}

// The languages a resource has, as the system lists them (by id), ranked as they go by.
struct LANGUAGECHOICE {
  uint16_t wanted;  // an exact language, or a fallback one
  uint16_t user;
  bool found;
  uint16_t best;
  int bestRank;
};

BOOL CALLBACK ConsiderLanguage(HMODULE, LPCSTR, LPCSTR, WORD language, LONG_PTR context) {
  LANGUAGECHOICE *choice = reinterpret_cast<LANGUAGECHOICE *>(context);
  if (!PlatResourceIsFallback(choice->wanted)) {
    if (language != choice->wanted) return TRUE;
    choice->found = true;
    choice->best = language;
    return FALSE;
  }
  int rank = PlatResourceLanguageRank(language, choice->user);
  if (!choice->found || rank < choice->bestRank) {
    choice->found = true;
    choice->best = language;
    choice->bestRank = rank;
  }
  return TRUE;
}

}  // namespace

// The system reads a module's headers through its handle, so a handle is first looked up
// among the process's modules by its address, without taking a reference.
HMODULE PlatSystemModule(PLATMODULE module) {
  if (module == nullptr) return Self();
  HMODULE found = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCSTR>(module), &found) ||
      found != static_cast<HMODULE>(const_cast<void *>(module))) {
    PlatSetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return found;
}

PLATMODULE PlatModuleSelf(void) {
  return Self();
}

bool PlatResourceTableStandsIn(PLATMODULE module) {
  return s_activeTable != nullptr && IsOwnModule(module);
}

const PLATRESOURCETABLE *PlatResourceSetTable(const PLATRESOURCETABLE *table) {
  const PLATRESOURCETABLE *previous = s_activeTable;
  s_activeTable = table;
  return previous;
}

uint16_t PlatLanguageUserDefault(void) {
  return GetUserDefaultLangID();
}

PLATRESOURCE PlatResourceFind(PLATMODULE module, const char *type, const char *name,
                              uint16_t language) {
  PLATRESOURCEKEY typeKey;
  PLATRESOURCEKEY nameKey;
  if (!PlatResourceParseKey(type, &typeKey) || !PlatResourceParseKey(name, &nameKey)) {
    PlatSetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (s_activeTable != nullptr && IsOwnModule(module)) {
    return PlatResourceTableFind(s_activeTable, typeKey, nameKey, language);
  }
  HMODULE system = PlatSystemModule(module);
  if (system == nullptr) return nullptr;

  // FindResourceExA applies a fallback of its own even to a language it is given exactly, so
  // the language is chosen here from the ones the resource has, and then asked for exactly.
  LANGUAGECHOICE choice = {language, 0, false, 0, 0};
  if (PlatResourceIsFallback(language)) choice.user = PlatLanguageUserDefault();
  if (!EnumResourceLanguagesA(system, SystemKey(typeKey), SystemKey(nameKey), ConsiderLanguage,
                              reinterpret_cast<LONG_PTR>(&choice)) &&
      !choice.found) {
    // The enumeration fails with 1812, 1813 or 1814 for a module, type or name it lacks; it
    // also "fails" when the callback ended it early, which is how an exact match is reported.
    return nullptr;
  }
  if (!choice.found) {
    PlatSetLastError(ERROR_RESOURCE_LANG_NOT_FOUND);
    return nullptr;
  }
  HRSRC found = FindResourceExA(system, SystemKey(typeKey), SystemKey(nameKey), choice.best);
  return reinterpret_cast<PLATRESOURCE>(found);
}

PLATRESOURCEDATA PlatResourceLoad(PLATMODULE module, PLATRESOURCE resource) {
  if (resource == nullptr) {
    PlatSetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (IsTableEntry(resource)) {
    if (!IsOwnModule(module)) {
      PlatSetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    return resource->data;
  }
  HMODULE system = PlatSystemModule(module);
  if (system == nullptr) return nullptr;
  HRSRC handle = reinterpret_cast<HRSRC>(const_cast<PLATRESOURCEENTRY *>(resource));
  if (!IsResourceOf(system, handle)) {
    PlatSetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  HGLOBAL loaded = LoadResource(system, handle);
  if (loaded == nullptr) return nullptr;
  return LockResource(loaded);
}

const void *PlatResourceLock(PLATRESOURCEDATA data) {
  if (data == nullptr) PlatSetLastError(ERROR_INVALID_PARAMETER);
  return data;
}

uint32_t PlatResourceSize(PLATMODULE module, PLATRESOURCE resource) {
  if (PlatResourceLoad(module, resource) == nullptr) return 0;
  if (IsTableEntry(resource)) return resource->size;
  HMODULE system = module == nullptr ? Self() : static_cast<HMODULE>(const_cast<void *>(module));
  return SizeofResource(system, reinterpret_cast<HRSRC>(const_cast<PLATRESOURCEENTRY *>(resource)));
}

int PlatResourceFree(PLATRESOURCEDATA data) {
  // Resources stay mapped with their module; FreeResource does nothing on 32-bit Windows.
  (void)data;
  return 1;
}
