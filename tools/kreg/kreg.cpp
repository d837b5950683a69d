// kreg: sets up and inspects the registry from the command line, for the people who test and
// support the stager and for the tests that need a registry in a given state. It works on the
// registry directly (platform/PlatRegistry.h: the store of our own on Linux, the system's registry
// on Windows), with full key paths that start at a hive, and prints each value in the form its
// type suggests.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kiln/err/KErr.h"
#include "platform/PlatError.h"
#include "platform/PlatRegistry.h"
#include "script/Version.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

const char kUsage[] =
    "Usage: kreg get KEY VALUE\n"
    "       kreg set KEY VALUE TYPE DATA...\n"
    "       kreg delete KEY [VALUE]\n"
    "       kreg list KEY\n"
    "       kreg --help\n"
    "       kreg --version\n";

const char kHelpIntro[] =
    "\n"
    "Reads and writes the registry that the stager and the Kiln library use.\n"
    "\n";

// The lines that differ between the store of our own and the system's registry.
const char kStoreKey[] =
    "KEY     HKLM\\path or HKCU\\path (the hive in any case; slashes work as well).\n";
const char kSystemKey[] =
    "KEY     HKLM\\path or HKCU\\path (the hive in any case; below it backslashes only,\n"
    "        since a slash is part of a key name).\n";
const char kStorePlace[] =
    "The registry lives in $KILN_REGISTRY, else $XDG_DATA_HOME/kiln/registry,\n"
    "else ~/.local/share/kiln/registry.\n";
const char kSystemPlace[] = "The registry is the system's own.\n";

const char kHelp[] =
    "TYPE    sz        one DATA, stored as text\n"
    "        dword     one DATA: a decimal number, or hex after 0x\n"
    "        binary    hex digits, in one DATA or spread over several (none: empty)\n"
    "        multi_sz  each DATA one item (none: an empty list)\n"
    "\n"
    "get     prints a text as it is, a number in decimal, binary data as hex digits,\n"
    "        a multi-string one item a line.\n"
    "delete  deletes VALUE, or without VALUE the key with everything below it.\n"
    "list    prints the subkeys, each followed by a backslash, then the values,\n"
    "        each with its type after a tab.\n"
    "\n";

const char kHelpEnd[] =
    "\n"
    "Exit status: 0 done, 1 the registry failed (one line on stderr), 2 wrong usage.\n";

// The help, with the lines of the registry this build works on: only the store of our own has
// hive files, so the system's registry is the one whose hive path cannot be named.
void PrintHelp() {
  char path[8];
  const bool system =
      !PlatRegHivePath(HKEY_LOCAL_MACHINE, path, sizeof path) &&
      PlatGetLastError() == ERROR_CALL_NOT_IMPLEMENTED;
  fputs(kUsage, stdout);
  fputs(kHelpIntro, stdout);
  fputs(system ? kSystemKey : kStoreKey, stdout);
  fputs(kHelp, stdout);
  fputs(system ? kSystemPlace : kStorePlace, stdout);
  fputs(kHelpEnd, stdout);
}

int Usage(const char *problem) {
  if (problem) fprintf(stderr, "kreg: %s\n", problem);
  fputs(kUsage, stderr);
  return kExitUsage;
}

// The text of code for one line: the message's own line end taken off, "error N" when no text.
void ErrorText(uint32_t code, char *text, uint32_t size) {
  if (KErrCodeText(code, text, size)) {
    size_t length = strlen(text);
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' ||
                          text[length - 1] == ' ')) {
      text[--length] = '\0';
    }
    if (length > 0) return;
  }
  snprintf(text, size, "error %u", code);
}

int KeyFailed(const char *key, uint32_t code) {
  char text[512];
  ErrorText(code, text, sizeof text);
  fprintf(stderr, "kreg: key \"%s\": %s\n", key, text);
  return kExitFailed;
}

int ValueFailed(const char *key, const char *value, uint32_t code) {
  char text[512];
  ErrorText(code, text, sizeof text);
  fprintf(stderr, "kreg: value \"%s\" in key \"%s\": %s\n", value, key, text);
  return kExitFailed;
}

bool SameNoCase(const char *a, const char *b, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    char ca = a[i], cb = b[i];
    if (ca >= 'A' && ca <= 'Z') ca = (char)(ca + 32);
    if (cb >= 'A' && cb <= 'Z') cb = (char)(cb + 32);
    if (ca != cb || ca == '\0') return false;
  }
  return true;
}

// Splits KEY into its hive and the path below it, without the separator after the hive (the
// system's registry takes no path that starts with one); false when it names no hive.
bool ParseKey(const char *key, PLATHKEY *root, const char **path) {
  static const struct {
    const char *name;
    PLATHKEY root;
  } kHives[] = {
      {"HKLM", HKEY_LOCAL_MACHINE},
      {"HKCU", HKEY_CURRENT_USER},
      {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
      {"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
  };
  size_t length = strcspn(key, "\\/");
  for (const auto &hive : kHives) {
    if (strlen(hive.name) == length && SameNoCase(key, hive.name, length)) {
      *root = hive.root;
      *path = key[length] ? key + length + 1 : key + length;
      return true;
    }
  }
  return false;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A dword argument: all of it a decimal number, or hex digits after 0x, within 32 bits.
bool ParseDword(const char *text, uint32_t *number) {
  uint32_t base = 10;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text += 2;
  }
  if (!text[0]) return false;
  uint64_t value = 0;
  for (; *text; ++text) {
    int digit = HexValue(*text);
    if (digit < 0 || (uint32_t)digit >= base) return false;
    value = value * base + (uint32_t)digit;
    if (value > 0xFFFFFFFFu) return false;
  }
  *number = (uint32_t)value;
  return true;
}

// Reads the whole value into a buffer the caller frees. The value may grow between asking its
// size and reading it, so a read that finds it larger asks again.
bool ReadValue(PLATHKEY key, const char *name, uint32_t *type, unsigned char **data,
               uint32_t *size) {
  *data = nullptr;
  *size = 0;
  for (int attempt = 0; attempt < 8; ++attempt) {
    uint32_t needed = 0;
    if (!PlatRegQueryValue(key, name, type, nullptr, &needed)) return false;
    unsigned char *buffer = (unsigned char *)malloc(needed ? needed : 1);
    if (!buffer) {
      PlatSetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return false;
    }
    uint32_t got = needed;
    if (PlatRegQueryValue(key, name, type, buffer, &got)) {
      *data = buffer;
      *size = got;
      return true;
    }
    free(buffer);
    if (PlatGetLastError() != ERROR_MORE_DATA) return false;
  }
  return false;
}

void PrintHex(const unsigned char *data, uint32_t size) {
  for (uint32_t i = 0; i < size; ++i) printf("%02x", data[i]);
  putchar('\n');
}

void PrintValue(uint32_t type, const unsigned char *data, uint32_t size) {
  if (type == REG_SZ || type == REG_EXPAND_SZ) {
    const void *end = memchr(data, '\0', size);
    fwrite(data, 1, end ? (size_t)((const unsigned char *)end - data) : size, stdout);
    putchar('\n');
  } else if (type == REG_DWORD && size == 4) {
    uint32_t number = (uint32_t)data[0] | (uint32_t)data[1] << 8 | (uint32_t)data[2] << 16 |
                      (uint32_t)data[3] << 24;
    printf("%u\n", number);
  } else if (type == REG_MULTI_SZ) {
    // Items end with a NUL; an empty item ends the list, and a last item without its NUL still
    // counts.
    uint32_t at = 0;
    while (at < size && data[at] != '\0') {
      const void *end = memchr(data + at, '\0', size - at);
      uint32_t length = end ? (uint32_t)((const unsigned char *)end - (data + at)) : size - at;
      fwrite(data + at, 1, length, stdout);
      putchar('\n');
      at += length + 1;
    }
  } else {
    PrintHex(data, size);
  }
}

const char *TypeName(uint32_t type, char *buffer, size_t size) {
  switch (type) {
    case REG_NONE: return "REG_NONE";
    case REG_SZ: return "REG_SZ";
    case REG_EXPAND_SZ: return "REG_EXPAND_SZ";
    case REG_BINARY: return "REG_BINARY";
    case REG_DWORD: return "REG_DWORD";
    case REG_MULTI_SZ: return "REG_MULTI_SZ";
    default: snprintf(buffer, size, "type %u", type); return buffer;
  }
}

int Get(const char *keyText, PLATHKEY root, const char *path, const char *value) {
  PLATHKEY key;
  if (!PlatRegOpenKey(root, path, KEY_READ, &key)) return KeyFailed(keyText, PlatGetLastError());
  uint32_t type = 0, size = 0;
  unsigned char *data;
  bool ok = ReadValue(key, value, &type, &data, &size);
  uint32_t code = PlatGetLastError();
  PlatRegCloseKey(key);
  if (!ok) return ValueFailed(keyText, value, code);
  PrintValue(type, data, size);
  free(data);
  return fflush(stdout) == 0 ? kExitOk : kExitFailed;
}

// Builds the bytes of a set's DATA arguments for type into bytes, which has room for all the
// arguments with their terminators, the list's terminator, and the four bytes of a dword whose
// text is shorter. Returns the usage problem, or null.
const char *BuildData(const char *type, int count, char **args, uint32_t *kind,
                      unsigned char *bytes, size_t *used) {
  *used = 0;
  if (strcmp(type, "sz") == 0) {
    *kind = REG_SZ;
    if (count != 1) return "sz takes exactly one DATA";
    *used = strlen(args[0]) + 1;
    memcpy(bytes, args[0], *used);
    return nullptr;
  }
  if (strcmp(type, "dword") == 0) {
    *kind = REG_DWORD;
    uint32_t number = 0;
    if (count != 1 || !ParseDword(args[0], &number)) return "dword takes one 32-bit number";
    for (int i = 0; i < 4; ++i) bytes[(*used)++] = (unsigned char)(number >> (8 * i));
    return nullptr;
  }
  if (strcmp(type, "binary") == 0) {
    *kind = REG_BINARY;
    int pending = -1;
    for (int i = 0; i < count; ++i) {
      for (const char *p = args[i]; *p; ++p) {
        int digit = HexValue(*p);
        if (digit < 0) return "binary takes hex digits";
        if (pending < 0) {
          pending = digit;
        } else {
          bytes[(*used)++] = (unsigned char)(pending << 4 | digit);
          pending = -1;
        }
      }
    }
    if (pending >= 0) return "binary takes an even number of hex digits";
    return nullptr;
  }
  if (strcmp(type, "multi_sz") == 0) {
    *kind = REG_MULTI_SZ;
    for (int i = 0; i < count; ++i) {
      size_t length = strlen(args[i]);
      // An empty item would read back as the end of the list.
      if (length == 0) return "multi_sz items cannot be empty";
      memcpy(bytes + *used, args[i], length + 1);
      *used += length + 1;
    }
    bytes[(*used)++] = '\0';
    return nullptr;
  }
  return "TYPE is sz, dword, binary or multi_sz";
}

int Set(const char *keyText, PLATHKEY root, const char *path, const char *value, const char *type,
        int count, char **args) {
  size_t room = 1 + 4;
  for (int i = 0; i < count; ++i) room += strlen(args[i]) + 1;
  unsigned char *data = (unsigned char *)malloc(room);
  if (!data) return KeyFailed(keyText, ERROR_NOT_ENOUGH_MEMORY);
  uint32_t kind = 0;
  size_t size = 0;
  const char *problem = BuildData(type, count, args, &kind, data, &size);
  if (!problem && size > 0xFFFFFFFFu) problem = "DATA is too long";
  if (problem) {
    free(data);
    return Usage(problem);
  }
  PLATHKEY key;
  if (!PlatRegCreateKey(root, path, &key)) {
    free(data);
    return KeyFailed(keyText, PlatGetLastError());
  }
  bool ok = PlatRegSetValue(key, value, kind, data, (uint32_t)size) != 0;
  uint32_t code = PlatGetLastError();
  PlatRegCloseKey(key);
  free(data);
  return ok ? kExitOk : ValueFailed(keyText, value, code);
}

int Delete(const char *keyText, PLATHKEY root, const char *path, const char *value) {
  if (!value) {
    if (!PlatRegDeleteKey(root, path)) return KeyFailed(keyText, PlatGetLastError());
    return kExitOk;
  }
  PLATHKEY key;
  if (!PlatRegOpenKey(root, path, KEY_WRITE, &key)) return KeyFailed(keyText, PlatGetLastError());
  bool ok = PlatRegDeleteValue(key, value) != 0;
  uint32_t code = PlatGetLastError();
  PlatRegCloseKey(key);
  return ok ? kExitOk : ValueFailed(keyText, value, code);
}

int List(const char *keyText, PLATHKEY root, const char *path) {
  PLATHKEY key;
  if (!PlatRegOpenKey(root, path, KEY_READ, &key)) return KeyFailed(keyText, PlatGetLastError());
  char name[PLAT_REG_MAX_VALUE_NAME + 1];
  uint32_t code = ERROR_NO_MORE_ITEMS;
  for (uint32_t index = 0;; ++index) {
    uint32_t size = sizeof name;
    if (!PlatRegEnumKey(key, index, name, &size)) {
      code = PlatGetLastError();
      break;
    }
    printf("%s\\\n", name);
  }
  for (uint32_t index = 0; code == ERROR_NO_MORE_ITEMS; ++index) {
    uint32_t size = sizeof name, type = 0;
    if (!PlatRegEnumValue(key, index, name, &size, &type, nullptr, nullptr)) {
      code = PlatGetLastError();
      if (code == ERROR_NO_MORE_ITEMS) code = ERROR_SUCCESS;
      break;
    }
    char typeBuffer[32];
    printf("%s\t%s\n", name[0] ? name : "(default)", TypeName(type, typeBuffer, sizeof typeBuffer));
  }
  PlatRegCloseKey(key);
  if (code != ERROR_SUCCESS) return KeyFailed(keyText, code);
  return fflush(stdout) == 0 ? kExitOk : kExitFailed;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) return Usage(nullptr);
  const char *command = argv[1];
  if (strcmp(command, "--help") == 0 || strcmp(command, "-h") == 0) {
    PrintHelp();
    return kExitOk;
  }
  if (strcmp(command, "--version") == 0) {
    puts(STAGER_VERSION_LINE("kreg"));
    return fflush(stdout) == 0 ? kExitOk : kExitFailed;
  }
  bool known = strcmp(command, "get") == 0 || strcmp(command, "set") == 0 ||
               strcmp(command, "delete") == 0 || strcmp(command, "list") == 0;
  if (!known) {
    fprintf(stderr, "kreg: unknown command \"%s\"\n", command);
    return Usage(nullptr);
  }
  if (argc < 3) return Usage("KEY is missing");
  const char *keyText = argv[2];
  PLATHKEY root;
  const char *path;
  if (!ParseKey(keyText, &root, &path)) return Usage("KEY must start with HKLM\\ or HKCU\\");

  if (strcmp(command, "get") == 0) {
    if (argc != 4) return Usage("get takes KEY and VALUE");
    return Get(keyText, root, path, argv[3]);
  }
  if (strcmp(command, "set") == 0) {
    if (argc < 5) return Usage("set takes KEY, VALUE, TYPE and its DATA");
    return Set(keyText, root, path, argv[3], argv[4], argc - 5, argv + 5);
  }
  if (strcmp(command, "delete") == 0) {
    if (argc != 3 && argc != 4) return Usage("delete takes KEY and at most one VALUE");
    return Delete(keyText, root, path, argc == 4 ? argv[3] : nullptr);
  }
  if (argc != 3) return Usage("list takes KEY only");
  return List(keyText, root, path);
}
