// The registry store over SQLite: each hive is one database file with a table of keys (each row
// naming its parent) and a table of values, and each open key handle owns its own connection, so
// that handles in different threads or processes meet only in the database's file locks. Every
// operation runs as one transaction; writes take the write lock up front (BEGIN IMMEDIATE) so that
// two writers never deadlock on a lock upgrade, and a transaction that still finds the hive busy
// after the busy wait is rolled back and run again. The file's layout is checked before any of
// its rows is trusted, and every row read is checked again, because a hive file may be damaged or
// written by something else. docs/registry-store.md describes the layout.
#include "platform/PlatRegistry.h"

#include <errno.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/PlatError.h"
#include "platform/PlatTime.h"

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

namespace {

constexpr uint32_t kKeyMagic = 0x4B52474B;

// Written into the database header, so that a foreign SQLite file or a layout from a later
// version is told apart from ours before any table is read.
constexpr int32_t kApplicationId = 0x4B524547;
constexpr int32_t kLayoutVersion = 1;

// One busy wait gives a writer in another process time for many commits; past it the whole
// transaction is tried again, a few times, before the caller hears ERROR_BUSY.
constexpr uint32_t kBusyWaitMs = 3000;
constexpr int kAttempts = 4;

// Native paths of the registry directory and hive files are not system paths (they come from the
// environment), so they get the platform's own limit rather than PLAT_MAX_PATH.
constexpr uint32_t kNativeSize = 4096;

const char kKeysSql[] =
    "CREATE TABLE hive_keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL, "
    "name TEXT NOT NULL COLLATE NOCASE, UNIQUE(parent, name))";
const char kValuesSql[] =
    "CREATE TABLE hive_values(key INTEGER NOT NULL, name TEXT NOT NULL COLLATE NOCASE, "
    "type INTEGER NOT NULL, data BLOB NOT NULL, PRIMARY KEY(key, name)) WITHOUT ROWID";
const char kSequenceSql[] = "CREATE TABLE sqlite_sequence(name,seq)";

// Every object the schema of a sound hive holds, and nothing else: an extra trigger, view or
// index would run or be used by our statements, so any difference is a damaged hive.
struct LAYOUTROW {
  const char *type;
  const char *name;
  const char *table;
  const char *sql;  // null for the indexes SQLite makes for UNIQUE
};
const LAYOUTROW kLayout[] = {
    {"table", "hive_keys", "hive_keys", kKeysSql},
    {"index", "sqlite_autoindex_hive_keys_1", "hive_keys", nullptr},
    {"table", "sqlite_sequence", "sqlite_sequence", kSequenceSql},
    {"table", "hive_values", "hive_values", kValuesSql},
};
constexpr uint32_t kLayoutRows = sizeof(kLayout) / sizeof(kLayout[0]);

const char *const kHiveFiles[2] = {"machine.db", "user.db"};

bool Fail(uint32_t code) {
  PlatSetLastError(code);
  return false;
}

// The hive (0 machine, 1 user) a root handle names, or -1 for any other handle.
int RootHive(PLATHKEY key) {
  if (key == HKEY_LOCAL_MACHINE) return 0;
  if (key == HKEY_CURRENT_USER) return 1;
  return -1;
}

bool IsOpenKey(PLATHKEY key) {
  return key && RootHive(key) < 0 && key->magic == kKeyMagic;
}

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

// Steps *cursor to the next non-empty component of a key path; false when none is left.
bool NextComponent(const char **cursor, const char **start, uint32_t *length) {
  const char *p = *cursor;
  while (*p && IsSeparator(*p)) ++p;
  if (!*p) {
    *cursor = p;
    return false;
  }
  const char *end = p;
  while (*end && !IsSeparator(*end)) ++end;
  *start = p;
  *length = (uint32_t)(end - p);
  *cursor = end;
  return true;
}

// Checks every component of path (which may be null) before any database work.
bool PathValid(const char *path, bool *empty) {
  *empty = true;
  if (!path) return true;
  const char *cursor = path, *start;
  uint32_t length;
  while (NextComponent(&cursor, &start, &length)) {
    if (length > PLAT_REG_MAX_KEY_NAME) return false;
    *empty = false;
  }
  return true;
}

bool ValueNameValid(const char *name, uint32_t *length) {
  *length = 0;
  if (!name) return true;
  size_t n = strnlen(name, PLAT_REG_MAX_VALUE_NAME + 1);
  if (n > PLAT_REG_MAX_VALUE_NAME) return false;
  *length = (uint32_t)n;
  return true;
}

// Appends text to out (holding *used bytes) within kNativeSize; false when it does not fit.
bool AppendNative(char *out, uint32_t *used, const char *text) {
  size_t length = strlen(text);
  if (*used + length + 1 > kNativeSize) return false;
  memcpy(out + *used, text, length + 1);
  *used += (uint32_t)length;
  return true;
}

// The registry directory, from the environment each time, so that a process (a test) that changes
// KILN_REGISTRY is heard at once. XDG_DATA_HOME counts only when absolute, as its rules say.
bool RegistryDirectory(char *out) {
  uint32_t used = 0;
  out[0] = '\0';
  const char *dir = getenv("KILN_REGISTRY");
  if (dir && dir[0]) {
    if (!AppendNative(out, &used, dir)) return Fail(ERROR_FILENAME_EXCED_RANGE);
    return true;
  }
  const char *data = getenv("XDG_DATA_HOME");
  const char *suffix = "/kiln/registry";
  if (!data || data[0] != '/') {
    data = getenv("HOME");
    suffix = "/.local/share/kiln/registry";
    if (!data || !data[0]) return Fail(ERROR_PATH_NOT_FOUND);
  }
  if (!AppendNative(out, &used, data) || !AppendNative(out, &used, suffix)) {
    return Fail(ERROR_FILENAME_EXCED_RANGE);
  }
  return true;
}

bool HivePathOf(int hive, char *out) {
  if (!RegistryDirectory(out)) return false;
  uint32_t used = (uint32_t)strlen(out);
  if (!AppendNative(out, &used, "/") || !AppendNative(out, &used, kHiveFiles[hive])) {
    return Fail(ERROR_FILENAME_EXCED_RANGE);
  }
  return true;
}

// The directory part of a hive file's path.
void DirectoryOf(const char *file, char *out) {
  size_t length = strlen(file);
  while (length > 0 && file[length - 1] != '/') --length;
  while (length > 1 && file[length - 1] == '/') --length;
  if (length == 0) {
    memcpy(out, ".", 2);
    return;
  }
  memcpy(out, file, length);
  out[length] = '\0';
}

// A file or directory without any write bit cannot be written, whoever asks, so that root sees
// the same read-only hive as everyone else; access() adds what the bits alone do not show (other
// owners, a read-only mount).
bool MayWrite(const char *path, const struct stat &info) {
  return (info.st_mode & 0222) != 0 && access(path, W_OK) == 0;
}

uint32_t CodeFromErrno(int err) {
  if (err == EROFS) return ERROR_ACCESS_DENIED;
  return PlatErrorFromErrno(err);
}

// Creates dir and every missing directory above it.
bool MakeDirectories(const char *dir) {
  char path[kNativeSize];
  size_t length = strlen(dir);
  if (length + 1 > sizeof path) return Fail(ERROR_FILENAME_EXCED_RANGE);
  memcpy(path, dir, length + 1);
  for (size_t i = 1; i <= length; ++i) {
    if (path[i] != '/' && path[i] != '\0') continue;
    if (path[i - 1] == '/') continue;
    char saved = path[i];
    path[i] = '\0';
    if (mkdir(path, 0777) != 0 && errno != EEXIST) return Fail(CodeFromErrno(errno));
    path[i] = saved;
  }
  struct stat info;
  if (stat(dir, &info) != 0) return Fail(CodeFromErrno(errno));
  if (!S_ISDIR(info.st_mode)) return Fail(ERROR_PATH_NOT_FOUND);
  return true;
}

// Every SQLite result gets a system error number here, so that none reaches a caller unmapped.
uint32_t CodeFromSqlite(sqlite3 *db, int rc) {
  int err = db ? sqlite3_system_errno(db) : 0;
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return ERROR_SUCCESS;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_PROTOCOL:
      return ERROR_BUSY;
    case SQLITE_NOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return ERROR_ACCESS_DENIED;
    case SQLITE_FULL:
      return ERROR_DISK_FULL;
    case SQLITE_IOERR:
      if (rc == SQLITE_IOERR_NOMEM) return ERROR_NOT_ENOUGH_MEMORY;
      if (err == ENOSPC || err == EDQUOT) return ERROR_DISK_FULL;
      if (err == EACCES || err == EPERM || err == EROFS) return ERROR_ACCESS_DENIED;
      return ERROR_REGISTRY_IO_FAILED;
    case SQLITE_CANTOPEN:
      if (err == ENOENT || err == ENOTDIR) return ERROR_FILE_NOT_FOUND;
      if (err == EACCES || err == EPERM || err == EROFS || err == EISDIR) {
        return ERROR_ACCESS_DENIED;
      }
      return ERROR_CANTOPEN;
    // Our statements are fixed and the layout is checked first, so a statement that fails to
    // compile or run, or a constraint that breaks, means the file is not what it claims to be.
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_FORMAT:
    case SQLITE_SCHEMA:
    case SQLITE_ERROR:
    case SQLITE_MISMATCH:
    case SQLITE_CONSTRAINT:
      return ERROR_BADDB;
    case SQLITE_TOOBIG:
      return ERROR_INVALID_PARAMETER;
    default:
      return ERROR_INTERNAL_ERROR;
  }
}

// The busy handler: waits in short steps, so that a lock freed after a millisecond is taken after
// about a millisecond, until kBusyWaitMs have passed.
int BusyWait(void *context, int count) {
  PLATREGKEY *key = (PLATREGKEY *)context;
  uint32_t now = PlatTickCount();
  if (count == 0) key->busyStart = now;
  if (now - key->busyStart >= kBusyWaitMs) return 0;
  PlatSleep(count < 4 ? 0 : 1);
  return 1;
}

uint32_t Exec(PLATREGKEY *key, const char *sql) {
  return CodeFromSqlite(key->db, sqlite3_exec(key->db, sql, nullptr, nullptr, nullptr));
}

// A prepared statement that finalizes itself, so that no early return leaks one.
struct STATEMENT {
  sqlite3_stmt *handle = nullptr;
  ~STATEMENT() { sqlite3_finalize(handle); }
};

uint32_t Prepare(PLATREGKEY *key, const char *sql, STATEMENT *statement) {
  return CodeFromSqlite(key->db, sqlite3_prepare_v2(key->db, sql, -1, &statement->handle, nullptr));
}

// Steps a statement: 0 with *row telling whether a row came, or the mapped error.
uint32_t Step(PLATREGKEY *key, STATEMENT *statement, bool *row) {
  int rc = sqlite3_step(statement->handle);
  *row = rc == SQLITE_ROW;
  if (rc == SQLITE_ROW || rc == SQLITE_DONE) return ERROR_SUCCESS;
  return CodeFromSqlite(key->db, rc);
}

uint32_t BindText(PLATREGKEY *key, STATEMENT *statement, int index, const char *text,
                  uint32_t length) {
  return CodeFromSqlite(key->db, sqlite3_bind_text(statement->handle, index, text ? text : "",
                                                   (int)length, SQLITE_TRANSIENT));
}

uint32_t BindInt(PLATREGKEY *key, STATEMENT *statement, int index, int64_t value) {
  return CodeFromSqlite(key->db, sqlite3_bind_int64(statement->handle, index, value));
}

// A name column as read from the file: text, not longer than the limit, without a NUL inside.
bool ReadName(sqlite3_stmt *handle, int column, uint32_t limit, const char **text,
              uint32_t *length) {
  if (sqlite3_column_type(handle, column) != SQLITE_TEXT) return false;
  const char *value = (const char *)sqlite3_column_text(handle, column);
  int bytes = sqlite3_column_bytes(handle, column);
  if (!value || bytes < 0 || (uint32_t)bytes > limit) return false;
  if (memchr(value, '\0', (size_t)bytes)) return false;
  *text = value;
  *length = (uint32_t)bytes;
  return true;
}

// A value's type and data columns as read from the file.
bool ReadTypeAndData(sqlite3_stmt *handle, int column, uint32_t *type, const void **data,
                     uint32_t *size) {
  if (sqlite3_column_type(handle, column) != SQLITE_INTEGER) return false;
  sqlite3_int64 number = sqlite3_column_int64(handle, column);
  if (number < 0 || number > 0xFFFFFFFFll) return false;
  if (sqlite3_column_type(handle, column + 1) != SQLITE_BLOB) return false;
  const void *bytes = sqlite3_column_blob(handle, column + 1);
  int length = sqlite3_column_bytes(handle, column + 1);
  if (length < 0 || (length > 0 && !bytes)) return false;
  *type = (uint32_t)number;
  *data = bytes;
  *size = (uint32_t)length;
  return true;
}

bool SameText(const unsigned char *a, const char *b) {
  if (!a || !b) return !a && !b;
  return strcmp((const char *)a, b) == 0;
}

uint32_t PragmaNumber(PLATREGKEY *key, const char *sql, int64_t *number) {
  STATEMENT statement;
  bool row = false;
  uint32_t code = Prepare(key, sql, &statement);
  if (!code) code = Step(key, &statement, &row);
  if (code) return code;
  if (!row || sqlite3_column_type(statement.handle, 0) != SQLITE_INTEGER) return ERROR_BADDB;
  *number = sqlite3_column_int64(statement.handle, 0);
  return ERROR_SUCCESS;
}

// Looks at the hive's layout inside the open transaction: sets key->hiveEmpty for a file that
// holds nothing yet (a new or zero-length file), marks key->layoutReady for a sound layout, and
// gives ERROR_BADDB for anything else.
uint32_t CheckLayout(PLATREGKEY *key) {
  key->hiveEmpty = false;
  if (key->layoutReady) return ERROR_SUCCESS;
  int64_t application = 0, version = 0;
  uint32_t code = PragmaNumber(key, "PRAGMA application_id", &application);
  if (!code) code = PragmaNumber(key, "PRAGMA user_version", &version);
  if (code) return code;

  STATEMENT statement;
  code = Prepare(key, "SELECT type, name, tbl_name, sql FROM sqlite_schema", &statement);
  if (code) return code;
  bool seen[kLayoutRows] = {};
  uint32_t rows = 0;
  for (;;) {
    bool row = false;
    code = Step(key, &statement, &row);
    if (code) return code;
    if (!row) break;
    ++rows;
    bool matched = false;
    for (uint32_t i = 0; i < kLayoutRows && !matched; ++i) {
      if (seen[i]) continue;
      sqlite3_stmt *h = statement.handle;
      if (SameText(sqlite3_column_text(h, 0), kLayout[i].type) &&
          SameText(sqlite3_column_text(h, 1), kLayout[i].name) &&
          SameText(sqlite3_column_text(h, 2), kLayout[i].table) &&
          SameText(sqlite3_column_text(h, 3), kLayout[i].sql)) {
        seen[i] = matched = true;
      }
    }
    if (!matched) return ERROR_BADDB;
  }
  if (rows == 0 && application == 0 && version == 0) {
    key->hiveEmpty = true;
    return ERROR_SUCCESS;
  }
  if (rows != kLayoutRows || application != kApplicationId || version != kLayoutVersion) {
    return ERROR_BADDB;
  }
  key->layoutReady = true;
  return ERROR_SUCCESS;
}

uint32_t CreateLayout(PLATREGKEY *key) {
  char header[96];
  uint32_t code = Exec(key, kKeysSql);
  if (!code) code = Exec(key, kValuesSql);
  if (!code) {
    sqlite3_snprintf((int)sizeof header, header,
                     "PRAGMA application_id = %d; PRAGMA user_version = %d", kApplicationId,
                     kLayoutVersion);
    code = Exec(key, header);
  }
  if (!code) {
    key->layoutReady = true;
    key->hiveEmpty = false;
  }
  return code;
}

typedef uint32_t (*BODY)(PLATREGKEY *key, void *context);

// Runs body in one transaction. A write transaction takes the write lock at once and makes the
// layout in a hive that has none, so that two first writers cannot both make it. A transaction
// that meets a busy hive is rolled back and run again, which is why a body sets its outputs only
// from what it has read in the attempt that succeeds.
uint32_t Transact(PLATREGKEY *key, bool write, BODY body, void *context) {
  uint32_t code = ERROR_BUSY;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    bool made = false;
    code = Exec(key, write ? "BEGIN IMMEDIATE" : "BEGIN");
    if (!code) code = CheckLayout(key);
    if (!code && write && key->hiveEmpty) {
      code = CreateLayout(key);
      made = true;
    }
    if (!code) code = body(key, context);
    if (!code) code = Exec(key, "COMMIT");
    if (code && !sqlite3_get_autocommit(key->db)) {
      sqlite3_exec(key->db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    // A layout made by a transaction that did not commit is gone again.
    if (code && made) key->layoutReady = false;
    if (code != ERROR_BUSY) return code;
    PlatSleep((uint32_t)(1 + attempt * 5));
  }
  return code;
}

// Fails with ERROR_KEY_DELETED when the key's row has gone since the handle was opened.
uint32_t KeyAlive(PLATREGKEY *key, int64_t id) {
  if (id == 0) return ERROR_SUCCESS;
  if (key->hiveEmpty) return ERROR_KEY_DELETED;
  STATEMENT statement;
  bool row = false;
  uint32_t code = Prepare(key, "SELECT 1 FROM hive_keys WHERE id = ?1", &statement);
  if (!code) code = BindInt(key, &statement, 1, id);
  if (!code) code = Step(key, &statement, &row);
  if (code) return code;
  return row ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

void FreeKey(PLATREGKEY *key) {
  if (!key) return;
  sqlite3_close_v2(key->db);
  free(key->hivePath);
  // A second close of the same handle then most likely finds no magic and fails, rather than
  // freeing twice.
  key->magic = 0;
  free(key);
}

// How a connection is opened: to read, to write, or to write a hive only if it exists (a delete
// has nothing to do in a hive that was never written, and must not make one).
enum OPENMODE { OPEN_READ, OPEN_WRITE, OPEN_WRITE_EXISTING };

// Opens a connection to the hive file at hivePath for a new handle. For writing, makes the
// registry directory and refuses a hive that may not be written before SQLite touches anything;
// for reading, a missing file is ERROR_FILE_NOT_FOUND and nothing is made.
bool OpenConnection(const char *hivePath, OPENMODE mode, PLATREGKEY **result) {
  *result = nullptr;
  char dir[kNativeSize];
  DirectoryOf(hivePath, dir);
  struct stat info;
  int flags = SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_EXRESCODE;
  bool write = mode != OPEN_READ;
  if (write) {
    if (mode == OPEN_WRITE_EXISTING && stat(hivePath, &info) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return Fail(ERROR_FILE_NOT_FOUND);
      return Fail(CodeFromErrno(errno));
    }
    if (mode == OPEN_WRITE && !MakeDirectories(dir)) return false;
    if (stat(dir, &info) != 0) return Fail(CodeFromErrno(errno));
    if (!MayWrite(dir, info)) return Fail(ERROR_ACCESS_DENIED);
    if (stat(hivePath, &info) == 0) {
      if (!S_ISREG(info.st_mode)) return Fail(ERROR_ACCESS_DENIED);
      if (!MayWrite(hivePath, info)) return Fail(ERROR_ACCESS_DENIED);
    } else if (errno != ENOENT) {
      return Fail(CodeFromErrno(errno));
    }
    flags |= SQLITE_OPEN_READWRITE | (mode == OPEN_WRITE ? SQLITE_OPEN_CREATE : 0);
  } else {
    if (stat(hivePath, &info) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return Fail(ERROR_FILE_NOT_FOUND);
      return Fail(CodeFromErrno(errno));
    }
    if (!S_ISREG(info.st_mode)) return Fail(ERROR_ACCESS_DENIED);
    // A writable hive is opened for writing even to read it, so that the journal of a writer
    // that died mid-commit can be rolled back; the read itself changes nothing.
    struct stat dirInfo;
    bool writable =
        MayWrite(hivePath, info) && stat(dir, &dirInfo) == 0 && MayWrite(dir, dirInfo);
    flags |= writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY;
  }

  PLATREGKEY *key = (PLATREGKEY *)calloc(1, sizeof(PLATREGKEY));
  size_t pathLength = strlen(hivePath);
  char *pathCopy = (char *)malloc(pathLength + 1);
  if (!key || !pathCopy) {
    free(key);
    free(pathCopy);
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  memcpy(pathCopy, hivePath, pathLength + 1);
  key->magic = kKeyMagic;
  key->writable = write;
  key->hivePath = pathCopy;

  int rc = sqlite3_open_v2(hivePath, &key->db, flags, nullptr);
  if (rc != SQLITE_OK) {
    uint32_t code = CodeFromSqlite(key->db, rc);
    FreeKey(key);
    return Fail(code ? code : ERROR_CANTOPEN);
  }
  sqlite3_busy_handler(key->db, BusyWait, key);
  // The file is untrusted: no schema-defined code may run with side effects, and SQLite checks
  // cell sizes as it reads pages.
  sqlite3_db_config(key->db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(key->db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  uint32_t code = Exec(key, "PRAGMA cell_size_check = ON; PRAGMA synchronous = FULL");
  if (code) {
    FreeKey(key);
    return Fail(code);
  }
  *result = key;
  return true;
}

// The connection an operation on handle works through: the handle's own, or for a root a new one
// that the caller releases with ReleaseKey.
bool AcquireKey(PLATHKEY handle, OPENMODE mode, PLATREGKEY **key) {
  *key = nullptr;
  int hive = RootHive(handle);
  if (hive < 0) {
    if (!IsOpenKey(handle)) return Fail(ERROR_INVALID_HANDLE);
    if (mode != OPEN_READ && !handle->writable) return Fail(ERROR_ACCESS_DENIED);
    *key = handle;
    return true;
  }
  char hivePath[kNativeSize];
  if (!HivePathOf(hive, hivePath)) return false;
  return OpenConnection(hivePath, mode, key);
}

void ReleaseKey(PLATHKEY handle, PLATREGKEY *key) {
  if (key && key != handle) FreeKey(key);
}

// ---- Bodies of the transactions ----

struct RESOLVE {
  int64_t from;
  const char *path;
  bool create;
  int64_t id;  // out
};

// Walks path from the key `from`, creating missing keys when asked.
uint32_t ResolveBody(PLATREGKEY *key, void *context) {
  RESOLVE *resolve = (RESOLVE *)context;
  resolve->id = 0;
  uint32_t code = KeyAlive(key, resolve->from);
  if (code) return code;
  int64_t id = resolve->from;
  const char *cursor = resolve->path ? resolve->path : "", *start;
  uint32_t length;
  while (NextComponent(&cursor, &start, &length)) {
    if (key->hiveEmpty) return ERROR_FILE_NOT_FOUND;
    STATEMENT find;
    bool row = false;
    code = Prepare(key, "SELECT id FROM hive_keys WHERE parent = ?1 AND name = ?2", &find);
    if (!code) code = BindInt(key, &find, 1, id);
    if (!code) code = BindText(key, &find, 2, start, length);
    if (!code) code = Step(key, &find, &row);
    if (code) return code;
    if (row) {
      if (sqlite3_column_type(find.handle, 0) != SQLITE_INTEGER) return ERROR_BADDB;
      int64_t child = sqlite3_column_int64(find.handle, 0);
      // Row 0 is never a stored key, and a key that is its own child would loop a delete.
      if (child <= 0 || child == id) return ERROR_BADDB;
      id = child;
      continue;
    }
    if (!resolve->create) return ERROR_FILE_NOT_FOUND;
    STATEMENT insert;
    code = Prepare(key, "INSERT INTO hive_keys(parent, name) VALUES(?1, ?2)", &insert);
    if (!code) code = BindInt(key, &insert, 1, id);
    if (!code) code = BindText(key, &insert, 2, start, length);
    if (!code) code = Step(key, &insert, &row);
    if (code) return code;
    id = sqlite3_last_insert_rowid(key->db);
  }
  resolve->id = id;
  return ERROR_SUCCESS;
}

struct QUERY {
  int64_t id;
  const char *name;
  uint32_t nameLength;
  void *data;
  uint32_t room;
  uint32_t type;  // out
  uint32_t size;  // out
};

uint32_t QueryBody(PLATREGKEY *key, void *context) {
  QUERY *query = (QUERY *)context;
  query->type = 0;
  query->size = 0;
  uint32_t code = KeyAlive(key, query->id);
  if (code) return code;
  if (key->hiveEmpty) return ERROR_FILE_NOT_FOUND;
  STATEMENT statement;
  bool row = false;
  code = Prepare(key, "SELECT type, data FROM hive_values WHERE key = ?1 AND name = ?2",
                 &statement);
  if (!code) code = BindInt(key, &statement, 1, query->id);
  if (!code) code = BindText(key, &statement, 2, query->name, query->nameLength);
  if (!code) code = Step(key, &statement, &row);
  if (code) return code;
  if (!row) return ERROR_FILE_NOT_FOUND;
  const void *bytes;
  if (!ReadTypeAndData(statement.handle, 0, &query->type, &bytes, &query->size)) {
    return ERROR_BADDB;
  }
  if (!query->data) return ERROR_SUCCESS;
  if (query->size > query->room) return ERROR_MORE_DATA;
  if (query->size) memcpy(query->data, bytes, query->size);
  return ERROR_SUCCESS;
}

struct STORE {
  int64_t id;
  const char *name;
  uint32_t nameLength;
  uint32_t type;
  const void *data;
  uint32_t size;
};

uint32_t StoreBody(PLATREGKEY *key, void *context) {
  STORE *store = (STORE *)context;
  uint32_t code = KeyAlive(key, store->id);
  if (code) return code;
  STATEMENT statement;
  bool row = false;
  code = Prepare(key,
                 "INSERT INTO hive_values(key, name, type, data) VALUES(?1, ?2, ?3, ?4) "
                 "ON CONFLICT(key, name) DO UPDATE SET type = excluded.type, data = excluded.data",
                 &statement);
  if (!code) code = BindInt(key, &statement, 1, store->id);
  if (!code) code = BindText(key, &statement, 2, store->name, store->nameLength);
  if (!code) code = BindInt(key, &statement, 3, store->type);
  // A non-null pointer even for no bytes: SQLite binds a null pointer as NULL, not as a blob.
  if (!code) {
    code = CodeFromSqlite(key->db, sqlite3_bind_blob64(statement.handle, 4,
                                                        store->data ? store->data : "",
                                                        store->size, SQLITE_STATIC));
  }
  if (!code) code = Step(key, &statement, &row);
  return code;
}

struct REMOVE {
  int64_t id;
  const char *name;
  uint32_t nameLength;
  const char *path;
};

uint32_t DeleteValueBody(PLATREGKEY *key, void *context) {
  REMOVE *remove = (REMOVE *)context;
  uint32_t code = KeyAlive(key, remove->id);
  if (code) return code;
  STATEMENT statement;
  bool row = false;
  code = Prepare(key, "DELETE FROM hive_values WHERE key = ?1 AND name = ?2", &statement);
  if (!code) code = BindInt(key, &statement, 1, remove->id);
  if (!code) code = BindText(key, &statement, 2, remove->name, remove->nameLength);
  if (!code) code = Step(key, &statement, &row);
  if (code) return code;
  return sqlite3_changes(key->db) > 0 ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

uint32_t DeleteKeyBody(PLATREGKEY *key, void *context) {
  REMOVE *remove = (REMOVE *)context;
  RESOLVE resolve = {remove->id, remove->path, false, 0};
  uint32_t code = ResolveBody(key, &resolve);
  if (code) return code;
  // UNION, not UNION ALL: a damaged file whose parent links form a loop still ends.
  static const char *const kDeletes[2] = {
      "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION SELECT k.id FROM hive_keys k, tree "
      "WHERE k.parent = tree.id) DELETE FROM hive_values WHERE key IN (SELECT id FROM tree)",
      "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION SELECT k.id FROM hive_keys k, tree "
      "WHERE k.parent = tree.id) DELETE FROM hive_keys WHERE id IN (SELECT id FROM tree)",
  };
  for (const char *sql : kDeletes) {
    STATEMENT statement;
    bool row = false;
    code = Prepare(key, sql, &statement);
    if (!code) code = BindInt(key, &statement, 1, resolve.id);
    if (!code) code = Step(key, &statement, &row);
    if (code) return code;
  }
  return ERROR_SUCCESS;
}

struct ENUMERATE {
  int64_t id;
  uint32_t index;
  bool values;
  char *name;
  uint32_t nameRoom;
  void *data;
  uint32_t dataRoom;
  uint32_t nameLength;  // out
  uint32_t type;        // out
  uint32_t size;        // out
};

uint32_t EnumerateBody(PLATREGKEY *key, void *context) {
  ENUMERATE *e = (ENUMERATE *)context;
  e->nameLength = e->type = e->size = 0;
  uint32_t code = KeyAlive(key, e->id);
  if (code) return code;
  if (key->hiveEmpty) return ERROR_NO_MORE_ITEMS;
  STATEMENT statement;
  bool row = false;
  code = Prepare(key,
                 e->values ? "SELECT name, type, data FROM hive_values WHERE key = ?1 "
                             "ORDER BY name LIMIT 1 OFFSET ?2"
                           : "SELECT name FROM hive_keys WHERE parent = ?1 "
                             "ORDER BY name LIMIT 1 OFFSET ?2",
                 &statement);
  if (!code) code = BindInt(key, &statement, 1, e->id);
  if (!code) code = BindInt(key, &statement, 2, e->index);
  if (!code) code = Step(key, &statement, &row);
  if (code) return code;
  if (!row) return ERROR_NO_MORE_ITEMS;
  const char *name;
  const void *bytes = nullptr;
  if (!ReadName(statement.handle, 0,
                e->values ? PLAT_REG_MAX_VALUE_NAME : PLAT_REG_MAX_KEY_NAME, &name,
                &e->nameLength)) {
    return ERROR_BADDB;
  }
  if (e->values && !ReadTypeAndData(statement.handle, 1, &e->type, &bytes, &e->size)) {
    return ERROR_BADDB;
  }
  if (e->nameLength + 1 > e->nameRoom || (e->data && e->size > e->dataRoom)) {
    return ERROR_MORE_DATA;
  }
  memcpy(e->name, name, e->nameLength);
  e->name[e->nameLength] = '\0';
  if (e->data && e->size) memcpy(e->data, bytes, e->size);
  return ERROR_SUCCESS;
}

// Opens the key at path below parent into *result: an existing one in mode, or with OPEN_WRITE
// created with every missing key above it.
int OpenOrCreate(PLATHKEY parent, const char *path, OPENMODE mode, PLATHKEY *result) {
  if (!result) return Fail(ERROR_INVALID_PARAMETER);
  *result = nullptr;
  bool empty;
  if (!PathValid(path, &empty)) return Fail(ERROR_INVALID_PARAMETER);
  bool create = mode == OPEN_WRITE;
  int hive = RootHive(parent);
  char hivePath[kNativeSize];
  int64_t from = 0;
  if (hive >= 0) {
    if (!HivePathOf(hive, hivePath)) return 0;
  } else {
    if (!IsOpenKey(parent)) return Fail(ERROR_INVALID_HANDLE);
    if (create && !parent->writable) return Fail(ERROR_ACCESS_DENIED);
    size_t length = strlen(parent->hivePath);
    if (length + 1 > sizeof hivePath) return Fail(ERROR_FILENAME_EXCED_RANGE);
    memcpy(hivePath, parent->hivePath, length + 1);
    from = parent->id;
  }
  PLATREGKEY *key;
  if (!OpenConnection(hivePath, mode, &key)) return 0;
  RESOLVE resolve = {from, path, create, 0};
  uint32_t code = Transact(key, create, ResolveBody, &resolve);
  if (code) {
    FreeKey(key);
    return Fail(code);
  }
  key->id = resolve.id;
  *result = key;
  return 1;
}

}  // namespace

int PlatRegOpenKey(PLATHKEY parent, const char *path, uint32_t access, PLATHKEY *result) {
  if (result) *result = nullptr;
  if (access != KEY_READ && access != KEY_WRITE && access != (KEY_READ | KEY_WRITE)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  // KEY_READ and KEY_WRITE share the standard-rights bit; only the bits of KEY_WRITE's own ask
  // for writing.
  bool write = (access & (KEY_WRITE & ~KEY_READ)) != 0;
  return OpenOrCreate(parent, path, write ? OPEN_WRITE_EXISTING : OPEN_READ, result);
}

int PlatRegCreateKey(PLATHKEY parent, const char *path, PLATHKEY *result) {
  return OpenOrCreate(parent, path, OPEN_WRITE, result);
}

int PlatRegCloseKey(PLATHKEY key) {
  if (RootHive(key) >= 0) return 1;
  if (!IsOpenKey(key)) return Fail(ERROR_INVALID_HANDLE);
  FreeKey(key);
  return 1;
}

int PlatRegQueryValue(PLATHKEY handle, const char *name, uint32_t *type, void *data,
                      uint32_t *size) {
  if (type) *type = 0;
  uint32_t room = size ? *size : 0;
  if (size) *size = 0;
  uint32_t nameLength;
  if ((data && !size) || !ValueNameValid(name, &nameLength)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  PLATREGKEY *key;
  if (!AcquireKey(handle, OPEN_READ, &key)) return 0;
  QUERY query = {key->id, name, nameLength, data, room, 0, 0};
  uint32_t code = Transact(key, false, QueryBody, &query);
  ReleaseKey(handle, key);
  // The type and the needed size are told for ERROR_MORE_DATA as for success.
  if (code == ERROR_SUCCESS || code == ERROR_MORE_DATA) {
    if (type) *type = query.type;
    if (size) *size = query.size;
  }
  if (code) return Fail(code);
  return 1;
}

int PlatRegSetValue(PLATHKEY handle, const char *name, uint32_t type, const void *data,
                    uint32_t size) {
  uint32_t nameLength;
  if ((!data && size) || !ValueNameValid(name, &nameLength)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  PLATREGKEY *key;
  if (!AcquireKey(handle, OPEN_WRITE, &key)) return 0;
  STORE store = {key->id, name, nameLength, type, data, size};
  uint32_t code = Transact(key, true, StoreBody, &store);
  ReleaseKey(handle, key);
  if (code) return Fail(code);
  return 1;
}

int PlatRegDeleteValue(PLATHKEY handle, const char *name) {
  uint32_t nameLength;
  if (!ValueNameValid(name, &nameLength)) return Fail(ERROR_INVALID_PARAMETER);
  PLATREGKEY *key;
  if (!AcquireKey(handle, OPEN_WRITE_EXISTING, &key)) return 0;
  REMOVE remove = {key->id, name, nameLength, nullptr};
  uint32_t code = Transact(key, true, DeleteValueBody, &remove);
  ReleaseKey(handle, key);
  if (code) return Fail(code);
  return 1;
}

int PlatRegDeleteKey(PLATHKEY parent, const char *path) {
  bool empty;
  if (!PathValid(path, &empty) || empty) return Fail(ERROR_INVALID_PARAMETER);
  PLATREGKEY *key;
  if (!AcquireKey(parent, OPEN_WRITE_EXISTING, &key)) return 0;
  REMOVE remove = {key->id, nullptr, 0, path};
  uint32_t code = Transact(key, true, DeleteKeyBody, &remove);
  ReleaseKey(parent, key);
  if (code) return Fail(code);
  return 1;
}

int PlatRegFlushKey(PLATHKEY handle) {
  char hivePath[kNativeSize];
  int hive = RootHive(handle);
  if (hive >= 0) {
    if (!HivePathOf(hive, hivePath)) return 0;
  } else {
    if (!IsOpenKey(handle)) return Fail(ERROR_INVALID_HANDLE);
    // Commits are already synced; this syncs again through SQLite's own descriptor, because
    // opening and closing another one would drop the process's locks on the file.
    sqlite3_file *file = nullptr;
    if (sqlite3_file_control(handle->db, "main", SQLITE_FCNTL_FILE_POINTER, &file) == SQLITE_OK &&
        file && file->pMethods) {
      int rc = file->pMethods->xSync(file, SQLITE_SYNC_FULL);
      if (rc != SQLITE_OK) return Fail(CodeFromSqlite(handle->db, rc));
    }
    size_t length = strlen(handle->hivePath);
    if (length + 1 > sizeof hivePath) return Fail(ERROR_FILENAME_EXCED_RANGE);
    memcpy(hivePath, handle->hivePath, length + 1);
  }
  // A commit ends by deleting the journal; until the directory is synced, a power cut could bring
  // the journal back and roll the commit back. A hive that was never written has nothing to sync.
  char dir[kNativeSize];
  DirectoryOf(hivePath, dir);
  int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT && hive >= 0) return 1;
    return Fail(CodeFromErrno(errno));
  }
  int rc = fsync(fd);
  int err = errno;
  close(fd);
  if (rc != 0 && err != EINVAL) return Fail(CodeFromErrno(err));
  return 1;
}

int PlatRegEnumKey(PLATHKEY handle, uint32_t index, char *name, uint32_t *nameSize) {
  uint32_t room = nameSize ? *nameSize : 0;
  if (nameSize) *nameSize = 0;
  if (!name || !nameSize) return Fail(ERROR_INVALID_PARAMETER);
  PLATREGKEY *key;
  if (!AcquireKey(handle, OPEN_READ, &key)) return 0;
  ENUMERATE e = {key->id, index, false, name, room, nullptr, 0, 0, 0, 0};
  uint32_t code = Transact(key, false, EnumerateBody, &e);
  ReleaseKey(handle, key);
  if (code == ERROR_SUCCESS) *nameSize = e.nameLength;
  if (code == ERROR_MORE_DATA) *nameSize = e.nameLength + 1;
  if (code) return Fail(code);
  return 1;
}

int PlatRegEnumValue(PLATHKEY handle, uint32_t index, char *name, uint32_t *nameSize,
                     uint32_t *type, void *data, uint32_t *dataSize) {
  uint32_t room = nameSize ? *nameSize : 0;
  uint32_t dataRoom = dataSize ? *dataSize : 0;
  if (nameSize) *nameSize = 0;
  if (type) *type = 0;
  if (dataSize) *dataSize = 0;
  if (!name || !nameSize || (data && !dataSize)) return Fail(ERROR_INVALID_PARAMETER);
  PLATREGKEY *key;
  if (!AcquireKey(handle, OPEN_READ, &key)) return 0;
  ENUMERATE e = {key->id, index, true, name, room, data, dataRoom, 0, 0, 0};
  uint32_t code = Transact(key, false, EnumerateBody, &e);
  ReleaseKey(handle, key);
  if (code == ERROR_SUCCESS || code == ERROR_MORE_DATA) {
    *nameSize = code == ERROR_SUCCESS ? e.nameLength : e.nameLength + 1;
    if (type) *type = e.type;
    if (dataSize) *dataSize = e.size;
  }
  if (code) return Fail(code);
  return 1;
}

int PlatRegHivePath(PLATHKEY root, char *buffer, uint32_t size) {
  if (buffer && size) buffer[0] = '\0';
  int hive = RootHive(root);
  if (!buffer || size == 0) return Fail(ERROR_INVALID_PARAMETER);
  if (hive < 0) return Fail(ERROR_INVALID_HANDLE);
  char path[kNativeSize];
  if (!HivePathOf(hive, path)) return 0;
  size_t length = strlen(path);
  if (length + 1 > size) return Fail(ERROR_INSUFFICIENT_BUFFER);
  memcpy(buffer, path, length + 1);
  return 1;
}
