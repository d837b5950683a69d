// The registry API over the registry store: each call checks its arguments, takes the
// connection of its key (a new one for a hive's root), and runs its work as one transaction
// (PlatRegistryStore.cpp). The bodies of those transactions are here: they walk key paths, read,
// write and delete values and keys, and list them. Every row they read is checked again before
// it is used, because a hive file may be damaged or written by something else; the file's layout
// was checked before (PlatRegistrySchema.cpp). docs/registry-store.md describes the store.
#include "platform/PlatRegistry.h"

#include <errno.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <string.h>
#include <unistd.h>

#include "platform/PlatError.h"
#include "platform/posix/PlatRegistryInternal.h"

namespace {

// A name column as read from the file: text, not longer than the limit, without a NUL inside.
bool ReadName(sqlite3_stmt *handle, int column, uint32_t limit, const char **text,
              uint32_t *length) {
  // SQLite types each stored value rather than the column, so a name can come back as a blob, a
  // number or NULL. The type is tested before the text is fetched because a fetch may convert the
  // value, after which the reported type means nothing.
  if (sqlite3_column_type(handle, column) != SQLITE_TEXT) return false;
  const char *value = (const char *)sqlite3_column_text(handle, column);
  // The byte count is taken after the text call, so it measures the UTF-8 form that value points
  // to, without its terminator.
  int bytes = sqlite3_column_bytes(handle, column);
  if (!value || bytes < 0 || (uint32_t)bytes > limit) return false;
  // Callers get names as C strings, so a NUL inside would make the string shorter than the length
  // reported with it.
  if (memchr(value, '\0', (size_t)bytes)) return false;
  *text = value;
  *length = (uint32_t)bytes;
  // The text still belongs to the statement. It must be copied before the statement is stepped
  // again or finalized.
  return true;
}

// A value's type and data columns as read from the file.
bool ReadTypeAndData(sqlite3_stmt *handle, int column, uint32_t *type, const void **data,
                     uint32_t *size) {
  // Expects the type in column and the data in the column right after it, so both SELECTs that use
  // this must keep that order. The outputs are written together at the end, and a failure leaves
  // them as they were.
  if (sqlite3_column_type(handle, column) != SQLITE_INTEGER) return false;
  sqlite3_int64 number = sqlite3_column_int64(handle, column);
  // The cast below would silently wrap a number outside 32 bits: 4294967296 would turn into type
  // 0.
  if (number < 0 || number > 0xFFFFFFFFll) return false;
  if (sqlite3_column_type(handle, column + 1) != SQLITE_BLOB) return false;
  const void *bytes = sqlite3_column_blob(handle, column + 1);
  int length = sqlite3_column_bytes(handle, column + 1);
  // SQLite returns a null pointer for a blob of no bytes, so null is an error only when the length
  // says there is data.
  if (length < 0 || (length > 0 && !bytes)) return false;
  *type = (uint32_t)number;
  *data = bytes;
  *size = (uint32_t)length;
  return true;
}

// ---- Bodies of the transactions ----

struct RESOLVE {
  // Row id the walk starts at; 0 stands for the root of the hive, which has no row of its own.
  int64_t from;
  const char *path;
  bool create;
  int64_t id;  // out
};

// Walks path from the key `from`, creating missing keys when asked.
uint32_t ResolveBody(PLATREGKEY *key, void *context) {
  RESOLVE *resolve = (RESOLVE *)context;
  resolve->id = 0;
  uint32_t code = PlatRegKeyAlive(key, resolve->from);
  if (code) return code;
  int64_t id = resolve->from;
  const char *cursor = resolve->path ? resolve->path : "", *start;
  uint32_t length;
  // Each component is looked up under the id found for the one before. From 0, a path of two
  // components might find row 5 under parent 0, then search for the second name under parent 5. An
  // empty path skips the loop and resolves to the starting key itself.
  while (PlatRegNextComponent(&cursor, &start, &length)) {
    // Answered without a query. The test sits inside the loop so that the root of an empty hive
    // still resolves when the path is empty.
    if (key->hiveEmpty) return ERROR_FILE_NOT_FOUND;
    REGSTATEMENT find;
    bool row = false;
    code = PlatRegPrepare(key, "SELECT id FROM hive_keys WHERE parent = ?1 AND name = ?2", &find);
    if (!code) code = PlatRegBindInt(key, &find, 1, id);
    if (!code) code = PlatRegBindText(key, &find, 2, start, length);
    if (!code) code = PlatRegStep(key, &find, &row);
    if (code) return code;
    if (row) {
      if (sqlite3_column_type(find.handle, 0) != SQLITE_INTEGER) return ERROR_BADDB;
      int64_t child = sqlite3_column_int64(find.handle, 0);
      // Row 0 is never a stored key, and a key that is its own child would loop a delete.
      if (child <= 0 || child == id) return ERROR_BADDB;
      id = child;
      continue;
    }
    // When creating, a miss falls through to the insert. The new row has no children yet, so the
    // components after it miss and are inserted in turn.
    if (!resolve->create) return ERROR_FILE_NOT_FOUND;
    REGSTATEMENT insert;
    code = PlatRegPrepare(key, "INSERT INTO hive_keys(parent, name) VALUES(?1, ?2)", &insert);
    if (!code) code = PlatRegBindInt(key, &insert, 1, id);
    if (!code) code = PlatRegBindText(key, &insert, 2, start, length);
    if (!code) code = PlatRegStep(key, &insert, &row);
    if (code) return code;
    // The rowid is kept per connection and describes its latest insert, so it has to be read
    // before anything else is inserted on this connection.
    id = sqlite3_last_insert_rowid(key->db);
  }
  // Set only once the whole path is walked; on every failure the id stays 0.
  resolve->id = id;
  return ERROR_SUCCESS;
}

// Input and output of QueryBody. The name and data pointers are the caller's own and must stay
// valid until the transaction ends.
struct QUERY {
  int64_t id;
  const char *name;
  uint32_t nameLength;
  void *data;
  // Capacity of data in bytes; not looked at when data is null.
  uint32_t room;
  uint32_t type;  // out
  uint32_t size;  // out
};

// Looks up one value and copies its data out while the row is still current. The type and size are
// filled in before the buffer is judged, so a caller whose buffer is too small learns what it
// needs.
uint32_t QueryBody(PLATREGKEY *key, void *context) {
  QUERY *query = (QUERY *)context;
  query->type = 0;
  query->size = 0;
  uint32_t code = PlatRegKeyAlive(key, query->id);
  if (code) return code;
  if (key->hiveEmpty) return ERROR_FILE_NOT_FOUND;
  REGSTATEMENT statement;
  bool row = false;
  code = PlatRegPrepare(key, "SELECT type, data FROM hive_values WHERE key = ?1 AND name = ?2",
                        &statement);
  if (!code) code = PlatRegBindInt(key, &statement, 1, query->id);
  if (!code) code = PlatRegBindText(key, &statement, 2, query->name, query->nameLength);
  if (!code) code = PlatRegStep(key, &statement, &row);
  if (code) return code;
  if (!row) return ERROR_FILE_NOT_FOUND;
  const void *bytes;
  if (!ReadTypeAndData(statement.handle, 0, &query->type, &bytes, &query->size)) {
    return ERROR_BADDB;
  }
  // The null test comes before the size test, so asking for the size alone succeeds. For a value
  // of 12 bytes, null data gives success and size 12, while a buffer of 8 gives ERROR_MORE_DATA
  // and size 12.
  if (!query->data) return ERROR_SUCCESS;
  if (query->size > query->room) return ERROR_MORE_DATA;
  // For empty data bytes may be null, and memcpy must not be given a null pointer even for a
  // length of zero.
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

// Inserts the value or replaces the type and data of the one already there, so a key holds one row
// per name. ON CONFLICT needs a unique constraint on (key, name) in the table.
uint32_t StoreBody(PLATREGKEY *key, void *context) {
  STORE *store = (STORE *)context;
  uint32_t code = PlatRegKeyAlive(key, store->id);
  if (code) return code;
  REGSTATEMENT statement;
  bool row = false;
  code = PlatRegPrepare(
      key,
      "INSERT INTO hive_values(key, name, type, data) VALUES(?1, ?2, ?3, ?4) "
      "ON CONFLICT(key, name) DO UPDATE SET type = excluded.type, data = excluded.data",
      &statement);
  if (!code) code = PlatRegBindInt(key, &statement, 1, store->id);
  if (!code) code = PlatRegBindText(key, &statement, 2, store->name, store->nameLength);
  // The unsigned type widens to 0 through 4294967295, the same range ReadTypeAndData accepts when
  // the row is read back.
  if (!code) code = PlatRegBindInt(key, &statement, 3, store->type);
  // A non-null pointer even for no bytes: SQLite binds a null pointer as NULL, not as a blob.
  if (!code) {
    // SQLITE_STATIC makes SQLite use the caller's bytes in place instead of copying them. That
    // holds because the statement is stepped below, before this function returns.
    code = PlatRegCodeFromSqlite(
        key->db, sqlite3_bind_blob64(statement.handle, 4, store->data ? store->data : "",
                                     store->size, SQLITE_STATIC));
  }
  if (!code) code = PlatRegStep(key, &statement, &row);
  return code;
}

// Shared by both deletes: DeleteValueBody uses name and nameLength, DeleteKeyBody uses path, and
// the fields of the other are left null or zero.
struct REMOVE {
  int64_t id;
  const char *name;
  uint32_t nameLength;
  const char *path;
};

uint32_t DeleteValueBody(PLATREGKEY *key, void *context) {
  REMOVE *remove = (REMOVE *)context;
  uint32_t code = PlatRegKeyAlive(key, remove->id);
  if (code) return code;
  REGSTATEMENT statement;
  bool row = false;
  code = PlatRegPrepare(key, "DELETE FROM hive_values WHERE key = ?1 AND name = ?2", &statement);
  if (!code) code = PlatRegBindInt(key, &statement, 1, remove->id);
  if (!code) code = PlatRegBindText(key, &statement, 2, remove->name, remove->nameLength);
  if (!code) code = PlatRegStep(key, &statement, &row);
  if (code) return code;
  // A DELETE that matches nothing still succeeds in SQLite, so the count of changed rows tells a
  // missing value from a removed one. It refers to the latest statement that changed rows and must
  // be read before another one runs.
  return sqlite3_changes(key->db) > 0 ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

// Deletes the key at path with everything below it. The path is resolved without creating, so a
// missing key gives ERROR_FILE_NOT_FOUND.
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
  // Values must go before keys, because each statement finds the subtree again through hive_keys.
  // If key 5 has a child 8, the first walk yields 5 and 8. Were the keys deleted first, the second
  // walk would yield just 5, and the values of 8 would stay behind with no key.
  for (const char *sql : kDeletes) {
    REGSTATEMENT statement;
    bool row = false;
    code = PlatRegPrepare(key, sql, &statement);
    if (!code) code = PlatRegBindInt(key, &statement, 1, resolve.id);
    if (!code) code = PlatRegStep(key, &statement, &row);
    if (code) return code;
  }
  return ERROR_SUCCESS;
}

// Input and output of EnumerateBody for both listings. When values is false, subkeys are listed
// and type and size stay 0.
struct ENUMERATE {
  int64_t id;
  uint32_t index;
  bool values;
  char *name;
  // Capacity of name in bytes, including the terminating NUL.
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
  uint32_t code = PlatRegKeyAlive(key, e->id);
  if (code) return code;
  if (key->hiveEmpty) return ERROR_NO_MORE_ITEMS;
  REGSTATEMENT statement;
  bool row = false;
  // The index is a zero-based position in name order, worked out afresh on each call, so changes
  // between calls shift it. With a, b and c, index 0 gives a; if a is then deleted, index 1 gives
  // c and b is skipped.
  code = PlatRegPrepare(key,
                        e->values ? "SELECT name, type, data FROM hive_values WHERE key = ?1 "
                                    "ORDER BY name LIMIT 1 OFFSET ?2"
                                  : "SELECT name FROM hive_keys WHERE parent = ?1 "
                                    "ORDER BY name LIMIT 1 OFFSET ?2",
                        &statement);
  if (!code) code = PlatRegBindInt(key, &statement, 1, e->id);
  if (!code) code = PlatRegBindInt(key, &statement, 2, e->index);
  if (!code) code = PlatRegStep(key, &statement, &row);
  if (code) return code;
  if (!row) return ERROR_NO_MORE_ITEMS;
  const char *name;
  const void *bytes = nullptr;
  // The name limit depends on which table was read. A longer stored name is reported as a damaged
  // hive, not as a buffer that is too small.
  if (!ReadName(statement.handle, 0,
                e->values ? PLAT_REG_MAX_VALUE_NAME : PLAT_REG_MAX_KEY_NAME, &name,
                &e->nameLength)) {
    return ERROR_BADDB;
  }
  if (e->values && !ReadTypeAndData(statement.handle, 1, &e->type, &bytes, &e->size)) {
    return ERROR_BADDB;
  }
  // Both buffers are checked before either is written, so a call that gets ERROR_MORE_DATA has
  // nothing copied and can repeat the same index. A name of 5 bytes needs a nameRoom of 6.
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
int OpenOrCreate(PLATHKEY parent, const char *path, REGOPENMODE mode, PLATHKEY *result) {
  // The output pointer is checked first because every later failure relies on *result having been
  // set to null.
  if (!result) return PlatRegFail(ERROR_INVALID_PARAMETER);
  *result = nullptr;
  bool empty;
  if (!PlatRegPathValid(path, &empty)) return PlatRegFail(ERROR_INVALID_PARAMETER);
  bool create = mode == OPEN_WRITE;
  // A non-negative number means parent is a hive root, whose file is found by that number and
  // whose walk starts at id 0. Otherwise parent must be an open key, which supplies its own file
  // path and id.
  int hive = PlatRegRootHive(parent);
  char hivePath[PLAT_REG_NATIVE_SIZE];
  int64_t from = 0;
  if (hive >= 0) {
    if (!PlatRegHivePathOf(hive, hivePath)) return 0;
  } else {
    if (!PlatRegIsOpenKey(parent)) return PlatRegFail(ERROR_INVALID_HANDLE);
    // Only creating depends on how the parent was opened; opening an existing key goes by the mode
    // asked for.
    if (create && !parent->writable) return PlatRegFail(ERROR_ACCESS_DENIED);
    size_t length = strlen(parent->hivePath);
    if (length + 1 > sizeof hivePath) return PlatRegFail(ERROR_FILENAME_EXCED_RANGE);
    memcpy(hivePath, parent->hivePath, length + 1);
    from = parent->id;
  }
  PLATREGKEY *key;
  // The new key gets its own connection to the same file, so the parent's id means the same row
  // there.
  if (!PlatRegOpenConnection(hivePath, mode, &key)) return 0;
  RESOLVE resolve = {from, path, create, 0};
  uint32_t code = PlatRegTransact(key, create, ResolveBody, &resolve);
  // The key is freed before the error is set, so that cleaning up cannot replace the last error
  // the caller will read.
  if (code) {
    PlatRegFreeKey(key);
    return PlatRegFail(code);
  }
  key->id = resolve.id;
  *result = key;
  return 1;
}

}  // namespace

// Opens existing keys only: write access maps to OPEN_WRITE_EXISTING, for which OpenOrCreate does
// not create what is missing.
int PlatRegOpenKey(PLATHKEY parent, const char *path, uint32_t access, PLATHKEY *result) {
  if (result) *result = nullptr;
  if (access != KEY_READ && access != KEY_WRITE && access != (KEY_READ | KEY_WRITE)) {
    return PlatRegFail(ERROR_INVALID_PARAMETER);
  }
  // KEY_READ and KEY_WRITE share the standard-rights bit; only the bits of KEY_WRITE's own ask
  // for writing.
  bool write = (access & (KEY_WRITE & ~KEY_READ)) != 0;
  return OpenOrCreate(parent, path, write ? OPEN_WRITE_EXISTING : OPEN_READ, result);
}

// Succeeds for a key that already exists as well, and does not tell the caller which case it was.
int PlatRegCreateKey(PLATHKEY parent, const char *path, PLATHKEY *result) {
  return OpenOrCreate(parent, path, OPEN_WRITE, result);
}

int PlatRegCloseKey(PLATHKEY key) {
  // Root handles stand for a hive and hold no connection to free, so closing one succeeds and does
  // nothing.
  if (PlatRegRootHive(key) >= 0) return 1;
  if (!PlatRegIsOpenKey(key)) return PlatRegFail(ERROR_INVALID_HANDLE);
  PlatRegFreeKey(key);
  return 1;
}

int PlatRegQueryValue(PLATHKEY handle, const char *name, uint32_t *type, void *data,
                      uint32_t *size) {
  if (type) *type = 0;
  // *size is both input and output: the capacity is saved before it is zeroed, so failures other
  // than ERROR_MORE_DATA leave 0 there.
  uint32_t room = size ? *size : 0;
  if (size) *size = 0;
  uint32_t nameLength;
  // Data without a size is refused since its capacity would be unknown. With both null, the call
  // just tests that the value exists.
  if ((data && !size) || !PlatRegValueNameValid(name, &nameLength)) {
    return PlatRegFail(ERROR_INVALID_PARAMETER);
  }
  PLATREGKEY *key;
  if (!PlatRegAcquireKey(handle, OPEN_READ, &key)) return 0;
  QUERY query = {key->id, name, nameLength, data, room, 0, 0};
  uint32_t code = PlatRegTransact(key, false, QueryBody, &query);
  // Releasing here is fine because QueryBody has already copied the data into the caller's buffer;
  // query holds no pointer into SQLite's memory.
  PlatRegReleaseKey(handle, key);
  // The type and the needed size are told for ERROR_MORE_DATA as for success.
  if (code == ERROR_SUCCESS || code == ERROR_MORE_DATA) {
    if (type) *type = query.type;
    if (size) *size = query.size;
  }
  if (code) return PlatRegFail(code);
  return 1;
}

int PlatRegSetValue(PLATHKEY handle, const char *name, uint32_t type, const void *data,
                    uint32_t size) {
  uint32_t nameLength;
  // Null data is accepted with a size of 0 and stores an empty value.
  if ((!data && size) || !PlatRegValueNameValid(name, &nameLength)) {
    return PlatRegFail(ERROR_INVALID_PARAMETER);
  }
  PLATREGKEY *key;
  if (!PlatRegAcquireKey(handle, OPEN_WRITE, &key)) return 0;
  STORE store = {key->id, name, nameLength, type, data, size};
  uint32_t code = PlatRegTransact(key, true, StoreBody, &store);
  PlatRegReleaseKey(handle, key);
  if (code) return PlatRegFail(code);
  return 1;
}

int PlatRegDeleteValue(PLATHKEY handle, const char *name) {
  uint32_t nameLength;
  if (!PlatRegValueNameValid(name, &nameLength)) return PlatRegFail(ERROR_INVALID_PARAMETER);
  PLATREGKEY *key;
  if (!PlatRegAcquireKey(handle, OPEN_WRITE_EXISTING, &key)) return 0;
  REMOVE remove = {key->id, name, nameLength, nullptr};
  uint32_t code = PlatRegTransact(key, true, DeleteValueBody, &remove);
  PlatRegReleaseKey(handle, key);
  if (code) return PlatRegFail(code);
  return 1;
}

int PlatRegDeleteKey(PLATHKEY parent, const char *path) {
  bool empty;
  // An empty path would resolve to parent itself and delete the key behind the caller's own
  // handle, or everything in the hive for a root.
  if (!PlatRegPathValid(path, &empty) || empty) return PlatRegFail(ERROR_INVALID_PARAMETER);
  PLATREGKEY *key;
  if (!PlatRegAcquireKey(parent, OPEN_WRITE_EXISTING, &key)) return 0;
  REMOVE remove = {key->id, nullptr, 0, path};
  uint32_t code = PlatRegTransact(key, true, DeleteKeyBody, &remove);
  PlatRegReleaseKey(parent, key);
  if (code) return PlatRegFail(code);
  return 1;
}

// Makes earlier commits durable in two steps: the hive file through the key's connection, then the
// directory that holds it. A root handle has no connection here, so for it only the directory is
// synced.
int PlatRegFlushKey(PLATHKEY handle) {
  char hivePath[PLAT_REG_NATIVE_SIZE];
  int hive = PlatRegRootHive(handle);
  if (hive >= 0) {
    if (!PlatRegHivePathOf(hive, hivePath)) return 0;
  } else {
    if (!PlatRegIsOpenKey(handle)) return PlatRegFail(ERROR_INVALID_HANDLE);
    // Commits are already synced; this syncs again through SQLite's own descriptor, because
    // opening and closing another one would drop the process's locks on the file.
    sqlite3_file *file = nullptr;
    if (sqlite3_file_control(handle->db, "main", SQLITE_FCNTL_FILE_POINTER, &file) == SQLITE_OK &&
        file && file->pMethods) {
      int rc = file->pMethods->xSync(file, SQLITE_SYNC_FULL);
      if (rc != SQLITE_OK) return PlatRegFail(PlatRegCodeFromSqlite(handle->db, rc));
    }
    size_t length = strlen(handle->hivePath);
    if (length + 1 > sizeof hivePath) return PlatRegFail(ERROR_FILENAME_EXCED_RANGE);
    memcpy(hivePath, handle->hivePath, length + 1);
  }
  // A commit ends by deleting the journal; until the directory is synced, a power cut could bring
  // the journal back and roll the commit back. A hive that was never written has nothing to sync.
  char dir[PLAT_REG_NATIVE_SIZE];
  PlatRegDirectoryOf(hivePath, dir);
  int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    // For a root, a missing directory means nothing was written yet. For an open key it is an
    // error, since its hive was opened from there.
    if (errno == ENOENT && hive >= 0) return 1;
    return PlatRegFail(PlatRegCodeFromErrno(errno));
  }
  int rc = fsync(fd);
  // Saved at once because close may overwrite errno.
  int err = errno;
  close(fd);
  // EINVAL is how fsync reports a file that does not support syncing, as directories on some file
  // systems do not, so it is not counted as a failure.
  if (rc != 0 && err != EINVAL) return PlatRegFail(PlatRegCodeFromErrno(err));
  return 1;
}

// On entry *nameSize is the room including the terminator. On success it becomes the length
// without it, and on ERROR_MORE_DATA the room needed with it. For "Fonts", room 6 returns 5, while
// room 5 fails and returns 6.
int PlatRegEnumKey(PLATHKEY handle, uint32_t index, char *name, uint32_t *nameSize) {
  uint32_t room = nameSize ? *nameSize : 0;
  if (nameSize) *nameSize = 0;
  if (!name || !nameSize) return PlatRegFail(ERROR_INVALID_PARAMETER);
  PLATREGKEY *key;
  if (!PlatRegAcquireKey(handle, OPEN_READ, &key)) return 0;
  ENUMERATE e = {key->id, index, false, name, room, nullptr, 0, 0, 0, 0};
  uint32_t code = PlatRegTransact(key, false, EnumerateBody, &e);
  PlatRegReleaseKey(handle, key);
  if (code == ERROR_SUCCESS) *nameSize = e.nameLength;
  if (code == ERROR_MORE_DATA) *nameSize = e.nameLength + 1;
  if (code) return PlatRegFail(code);
  return 1;
}

int PlatRegEnumValue(PLATHKEY handle, uint32_t index, char *name, uint32_t *nameSize,
                     uint32_t *type, void *data, uint32_t *dataSize) {
  uint32_t room = nameSize ? *nameSize : 0;
  uint32_t dataRoom = dataSize ? *dataSize : 0;
  if (nameSize) *nameSize = 0;
  if (type) *type = 0;
  if (dataSize) *dataSize = 0;
  if (!name || !nameSize || (data && !dataSize)) return PlatRegFail(ERROR_INVALID_PARAMETER);
  PLATREGKEY *key;
  if (!PlatRegAcquireKey(handle, OPEN_READ, &key)) return 0;
  ENUMERATE e = {key->id, index, true, name, room, data, dataRoom, 0, 0, 0};
  uint32_t code = PlatRegTransact(key, false, EnumerateBody, &e);
  PlatRegReleaseKey(handle, key);
  // Either buffer may have been the short one, so both needed sizes are reported. Null data with a
  // dataSize asks for the size alone and does not cause ERROR_MORE_DATA.
  if (code == ERROR_SUCCESS || code == ERROR_MORE_DATA) {
    *nameSize = code == ERROR_SUCCESS ? e.nameLength : e.nameLength + 1;
    if (type) *type = e.type;
    if (dataSize) *dataSize = e.size;
  }
  if (code) return PlatRegFail(code);
  return 1;
}

int PlatRegHivePath(PLATHKEY root, char *buffer, uint32_t size) {
  if (buffer && size) buffer[0] = '\0';
  int hive = PlatRegRootHive(root);
  if (!buffer || size == 0) return PlatRegFail(ERROR_INVALID_PARAMETER);
  if (hive < 0) return PlatRegFail(ERROR_INVALID_HANDLE);
  char path[PLAT_REG_NATIVE_SIZE];
  if (!PlatRegHivePathOf(hive, path)) return 0;
  size_t length = strlen(path);
  // The needed size is not reported; the buffer keeps the empty string set at the top.
  if (length + 1 > size) return PlatRegFail(ERROR_INSUFFICIENT_BUFFER);
  memcpy(buffer, path, length + 1);
  return 1;
}
