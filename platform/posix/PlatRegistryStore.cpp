// Connections and transactions of the registry store. Each open key handle owns its own SQLite
// connection to its hive's file, so that handles in different threads or processes meet only in
// the database's file locks. Every operation runs as one transaction; writes take the write lock
// up front (BEGIN IMMEDIATE) so that two writers never deadlock on a lock upgrade, and a
// transaction that still finds the hive busy after the busy wait is rolled back and run again.
#include <errno.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "platform/PlatError.h"
#include "platform/PlatTime.h"
#include "platform/posix/PlatRegistryInternal.h"

namespace {

constexpr uint32_t kKeyMagic = 0x4B52474B;

// One busy wait gives a writer in another process time for many commits; past it the whole
// transaction is tried again, a few times, before the caller hears ERROR_BUSY.
constexpr uint32_t kBusyWaitMs = 3000;
constexpr int kAttempts = 4;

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

}  // namespace

int PlatRegRootHive(PLATHKEY key) {
  if (key == HKEY_LOCAL_MACHINE) return 0;
  if (key == HKEY_CURRENT_USER) return 1;
  return -1;
}

bool PlatRegIsOpenKey(PLATHKEY key) {
  return key && PlatRegRootHive(key) < 0 && key->magic == kKeyMagic;
}

uint32_t PlatRegExec(PLATREGKEY *key, const char *sql) {
  return PlatRegCodeFromSqlite(key->db, sqlite3_exec(key->db, sql, nullptr, nullptr, nullptr));
}

uint32_t PlatRegPrepare(PLATREGKEY *key, const char *sql, REGSTATEMENT *statement) {
  return PlatRegCodeFromSqlite(key->db,
                               sqlite3_prepare_v2(key->db, sql, -1, &statement->handle, nullptr));
}

uint32_t PlatRegStep(PLATREGKEY *key, REGSTATEMENT *statement, bool *row) {
  int rc = sqlite3_step(statement->handle);
  *row = rc == SQLITE_ROW;
  if (rc == SQLITE_ROW || rc == SQLITE_DONE) return ERROR_SUCCESS;
  return PlatRegCodeFromSqlite(key->db, rc);
}

uint32_t PlatRegBindText(PLATREGKEY *key, REGSTATEMENT *statement, int index, const char *text,
                         uint32_t length) {
  return PlatRegCodeFromSqlite(
      key->db,
      sqlite3_bind_text(statement->handle, index, text ? text : "", (int)length, SQLITE_TRANSIENT));
}

uint32_t PlatRegBindInt(PLATREGKEY *key, REGSTATEMENT *statement, int index, int64_t value) {
  return PlatRegCodeFromSqlite(key->db, sqlite3_bind_int64(statement->handle, index, value));
}

// Runs body in one transaction. A write transaction takes the write lock at once and makes the
// layout in a hive that has none, so that two first writers cannot both make it. A transaction
// that meets a busy hive is rolled back and run again, which is why a body sets its outputs only
// from what it has read in the attempt that succeeds.
uint32_t PlatRegTransact(PLATREGKEY *key, bool write, REGBODY body, void *context) {
  uint32_t code = ERROR_BUSY;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    bool made = false;
    code = PlatRegExec(key, write ? "BEGIN IMMEDIATE" : "BEGIN");
    if (!code) code = PlatRegCheckLayout(key);
    if (!code && write && key->hiveEmpty) {
      code = PlatRegCreateLayout(key);
      made = true;
    }
    if (!code) code = body(key, context);
    if (!code) code = PlatRegExec(key, "COMMIT");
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

uint32_t PlatRegKeyAlive(PLATREGKEY *key, int64_t id) {
  if (id == 0) return ERROR_SUCCESS;
  if (key->hiveEmpty) return ERROR_KEY_DELETED;
  REGSTATEMENT statement;
  bool row = false;
  uint32_t code = PlatRegPrepare(key, "SELECT 1 FROM hive_keys WHERE id = ?1", &statement);
  if (!code) code = PlatRegBindInt(key, &statement, 1, id);
  if (!code) code = PlatRegStep(key, &statement, &row);
  if (code) return code;
  return row ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

void PlatRegFreeKey(PLATREGKEY *key) {
  if (!key) return;
  sqlite3_close_v2(key->db);
  free(key->hivePath);
  // A second close of the same handle then most likely finds no magic and fails, rather than
  // freeing twice.
  key->magic = 0;
  free(key);
}

bool PlatRegOpenConnection(const char *hivePath, REGOPENMODE mode, PLATREGKEY **result) {
  *result = nullptr;
  char dir[PLAT_REG_NATIVE_SIZE];
  PlatRegDirectoryOf(hivePath, dir);
  struct stat info;
  int flags = SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_EXRESCODE;
  bool write = mode != OPEN_READ;
  if (write) {
    if (mode == OPEN_WRITE_EXISTING && stat(hivePath, &info) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return PlatRegFail(ERROR_FILE_NOT_FOUND);
      return PlatRegFail(PlatRegCodeFromErrno(errno));
    }
    if (mode == OPEN_WRITE && !PlatRegMakeDirectories(dir)) return false;
    if (stat(dir, &info) != 0) return PlatRegFail(PlatRegCodeFromErrno(errno));
    if (!PlatRegMayWrite(dir, info)) return PlatRegFail(ERROR_ACCESS_DENIED);
    if (stat(hivePath, &info) == 0) {
      if (!S_ISREG(info.st_mode)) return PlatRegFail(ERROR_ACCESS_DENIED);
      if (!PlatRegMayWrite(hivePath, info)) return PlatRegFail(ERROR_ACCESS_DENIED);
    } else if (errno != ENOENT) {
      return PlatRegFail(PlatRegCodeFromErrno(errno));
    }
    flags |= SQLITE_OPEN_READWRITE | (mode == OPEN_WRITE ? SQLITE_OPEN_CREATE : 0);
  } else {
    if (stat(hivePath, &info) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return PlatRegFail(ERROR_FILE_NOT_FOUND);
      return PlatRegFail(PlatRegCodeFromErrno(errno));
    }
    if (!S_ISREG(info.st_mode)) return PlatRegFail(ERROR_ACCESS_DENIED);
    // A writable hive is opened for writing even to read it, so that the journal of a writer
    // that died mid-commit can be rolled back; the read itself changes nothing.
    struct stat dirInfo;
    bool writable = PlatRegMayWrite(hivePath, info) && stat(dir, &dirInfo) == 0 &&
                    PlatRegMayWrite(dir, dirInfo);
    flags |= writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY;
  }

  PLATREGKEY *key = (PLATREGKEY *)calloc(1, sizeof(PLATREGKEY));
  size_t pathLength = strlen(hivePath);
  char *pathCopy = (char *)malloc(pathLength + 1);
  if (!key || !pathCopy) {
    free(key);
    free(pathCopy);
    return PlatRegFail(ERROR_NOT_ENOUGH_MEMORY);
  }
  memcpy(pathCopy, hivePath, pathLength + 1);
  key->magic = kKeyMagic;
  key->writable = write;
  key->hivePath = pathCopy;

  int rc = sqlite3_open_v2(hivePath, &key->db, flags, nullptr);
  if (rc != SQLITE_OK) {
    uint32_t code = PlatRegCodeFromSqlite(key->db, rc);
    PlatRegFreeKey(key);
    return PlatRegFail(code ? code : ERROR_CANTOPEN);
  }
  sqlite3_busy_handler(key->db, BusyWait, key);
  // The file is untrusted: no schema-defined code may run with side effects, and SQLite checks
  // cell sizes as it reads pages.
  sqlite3_db_config(key->db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(key->db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  uint32_t code = PlatRegExec(key, "PRAGMA cell_size_check = ON; PRAGMA synchronous = FULL");
  if (code) {
    PlatRegFreeKey(key);
    return PlatRegFail(code);
  }
  *result = key;
  return true;
}

bool PlatRegAcquireKey(PLATHKEY handle, REGOPENMODE mode, PLATREGKEY **key) {
  *key = nullptr;
  int hive = PlatRegRootHive(handle);
  if (hive < 0) {
    if (!PlatRegIsOpenKey(handle)) return PlatRegFail(ERROR_INVALID_HANDLE);
    if (mode != OPEN_READ && !handle->writable) return PlatRegFail(ERROR_ACCESS_DENIED);
    *key = handle;
    return true;
  }
  char hivePath[PLAT_REG_NATIVE_SIZE];
  if (!PlatRegHivePathOf(hive, hivePath)) return false;
  return PlatRegOpenConnection(hivePath, mode, key);
}

void PlatRegReleaseKey(PLATHKEY handle, PLATREGKEY *key) {
  if (key && key != handle) PlatRegFreeKey(key);
}
