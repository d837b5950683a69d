// The layout of a hive file: a table of keys (each row naming its parent) and a table of values,
// marked in the database header with our application id and layout version. A file's layout is
// checked, object by object, before any of its rows is trusted, because a hive file may be
// damaged or written by something else; the first write to an empty file makes the layout.
// docs/registry-store.md describes it.
#include <sqlite3.h>
#include <string.h>

#include "platform/PlatError.h"
#include "platform/posix/PlatRegistryInternal.h"

namespace {

// Written into the database header, so that a foreign SQLite file or a layout from a later
// version is told apart from ours before any table is read.
constexpr int32_t kApplicationId = 0x4B524547;
constexpr int32_t kLayoutVersion = 1;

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

bool SameText(const unsigned char *a, const char *b) {
  if (!a || !b) return !a && !b;
  return strcmp((const char *)a, b) == 0;
}

uint32_t PragmaNumber(PLATREGKEY *key, const char *sql, int64_t *number) {
  REGSTATEMENT statement;
  bool row = false;
  uint32_t code = PlatRegPrepare(key, sql, &statement);
  if (!code) code = PlatRegStep(key, &statement, &row);
  if (code) return code;
  if (!row || sqlite3_column_type(statement.handle, 0) != SQLITE_INTEGER) return ERROR_BADDB;
  *number = sqlite3_column_int64(statement.handle, 0);
  return ERROR_SUCCESS;
}

}  // namespace

uint32_t PlatRegCheckLayout(PLATREGKEY *key) {
  key->hiveEmpty = false;
  if (key->layoutReady) return ERROR_SUCCESS;
  int64_t application = 0, version = 0;
  uint32_t code = PragmaNumber(key, "PRAGMA application_id", &application);
  if (!code) code = PragmaNumber(key, "PRAGMA user_version", &version);
  if (code) return code;

  REGSTATEMENT statement;
  code = PlatRegPrepare(key, "SELECT type, name, tbl_name, sql FROM sqlite_schema", &statement);
  if (code) return code;
  bool seen[kLayoutRows] = {};
  uint32_t rows = 0;
  for (;;) {
    bool row = false;
    code = PlatRegStep(key, &statement, &row);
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

uint32_t PlatRegCreateLayout(PLATREGKEY *key) {
  char header[96];
  uint32_t code = PlatRegExec(key, kKeysSql);
  if (!code) code = PlatRegExec(key, kValuesSql);
  if (!code) {
    sqlite3_snprintf((int)sizeof header, header,
                     "PRAGMA application_id = %d; PRAGMA user_version = %d", kApplicationId,
                     kLayoutVersion);
    code = PlatRegExec(key, header);
  }
  if (!code) {
    key->layoutReady = true;
    key->hiveEmpty = false;
  }
  return code;
}
