// What the files of the registry store share: the open key's record, the native paths of the
// registry directory and its hive files (PlatRegistryPath.cpp), the mapping of the system's and
// SQLite's failures onto error codes (PlatRegistryError.cpp), the layout a hive file must have
// (PlatRegistrySchema.cpp), and the connections, statements and transactions that the API
// (PlatRegistry.cpp) runs its work through (PlatRegistryStore.cpp). Results that are codes are 0
// for success and an error code otherwise; results that are bools set the last error when false.
#pragma once
#include <sqlite3.h>
#include <stdint.h>
#include <sys/stat.h>

#include "platform/PlatRegistry.h"

struct PLATREGKEY {
  uint32_t magic;
  bool writable;
  bool layoutReady;  // the layout was found sound (or made) in this connection
  bool hiveEmpty;    // set by each transaction: the file holds no layout yet
  int64_t id;        // the key's row; 0 is the hive's root, which has no row
  uint32_t busyStart;
  sqlite3 *db;
  char *hivePath;  // owned; the native path of the hive file
};

// Native paths of the registry directory and hive files are not system paths (they come from the
// environment), so they get the platform's own limit rather than PLAT_MAX_PATH.
constexpr uint32_t PLAT_REG_NATIVE_SIZE = 4096;

// ---- Paths ----

// Steps *cursor to the next non-empty component of a key path; false when none is left (no
// last error).
bool PlatRegNextComponent(const char **cursor, const char **start, uint32_t *length);

// Checks every component of path (which may be null) before any database work: false (no last
// error) for one longer than PLAT_REG_MAX_KEY_NAME; *empty tells whether path names no key.
bool PlatRegPathValid(const char *path, bool *empty);

// Checks a value name (null is the default value): false (no last error) when it is longer than
// PLAT_REG_MAX_VALUE_NAME, else its length in *length.
bool PlatRegValueNameValid(const char *name, uint32_t *length);

// The native path of the file of hive (0 machine, 1 user) in out (PLAT_REG_NATIVE_SIZE bytes),
// from the environment each time; false with ERROR_PATH_NOT_FOUND when no home is known, or
// ERROR_FILENAME_EXCED_RANGE when the path does not fit.
bool PlatRegHivePathOf(int hive, char *out);

// The directory part of a hive file's path in out (as large as the path).
void PlatRegDirectoryOf(const char *file, char *out);

// Whether path (with its stat in info) may be written. A file or directory without any write bit
// cannot be, whoever asks, so that root sees the same read-only hive as everyone else; access()
// adds what the bits alone do not show (other owners, a read-only mount).
bool PlatRegMayWrite(const char *path, const struct stat &info);

// Creates dir and every missing directory above it; false with the last error.
bool PlatRegMakeDirectories(const char *dir);

// ---- Error codes ----

// Sets code as the last error; returns false, for a caller's return.
bool PlatRegFail(uint32_t code);

// The error code of an errno of the store's file work.
uint32_t PlatRegCodeFromErrno(int err);

// The error code of SQLite's result rc on db (which may be null): every SQLite result gets one
// here, so that none reaches a caller unmapped.
uint32_t PlatRegCodeFromSqlite(sqlite3 *db, int rc);

// ---- The layout of a hive file ----

// Looks at the hive's layout inside the open transaction: sets key->hiveEmpty for a file that
// holds nothing yet (a new or zero-length file), marks key->layoutReady for a sound layout, and
// gives ERROR_BADDB for anything else.
uint32_t PlatRegCheckLayout(PLATREGKEY *key);

// Makes the layout in the empty hive of key's open write transaction.
uint32_t PlatRegCreateLayout(PLATREGKEY *key);

// ---- Handles, connections, statements and transactions ----

// The hive (0 machine, 1 user) a root handle names, or -1 for any other handle.
int PlatRegRootHive(PLATHKEY key);

// Whether key is a handle that PlatRegOpenConnection made and that is still open.
bool PlatRegIsOpenKey(PLATHKEY key);

// How a connection is opened: to read, to write, or to write a hive only if it exists (a delete
// has nothing to do in a hive that was never written, and must not make one).
enum REGOPENMODE { OPEN_READ, OPEN_WRITE, OPEN_WRITE_EXISTING };

// Opens a connection to the hive file at hivePath for a new handle in *result, which
// PlatRegFreeKey frees. For writing, makes the registry directory and refuses a hive that may not
// be written before SQLite touches anything; for reading, a missing file is ERROR_FILE_NOT_FOUND
// and nothing is made. False with the last error.
bool PlatRegOpenConnection(const char *hivePath, REGOPENMODE mode, PLATREGKEY **result);

// Closes key's connection and frees it (null is ignored).
void PlatRegFreeKey(PLATREGKEY *key);

// The connection an operation on handle works through: the handle's own, or for a root a new one
// that the caller releases with PlatRegReleaseKey. False with the last error.
bool PlatRegAcquireKey(PLATHKEY handle, REGOPENMODE mode, PLATREGKEY **key);
void PlatRegReleaseKey(PLATHKEY handle, PLATREGKEY *key);

// A prepared statement that finalizes itself, so that no early return leaks one.
struct REGSTATEMENT {
  sqlite3_stmt *handle = nullptr;
  ~REGSTATEMENT() { sqlite3_finalize(handle); }
};

// Runs sql (one or more statements without results) on key's connection.
uint32_t PlatRegExec(PLATREGKEY *key, const char *sql);

// Prepares sql into statement.
uint32_t PlatRegPrepare(PLATREGKEY *key, const char *sql, REGSTATEMENT *statement);

// Steps a statement: 0 with *row telling whether a row came, or the mapped error.
uint32_t PlatRegStep(PLATREGKEY *key, REGSTATEMENT *statement, bool *row);

// Binds length bytes of text (null is the empty text), or a number, to parameter index.
uint32_t PlatRegBindText(PLATREGKEY *key, REGSTATEMENT *statement, int index, const char *text,
                         uint32_t length);
uint32_t PlatRegBindInt(PLATREGKEY *key, REGSTATEMENT *statement, int index, int64_t value);

// The work of one transaction on key's connection, with its own context: a code.
typedef uint32_t (*REGBODY)(PLATREGKEY *key, void *context);

// Runs body in one transaction, a write transaction when write is set: its code, or the failure
// of the transaction itself (ERROR_BUSY when the hive stayed busy through every attempt). A body
// may run more than once, so it sets its outputs only from what it has read in the attempt that
// succeeds.
uint32_t PlatRegTransact(PLATREGKEY *key, bool write, REGBODY body, void *context);

// Inside a transaction: ERROR_KEY_DELETED when the row id of a key (0 for the root, which always
// is) has gone since the handle was opened.
uint32_t PlatRegKeyAlive(PLATREGKEY *key, int64_t id);
