// The registry: two hives of keys and typed values, reached through opaque key handles.
//
// The system reads its settings from, and writes the updater's settings into, a registry laid out
// like the one it was first written for: a machine hive and a user hive, each a tree of keys, each
// key holding named values of a type and some bytes. Keys are reached through handles that the
// caller opens and closes. Every function returns 1 on success and 0 on failure with the reason
// as the last error (PlatError.h), whose numbers are the Windows registry's own. A handle may be
// used by one thread at a time; different handles need no care, and no call takes a lock of ours.
//
// On Windows this is the system's registry (advapi32), and a handle is an HKEY: key paths are the
// system's (backslashes only; a slash is part of a name; a leading backslash is
// ERROR_BAD_PATHNAME), names match as the system matches them, the system checks the rights of
// each call, and the order of values in an enumeration is the system's.
//
// On Linux it is a store of our own, each hive one database file in the registry directory (the
// environment variable KILN_REGISTRY, else $XDG_DATA_HOME/kiln/registry, else
// ~/.local/share/kiln/registry), made on the first write; reading never creates anything. Key
// paths may use backslashes or slashes, and a leading or trailing separator or an empty component
// counts for nothing. Key and value names match without regard to ASCII case and keep the case
// they were created with; values enumerate in that order too. Every write is one transaction,
// committed and synced to disk before it returns, and safe against writers in other processes
// (PlatRegFlushKey adds the sync that carries a commit through a power cut right after it). A hive
// that cannot be written gives ERROR_ACCESS_DENIED, a damaged one ERROR_BADDB, and a hive another
// process keeps locked for too long ERROR_BUSY. Handles take no process-wide lock.
#pragma once
#include <stdint.h>

// Value types. Any other type number is stored and given back as it is.
constexpr uint32_t REG_NONE = 0;
constexpr uint32_t REG_SZ = 1;
constexpr uint32_t REG_EXPAND_SZ = 2;
constexpr uint32_t REG_BINARY = 3;
constexpr uint32_t REG_DWORD = 4;
constexpr uint32_t REG_MULTI_SZ = 7;

// The longest key name (one path component) and value name, in characters.
constexpr uint32_t PLAT_REG_MAX_KEY_NAME = 255;
constexpr uint32_t PLAT_REG_MAX_VALUE_NAME = 16383;

// An open key. The two hive roots are predefined handles that are always open; closing one does
// nothing. Any other handle is owned by the caller until PlatRegCloseKey.
typedef struct PLATREGKEY *PLATHKEY;
// <windows.h> names the two roots too, as HKEYs of the same values, and defines them without a
// guard: a file that includes it after this header undefines these two first (the win32 backend
// does); one that included it before keeps the system's.
#ifndef HKEY_CURRENT_USER
#define HKEY_CURRENT_USER ((PLATHKEY)(uintptr_t)0x80000001u)
#define HKEY_LOCAL_MACHINE ((PLATHKEY)(uintptr_t)0x80000002u)
#endif

// Access rights of PlatRegOpenKey. Every handle may read (on Windows every open asks for KEY_READ
// as well); only one with KEY_WRITE may change values or delete keys below it.
constexpr uint32_t KEY_READ = 0x20019;
constexpr uint32_t KEY_WRITE = 0x20006;

// Opens the existing key at path below parent (a root or an open key) into *result, with access
// KEY_READ, KEY_WRITE or both (anything else is ERROR_INVALID_PARAMETER). Creates nothing: a
// missing hive file or key is ERROR_FILE_NOT_FOUND. A null or empty path opens parent itself anew.
// A component longer than PLAT_REG_MAX_KEY_NAME is ERROR_INVALID_PARAMETER. KEY_WRITE on a hive
// that cannot be written is ERROR_ACCESS_DENIED. Close with PlatRegCloseKey.
int PlatRegOpenKey(PLATHKEY parent, const char *path, uint32_t access, PLATHKEY *result);

// Opens the key at path below parent for reading and writing, creating it and every missing key
// above it (on Linux with the hive file and registry directory, in one transaction). parent must
// be a root or a handle with KEY_WRITE (on Windows the system judges the rights). A hive that
// cannot be written is ERROR_ACCESS_DENIED.
int PlatRegCreateKey(PLATHKEY parent, const char *path, PLATHKEY *result);

// Releases a handle; closing a root does nothing. A null or foreign handle is ERROR_INVALID_HANDLE.
int PlatRegCloseKey(PLATHKEY key);

// Reads the value name (null or empty: the key's unnamed value) of key. *type (may be null)
// receives its type. With data null only type and size are asked: *size receives the size in
// bytes. Otherwise *size holds the room in data; a larger value is ERROR_MORE_DATA with the needed
// size in *size (on Linux with nothing written to data; on Windows data is then the system's),
// else *size receives the size stored. A missing value is ERROR_FILE_NOT_FOUND, a key deleted
// since it was opened ERROR_KEY_DELETED. Texts (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) are UTF-8
// on both systems: Windows stores them in UTF-16 and converts both ways, and its sizes are those
// of the UTF-8 bytes.
int PlatRegQueryValue(PLATHKEY key, const char *name, uint32_t *type, void *data, uint32_t *size);

// Sets the value name (null or empty: the unnamed value) of key to size bytes of data with type.
// An existing value takes the new type and bytes and keeps the case of its name. data may be null
// only when size is 0. The handle needs KEY_WRITE (else ERROR_ACCESS_DENIED). On Windows a text
// given without its terminator may be stored with one: the system adds it when the byte after
// the data is a NUL; a text, a name or a path that is not UTF-8 is ERROR_INVALID_NAME (nothing
// is stored), and so on Windows for the names and paths of every call here.
int PlatRegSetValue(PLATHKEY key, const char *name, uint32_t type, const void *data, uint32_t size);

// Deletes the value name of key; a missing one is ERROR_FILE_NOT_FOUND. Needs KEY_WRITE.
int PlatRegDeleteValue(PLATHKEY key, const char *name);

// Deletes the key at path below parent with every key and value under it (on Linux in one
// transaction; on Windows key by key from the bottom up, so a failure can leave part of the tree).
// The path must name a key below parent (null or empty: ERROR_INVALID_PARAMETER); a missing one is
// ERROR_FILE_NOT_FOUND. parent must be a root or a handle with KEY_WRITE (on Windows the system
// judges the rights, on the keys being deleted).
int PlatRegDeleteKey(PLATHKEY parent, const char *path);

// Makes every change committed to key's hive so far durable before it returns (RegFlushKey on
// Windows; on Linux it syncs the hive file and the directory that holds it). A root whose hive was
// never written has nothing to sync.
int PlatRegFlushKey(PLATHKEY key);

// The name of key's subkey number index, in the order of names without regard to case.
// *nameSize holds the room in name, terminator included; it receives the length stored, or, with
// ERROR_MORE_DATA and nothing stored, the room needed. Past the last subkey: ERROR_NO_MORE_ITEMS.
int PlatRegEnumKey(PLATHKEY key, uint32_t index, char *name, uint32_t *nameSize);

// The value number index of key (on Linux in the order of names without regard to case, on
// Windows in the system's order): its name as in PlatRegEnumKey, and its type and data as in
// PlatRegQueryValue (type, data and dataSize may be null; dataSize must be given with data). When
// either the name or the data does not fit, the call fails with ERROR_MORE_DATA, stores neither
// name nor data, and gives both needed sizes.
int PlatRegEnumValue(PLATHKEY key, uint32_t index, char *name, uint32_t *nameSize, uint32_t *type,
                     void *data, uint32_t *dataSize);

// The native path of the file that holds root's hive (HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER),
// whether or not it exists yet. ERROR_INSUFFICIENT_BUFFER when it does not fit in size bytes,
// ERROR_PATH_NOT_FOUND when no registry directory can be named (no KILN_REGISTRY and no home).
// Only the Linux store has hive files of ours: on Windows this fails with
// ERROR_CALL_NOT_IMPLEMENTED, with the buffer emptied when it has room.
int PlatRegHivePath(PLATHKEY root, char *buffer, uint32_t size);
