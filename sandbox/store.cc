/*
 * Keeps citizens, worlds, world and universe settings, world ports and placed objects in one
 * SQLite database, and hashes privilege passwords with libsodium. Each fixed query is prepared on
 * first use and held in the store's statement table. A statement wrapper resets and unbinds it on
 * scope exit, so the next caller finds it clean, while listings prepare their own statement so
 * their visitors may call back into the store. Every change runs inside a write transaction that
 * rolls back on any early return, and every object change also raises its cell's sequence counter.
 * store_open must succeed before any other call, and store_close releases everything.
 */
#include "sandbox/store.h"

#include <sodium.h>
#include <sqlite3.h>

#include <cctype>
#include <cstring>
#include <ctime>
#include <new>

#include "build_config.h"

namespace vq::sandbox {

namespace {

// Every statement the store runs, prepared once and kept. Inputs travel only
// as bound parameters.
enum statement_id {
  // The order here must match statement_sql entry for entry, since an id is the index into both
  // that table and store::statements.
  BEGIN_IMMEDIATE,
  COMMIT,
  ROLLBACK,
  CITIZEN_INSERT,
  CITIZEN_BY_NUMBER,
  CITIZEN_BY_NAME,
  CITIZEN_NEXT,
  CITIZEN_PREVIOUS,
  CITIZEN_UPDATE,
  CITIZEN_UPDATE_WITH_PASSWORD,
  CITIZEN_DELETE,
  CITIZEN_PASSWORD,
  WORLD_INSERT,
  WORLD_BY_NAME,
  WORLD_SET_RUNNING,
  SETTING_INSERT,
  SETTING_GET,
  SETTING_SET,
  OBJECT_INSERT,
  OBJECT_DELETE,
  OBJECT_FIND,
  SEQUENCE_RAISE,
  SEQUENCE_GET,
  // Not a statement: kept last, it is the count that sizes statement_sql and store::statements.
  STATEMENT_COUNT
};

// read_citizen reads these by position, number as column 0 through administrator as column 9, so
// reordering the names means changing read_citizen too; password_hash is deliberately not among
// them.
#define CITIZEN_COLUMNS \
  "number, name, email, comment, joined, expires, enabled, last_login, limit_value, administrator"
// read_object reads these by position, number as column 0 through extra as column 8; cell_x and
// cell_z are stored beside them but never read back.
#define OBJECT_COLUMNS "number, owner, x, y, z, rotation, model, description, extra"

// The citizen insert takes 11 positional parameters: number, name, email, comment, joined,
// expires, enabled, last_login, limit_value, administrator, password_hash. The updates use
// numbered parameters so the number stays ?1 and name to comment stay ?2 to ?4 as in the insert,
// which lets bind_citizen_fields serve both; they skip joined, so expires moves from 6 to ?5.
// SEQUENCE_RAISE starts a new cell at 1 and adds 1 on every later raise.
constexpr const char* statement_sql[STATEMENT_COUNT] = {
    "BEGIN IMMEDIATE",
    "COMMIT",
    "ROLLBACK",
    "INSERT INTO citizens (" CITIZEN_COLUMNS
    ", password_hash) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
    "SELECT " CITIZEN_COLUMNS " FROM citizens WHERE number = ?",
    "SELECT " CITIZEN_COLUMNS " FROM citizens WHERE name = ?",
    "SELECT " CITIZEN_COLUMNS " FROM citizens WHERE number > ? ORDER BY number LIMIT 1",
    "SELECT " CITIZEN_COLUMNS " FROM citizens WHERE number < ? ORDER BY number DESC LIMIT 1",
    "UPDATE citizens SET name = ?2, email = ?3, comment = ?4, expires = ?5, enabled = ?6, "
    "last_login = ?7, limit_value = ?8, administrator = ?9 WHERE number = ?1",
    "UPDATE citizens SET name = ?2, email = ?3, comment = ?4, expires = ?5, enabled = ?6, "
    "last_login = ?7, limit_value = ?8, administrator = ?9, password_hash = ?10 WHERE number = ?1",
    "DELETE FROM citizens WHERE number = ?",
    "SELECT password_hash FROM citizens WHERE number = ?",
    "INSERT INTO worlds (name, build, owner, running) VALUES (?, ?, ?, ?)",
    "SELECT id, name, build, owner, running FROM worlds WHERE name = ?",
    "UPDATE worlds SET running = ? WHERE id = ?",
    "INSERT INTO world_settings (world, key, value) VALUES (?, ?, ?)",
    "SELECT value FROM world_settings WHERE world = ? AND key = ?",
    "INSERT INTO world_settings (world, key, value) VALUES (?1, ?2, ?3) "
    "ON CONFLICT (world, key) DO UPDATE SET value = ?3",
    "INSERT INTO objects (world, cell_x, cell_z, " OBJECT_COLUMNS
    ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
    "DELETE FROM objects WHERE world = ? AND cell_x = ? AND cell_z = ? AND number = ?",
    "SELECT " OBJECT_COLUMNS
    " FROM objects WHERE world = ? AND cell_x = ? AND cell_z = ? AND number = ?",
    "INSERT INTO cell_sequences (world, cell_x, cell_z, sequence) VALUES (?, ?, ?, 1) "
    "ON CONFLICT (world, cell_x, cell_z) DO UPDATE SET sequence = sequence + 1",
    "SELECT sequence FROM cell_sequences WHERE world = ? AND cell_x = ? AND cell_z = ?",
};

// These listings are not kept statements: each is prepared through owned_statement for one call
// only, so the visitor it drives may run kept statements while it is still stepping.
constexpr const char* citizen_list_sql = "SELECT " CITIZEN_COLUMNS " FROM citizens ORDER BY number";
constexpr const char* world_list_sql =
    "SELECT id, name, build, owner, running FROM worlds ORDER BY name";
constexpr const char* settings_list_sql =
    "SELECT key, value FROM world_settings WHERE world = ? ORDER BY key";
constexpr const char* cell_list_sql = "SELECT " OBJECT_COLUMNS
                                      " FROM objects WHERE world = ? AND cell_x = ? AND cell_z = ? "
                                      "ORDER BY number";
// BETWEEN is inclusive at both ends: lowest_x -1 and highest_x 1 cover cells -1, 0 and 1.
constexpr const char* cell_range_sql =
    "SELECT cell_x, cell_z, sequence FROM cell_sequences WHERE world = ? AND cell_x BETWEEN ? AND "
    "? "
    "AND cell_z BETWEEN ? AND ? AND sequence > 0 ORDER BY cell_x, cell_z";
// Ordered by cell, then number, so a visitor sees each cell's objects together.
constexpr const char* world_objects_sql = "SELECT " OBJECT_COLUMNS
                                          " FROM objects WHERE world = ? "
                                          "ORDER BY cell_x, cell_z, number";

// Owners are kept without a reference: an object outlives the citizen who
// built it. Worlds forget a deleted owner.
constexpr const char schema_sql[] =
    "CREATE TABLE IF NOT EXISTS citizens ("
    " number INTEGER PRIMARY KEY CHECK (number > 0),"
    " name TEXT NOT NULL UNIQUE COLLATE NOCASE,"
    " password_hash TEXT NOT NULL,"
    " email TEXT NOT NULL, comment TEXT NOT NULL,"
    " joined INTEGER NOT NULL, expires INTEGER NOT NULL, enabled INTEGER NOT NULL,"
    " last_login INTEGER NOT NULL, limit_value INTEGER NOT NULL,"
    " administrator INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS worlds ("
    " id INTEGER PRIMARY KEY,"
    " name TEXT NOT NULL UNIQUE,"
    " build INTEGER NOT NULL,"
    " owner INTEGER REFERENCES citizens (number) ON DELETE SET NULL,"
    " running INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS world_settings ("
    " world INTEGER NOT NULL REFERENCES worlds (id) ON DELETE CASCADE,"
    " key INTEGER NOT NULL, value BLOB NOT NULL,"
    " PRIMARY KEY (world, key));"
    "CREATE TABLE IF NOT EXISTS objects ("
    " world INTEGER NOT NULL REFERENCES worlds (id) ON DELETE CASCADE,"
    " cell_x INTEGER NOT NULL, cell_z INTEGER NOT NULL, number INTEGER NOT NULL,"
    " owner INTEGER NOT NULL, x INTEGER NOT NULL, y INTEGER NOT NULL, z INTEGER NOT NULL,"
    " rotation INTEGER NOT NULL,"
    " model TEXT NOT NULL, description TEXT NOT NULL, extra TEXT NOT NULL,"
    " PRIMARY KEY (world, cell_x, cell_z, number));"
    "CREATE TABLE IF NOT EXISTS universe_settings ("
    " key INTEGER PRIMARY KEY, value TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS world_ports ("
    " world INTEGER PRIMARY KEY REFERENCES worlds (id) ON DELETE CASCADE,"
    " port INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS cell_sequences ("
    " world INTEGER NOT NULL REFERENCES worlds (id) ON DELETE CASCADE,"
    " cell_x INTEGER NOT NULL, cell_z INTEGER NOT NULL, sequence INTEGER NOT NULL,"
    " PRIMARY KEY (world, cell_x, cell_z));";

// The settings a world sends before any has been changed, by key; null for a
// key that names no setting. Bools are sent as texts beginning with Y or N.
constexpr const char* setting_defaults[world_setting_count] = {
    "",      "",      "",      build_config::default_object_path,
    nullptr, "10080", "",      "",
    "",      nullptr, "",      "0",
    "0",     "178",   "N",     "0",
    nullptr, "N",     "",      "0",
    "",      "0",     "",      "Y",
    "1",     "",      "",      "N",
    nullptr, "1500",  "N",     "Y",
    "Y",     "Y",     nullptr, "Y",
    "",      "N",     "*",     "N",
};

}  // namespace

// The connection plus one slot per kept statement. The slots start null, are filled by
// kept_statement on first use, and are all finalized by store_close, which also accepts a store
// whose opening failed halfway.
struct store {
  sqlite3* database = nullptr;
  // Indexed by statement_id; a null slot is either not yet prepared or failed to prepare, and is
  // tried again on its next use.
  sqlite3_stmt* statements[STATEMENT_COUNT] = {};
};

namespace {

// With extended result codes switched on at open, each code carries its primary code in the low
// byte. The mask lets any SQLITE_NOMEM variant become RC_OUT_OF_MEMORY; every other failure
// becomes store_failed.
int failure_of(int sqlite_result) {
  return (sqlite_result & 0xff) == SQLITE_NOMEM ? RC_OUT_OF_MEMORY : store_failed;
}

// A prepared statement in use: reset and unbound when the scope ends, so the
// next user finds it clean.
class statement {
 public:
  // Takes a kept statement, which is null when its preparation failed; ok() reports that, and
  // every other member assumes a handle.
  explicit statement(sqlite3_stmt* handle) : handle_(handle) {}
  // Resetting ends any step still in progress so the kept statement can run again. Clearing
  // bindings stops a value bound by this user from reaching a later user that leaves that
  // parameter unbound.
  ~statement() {
    if (handle_) {
      sqlite3_reset(handle_);
      sqlite3_clear_bindings(handle_);
    }
  }
  statement(const statement&) = delete;
  statement& operator=(const statement&) = delete;

  bool ok() const { return handle_ != nullptr; }
  sqlite3_stmt* get() const { return handle_; }
  void bind(int index, int64_t value) { sqlite3_bind_int64(handle_, index, value); }
  void bind_null(int index) { sqlite3_bind_null(handle_, index); }
  // SQLite binds NULL for a null pointer, which the NOT NULL text columns refuse, so a null text
  // is bound as an empty string. A negative length makes SQLite read up to the terminator, and
  // SQLITE_TRANSIENT has it copy the text, so the caller's buffer need not outlive the step.
  void bind_text(int index, const char* text, int length) {
    sqlite3_bind_text(handle_, index, text ? text : "", text ? length : 0, SQLITE_TRANSIENT);
  }
  // A zero or negative length binds a zero-length blob from a non-null pointer rather than NULL,
  // so an empty setting value still satisfies value BLOB NOT NULL.
  void bind_blob(int index, const void* bytes, int length) {
    sqlite3_bind_blob(handle_, index, length > 0 ? bytes : "", length > 0 ? length : 0,
                      SQLITE_TRANSIENT);
  }
  int step() { return sqlite3_step(handle_); }

 private:
  sqlite3_stmt* handle_;
};

// A statement prepared for one listing only, so a visitor may use the
// store's kept statements meanwhile.
class owned_statement {
 public:
  // A failed prepare leaves the handle null, which callers test through get(); finalizing a null
  // handle in the destructor does nothing.
  owned_statement(store* db, const char* sql) {
    sqlite3_prepare_v2(db->database, sql, -1, &handle_, nullptr);
  }
  ~owned_statement() { sqlite3_finalize(handle_); }
  owned_statement(const owned_statement&) = delete;
  owned_statement& operator=(const owned_statement&) = delete;
  sqlite3_stmt* get() const { return handle_; }

 private:
  sqlite3_stmt* handle_ = nullptr;
};

// Prepares with SQLITE_PREPARE_PERSISTENT, as the statement is reused for the store's lifetime. A
// failed prepare leaves the slot null, so the next call tries again and the caller meanwhile sees
// store_failed.
sqlite3_stmt* kept_statement(store* db, statement_id id) {
  if (!db->statements[id] &&
      sqlite3_prepare_v3(db->database, statement_sql[id], -1, SQLITE_PREPARE_PERSISTENT,
                         &db->statements[id], nullptr) != SQLITE_OK) {
    db->statements[id] = nullptr;
  }
  return db->statements[id];
}

// Runs a statement that returns no rows, such as BEGIN, COMMIT or ROLLBACK: 0 on SQLITE_DONE,
// otherwise the mapped failure, so a statement that yielded a row counts as failed.
int run(store* db, statement_id id) {
  statement query(kept_statement(db, id));
  if (!query.ok()) return store_failed;
  int result = query.step();
  return result == SQLITE_DONE ? 0 : failure_of(result);
}

// BEGIN IMMEDIATE takes the write lock at once, so the checks made inside
// hold until COMMIT. Rolled back unless committed.
class transaction {
 public:
  // status_ holds BEGIN's result, and callers must return at once when it is not 0, since no
  // transaction is open then. A lock held by another connection is waited on through the busy
  // timeout set at open.
  explicit transaction(store* db) : db_(db), status_(run(db, BEGIN_IMMEDIATE)) {}
  // Only a transaction that began and was not committed is rolled back. Every early return between
  // BEGIN and commit() therefore undoes the partial work, and a failed BEGIN has nothing to roll
  // back.
  ~transaction() {
    if (status_ == 0 && !committed_) run(db_, ROLLBACK);
  }
  transaction(const transaction&) = delete;
  transaction& operator=(const transaction&) = delete;

  int status() const { return status_; }
  // A failed COMMIT leaves committed_ false, so the destructor still issues ROLLBACK.
  int commit() {
    int result = run(db_, COMMIT);
    if (result == 0) committed_ = true;
    return result;
  }

 private:
  store* db_;
  int status_;
  bool committed_ = false;
};

// Length of a text held in a fixed array, or -1 when it has no terminator.
int text_length(const char* text) {
  // Reads at most text_max + 1 bytes, so it never reads past an array of that size; finding no
  // terminator within them gives -1.
  size_t length = strnlen(text, text_max + 1);
  return length > static_cast<size_t>(text_max) ? -1 : static_cast<int>(length);
}

// Unlike text_length, it returns the length itself, capped at limit + 1, so a caller detects "too
// long" by comparing the result with limit. A null text counts as 0. Example: limit 3 and "abcdef"
// give 4.
int bounded_length(const char* text, size_t limit) {
  return text ? static_cast<int>(strnlen(text, limit + 1)) : 0;
}

// Copies at most capacity - 1 bytes and always terminates, so an over-long column comes back
// truncated and a NULL one empty. Example: capacity 4 and "hello" give "hel". The byte count is
// read after the text, so it counts the text's bytes.
void copy_column_text(sqlite3_stmt* query, int column, char* out, size_t capacity) {
  const unsigned char* text = sqlite3_column_text(query, column);
  size_t length = text ? static_cast<size_t>(sqlite3_column_bytes(query, column)) : 0;
  if (length >= capacity) length = capacity - 1;
  if (length) std::memcpy(out, text, length);
  out[length] = '\0';
}

// A NULL column reads as 0, which is how a world whose owner was deleted reports owner 0; values
// outside the 32-bit range are cut by the cast.
int32_t column_int(sqlite3_stmt* query, int column) {
  return static_cast<int32_t>(sqlite3_column_int64(query, column));
}

// Column positions follow CITIZEN_COLUMNS, so every query handed here must select those columns in
// that order.
void read_citizen(sqlite3_stmt* query, citizen* out) {
  out->number = column_int(query, 0);
  copy_column_text(query, 1, out->name, sizeof out->name);
  copy_column_text(query, 2, out->email, sizeof out->email);
  copy_column_text(query, 3, out->comment, sizeof out->comment);
  out->joined = column_int(query, 4);
  out->expires = column_int(query, 5);
  out->enabled = column_int(query, 6) != 0;
  out->last_login = column_int(query, 7);
  out->limit = column_int(query, 8);
  out->administrator = column_int(query, 9) != 0;
}

// Column positions follow OBJECT_COLUMNS; the number is read through 64 bits so its full unsigned
// 32-bit range survives.
void read_object(sqlite3_stmt* query, object* out) {
  out->number = static_cast<uint32_t>(sqlite3_column_int64(query, 0));
  out->owner = column_int(query, 1);
  out->x = column_int(query, 2);
  out->y = column_int(query, 3);
  out->z = column_int(query, 4);
  out->rotation = column_int(query, 5);
  copy_column_text(query, 6, out->model, sizeof out->model);
  copy_column_text(query, 7, out->description, sizeof out->description);
  copy_column_text(query, 8, out->extra, sizeof out->extra);
}

// Checks a citizen's name and texts as both add and change need them.
int check_citizen(const citizen& record) {
  // An unterminated name is RC_STRING_TOO_LONG before its length is judged, an empty one
  // RC_NAME_TOO_SHORT, and one longer than citizen_name_max RC_NAME_TOO_LONG. Email and comment
  // may be empty but must be terminated, which is what keeps bind_citizen_fields from ever seeing
  // a -1 length.
  int name_length = text_length(record.name);
  if (name_length < 0) return RC_STRING_TOO_LONG;
  if (name_length == 0) return RC_NAME_TOO_SHORT;
  if (name_length > citizen_name_max) return RC_NAME_TOO_LONG;
  if (text_length(record.email) < 0 || text_length(record.comment) < 0) return RC_STRING_TOO_LONG;
  return 0;
}

// The slow, salted hash of a privilege password, or a reason.
int hash_password(const char* password, char (&hash)[crypto_pwhash_STRBYTES]) {
  // Length 0 covers both a null and an empty password, and text_max + 1 means the password runs
  // past text_max. A hashing failure is reported as RC_OUT_OF_MEMORY. The resulting string embeds
  // its own salt and cost parameters, which is all citizen_verify needs later.
  int length = bounded_length(password, text_max);
  if (length == 0) return RC_PASSWORD_TOO_SHORT;
  if (length > text_max) return RC_PASSWORD_TOO_LONG;
  if (crypto_pwhash_str(hash, password, static_cast<unsigned long long>(length),
                        crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    return RC_OUT_OF_MEMORY;
  }
  return 0;
}

// Binds parameters 2 to 4 of the citizen insert and updates, which share
// that order after the number.
void bind_citizen_fields(statement& query, const citizen& record) {
  query.bind_text(2, record.name, text_length(record.name));
  query.bind_text(3, record.email, text_length(record.email));
  query.bind_text(4, record.comment, text_length(record.comment));
}

// Serves all four citizen lookups: a non-null name is bound as text, otherwise key is bound as the
// number. No row gives RC_NO_SUCH_CITIZEN. For the next and previous statements that means no
// citizen beyond the given number, which lets a caller walk the table; for example, citizen_next
// from 0 yields the lowest number.
int citizen_lookup(store* db, statement_id id, int64_t key, const char* name, citizen* result) {
  if (!db || !result) return RC_NULL_POINTER;
  statement query(kept_statement(db, id));
  if (!query.ok()) return store_failed;
  if (name) {
    // The NOCASE collation on citizens.name makes this match regardless of ASCII case, so "Alice"
    // finds "alice".
    query.bind_text(1, name, bounded_length(name, text_max));
  } else {
    query.bind(1, key);
  }
  int step = query.step();
  if (step == SQLITE_DONE) return RC_NO_SUCH_CITIZEN;
  if (step != SQLITE_ROW) return failure_of(step);
  read_citizen(query.get(), result);
  return 0;
}

// World names are kept in lower case; a name that cannot be a world's gives
// false.
bool lower_world_name(const char* name, char (&out)[world_name_max + 1]) {
  // Rejects null, empty and over-long names. The cast to unsigned char keeps tolower defined for
  // bytes above 127. Example: "MyWorld" becomes "myworld".
  if (!name) return false;
  size_t length = strnlen(name, world_name_max + 1);
  if (length == 0 || length > static_cast<size_t>(world_name_max)) return false;
  for (size_t i = 0; i < length; ++i) {
    out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
  }
  out[length] = '\0';
  return true;
}

// Every world-scoped function goes through here to turn a name into the row id. Names are stored
// lowered, so "Alpha" and "alpha" find the same world. A name that cannot be a world's is reported
// like an absent one, and id and result are each optional.
int world_lookup(store* db, const char* name, int64_t* id, world* result) {
  char lower[world_name_max + 1];
  if (!lower_world_name(name, lower)) return RC_NAME_DOESNT_EXIST;
  statement query(kept_statement(db, WORLD_BY_NAME));
  if (!query.ok()) return store_failed;
  query.bind_text(1, lower, -1);
  int step = query.step();
  if (step == SQLITE_DONE) return RC_NAME_DOESNT_EXIST;
  if (step != SQLITE_ROW) return failure_of(step);
  if (id) *id = sqlite3_column_int64(query.get(), 0);
  if (result) {
    copy_column_text(query.get(), 1, result->name, sizeof result->name);
    result->build = column_int(query.get(), 2);
    // The owner column is NULL once that citizen is deleted, and it reads as 0.
    result->owner = column_int(query.get(), 3);
    result->running = column_int(query.get(), 4) != 0;
  }
  return 0;
}

// An upsert: a cell seen for the first time gets sequence 1 and each later call adds 1. A cell's
// sequence thus counts the changes object_add, object_change and object_delete made to it.
int raise_sequence(store* db, int64_t world_id, int32_t cell_x, int32_t cell_z) {
  statement query(kept_statement(db, SEQUENCE_RAISE));
  if (!query.ok()) return store_failed;
  query.bind(1, world_id);
  query.bind(2, cell_x);
  query.bind(3, cell_z);
  int step = query.step();
  return step == SQLITE_DONE ? 0 : failure_of(step);
}

// Only the texts are checked; number, owner, position and rotation go in as given.
int check_object(const object& record) {
  if (text_length(record.model) < 0 || text_length(record.description) < 0 ||
      text_length(record.extra) < 0) {
    return RC_STRING_TOO_LONG;
  }
  return 0;
}

// The cell columns come from cell_of on x and z, so the inserted row is filed under the cell its
// own position falls in. Any constraint failure, such as a second object with the same number in
// the same cell of the world, is reported as RC_ELEMENT_ALREADY_EXISTS.
int insert_object(store* db, int64_t world_id, const object& record) {
  statement query(kept_statement(db, OBJECT_INSERT));
  if (!query.ok()) return store_failed;
  query.bind(1, world_id);
  query.bind(2, cell_of(record.x));
  query.bind(3, cell_of(record.z));
  query.bind(4, record.number);
  query.bind(5, record.owner);
  query.bind(6, record.x);
  query.bind(7, record.y);
  query.bind(8, record.z);
  query.bind(9, record.rotation);
  query.bind_text(10, record.model, text_length(record.model));
  query.bind_text(11, record.description, text_length(record.description));
  query.bind_text(12, record.extra, text_length(record.extra));
  int step = query.step();
  if (step == SQLITE_DONE) return 0;
  if ((step & 0xff) == SQLITE_CONSTRAINT) return RC_ELEMENT_ALREADY_EXISTS;
  return failure_of(step);
}

// Removes one object; `missing` is the reason when there is none.
int remove_object(store* db, int64_t world_id, uint32_t number, int32_t cell_x, int32_t cell_z,
                  int missing) {
  // A DELETE that matches nothing still ends in SQLITE_DONE, so sqlite3_changes tells a missing
  // object from a removed one. object_change passes RC_CANT_FIND_OLD_ELEMENT and object_delete
  // passes RC_NO_SUCH_OBJECT.
  statement query(kept_statement(db, OBJECT_DELETE));
  if (!query.ok()) return store_failed;
  query.bind(1, world_id);
  query.bind(2, cell_x);
  query.bind(3, cell_z);
  query.bind(4, number);
  int step = query.step();
  if (step != SQLITE_DONE) return failure_of(step);
  return sqlite3_changes(db->database) == 0 ? missing : 0;
}

// Shared by the cell and world listings; a null query stands for a prepare that failed. A visitor
// returning false ends the listing early with 0, not with an error.
int list_objects(sqlite3_stmt* query, object_visitor visit, void* context) {
  if (!query) return store_failed;
  object record;
  int step;
  while ((step = sqlite3_step(query)) == SQLITE_ROW) {
    read_object(query, &record);
    if (!visit(record, context)) return 0;
  }
  return step == SQLITE_DONE ? 0 : failure_of(step);
}

}  // namespace

// result is cleared first, so it is null after every failure.
int store_open(const char* path, store** result) {
  if (!result) return RC_NULL_POINTER;
  *result = nullptr;
  // Safe to call again: it reports 1 once the library is ready.
  if (sodium_init() < 0) return store_failed;
  store* db = new (std::nothrow) store;
  if (!db) return RC_OUT_OF_MEMORY;
  // A null or empty path selects SQLite's private in-memory database, which vanishes when it is
  // closed.
  const char* name = path && *path ? path : ":memory:";
  int opened =
      sqlite3_open_v2(name, &db->database,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (opened != SQLITE_OK) {
    // SQLite may hand back a handle even when opening fails; store_close releases it along with
    // the store.
    store_close(db);
    return failure_of(opened);
  }
  // Extended codes let citizen_add and world_add tell primary-key, unique and foreign-key failures
  // apart; failure_of masks them back to the primary code.
  sqlite3_extended_result_codes(db->database, 1);
  // A lock held by another connection to the same file is waited on for up to 2000 ms before a
  // statement fails as busy.
  sqlite3_busy_timeout(db->database, 2000);
  // WAL with synchronous=NORMAL: a commit is in the log before COMMIT
  // returns, so only a power cut, not a killed process, can lose it.
  int prepared = sqlite3_exec(db->database,
                              "PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL;"
                              " PRAGMA synchronous = NORMAL;",
                              nullptr, nullptr, nullptr);
  if (prepared == SQLITE_OK) {
    prepared = sqlite3_exec(db->database, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (prepared == SQLITE_OK) {
      prepared = sqlite3_exec(db->database, schema_sql, nullptr, nullptr, nullptr);
      int ended = sqlite3_exec(db->database, prepared == SQLITE_OK ? "COMMIT" : "ROLLBACK", nullptr,
                               nullptr, nullptr);
      if (prepared == SQLITE_OK) prepared = ended;
    }
  }
  if (prepared != SQLITE_OK) {
    store_close(db);
    return failure_of(prepared);
  }
  *result = db;
  return 0;
}

// Finalizing a null slot does nothing, so a store that never prepared a statement closes the same
// way as one that did.
void store_close(store* db) {
  if (!db) return;
  for (sqlite3_stmt* kept : db->statements)
    sqlite3_finalize(kept);
  sqlite3_close_v2(db->database);
  delete db;
}

// ---------------------------------------------------------------- citizens

int citizen_add(store* db, const citizen& record, const char* password, int32_t* number) {
  if (!db) return RC_NULL_POINTER;
  if (int checked = check_citizen(record)) return checked;
  // Number 0 asks the database to choose: it is bound as NULL below, and the INTEGER PRIMARY KEY
  // then normally takes one more than the largest number in use. A positive number is used as
  // given.
  if (record.number < 0) return RC_NUMBER_OUT_OF_RANGE;
  // Hashed before the write lock is taken: it is slow on purpose.
  char hash[crypto_pwhash_STRBYTES];
  if (int hashed = hash_password(password, hash)) return hashed;

  transaction change(db);
  if (change.status()) return change.status();
  int64_t added;
  {
    statement query(kept_statement(db, CITIZEN_INSERT));
    if (!query.ok()) return store_failed;
    if (record.number) {
      query.bind(1, record.number);
    } else {
      query.bind_null(1);
    }
    bind_citizen_fields(query, record);
    // joined is always the current time, clamped to INT32_MAX so it fits the 32-bit field
    // read_citizen returns; record.joined is ignored.
    int64_t now = static_cast<int64_t>(std::time(nullptr));
    query.bind(5, now > INT32_MAX ? INT32_MAX : now);
    query.bind(6, record.expires);
    query.bind(7, record.enabled ? 1 : 0);
    query.bind(8, record.last_login);
    query.bind(9, record.limit);
    query.bind(10, record.administrator ? 1 : 0);
    query.bind_text(11, hash, -1);
    int step = query.step();
    // These compare exact extended codes. A taken number is SQLITE_CONSTRAINT_PRIMARYKEY, and a
    // taken name, compared without regard to case through NOCASE, is SQLITE_CONSTRAINT_UNIQUE. Any
    // other failure goes through failure_of.
    if (step == SQLITE_CONSTRAINT_PRIMARYKEY) return RC_NUMBER_ALREADY_USED;
    if (step == SQLITE_CONSTRAINT_UNIQUE) return RC_NAME_ALREADY_USED;
    if (step != SQLITE_DONE) return failure_of(step);
    // Read while this connection's insert is still the latest one; the statement is reset when the
    // block closes, before the commit.
    added = sqlite3_last_insert_rowid(db->database);
  }
  // An automatic number past INT32_MAX cannot be returned, so the early return rolls the insert
  // back. Example: with 2147483647 in use, the next automatic number, 2147483648, is refused.
  if (added > INT32_MAX) return RC_NUMBER_OUT_OF_RANGE;
  if (int committed = change.commit()) return committed;
  // number is written only after the commit has succeeded.
  if (number) *number = static_cast<int32_t>(added);
  return 0;
}

int citizen_by_number(store* db, int32_t number, citizen* result) {
  return citizen_lookup(db, CITIZEN_BY_NUMBER, number, nullptr, result);
}

int citizen_by_name(store* db, const char* name, citizen* result) {
  if (!db || !result) return RC_NULL_POINTER;
  // A null name counts as no citizen rather than as a fault.
  if (!name) return RC_NO_SUCH_CITIZEN;
  return citizen_lookup(db, CITIZEN_BY_NAME, 0, name, result);
}

int citizen_next(store* db, int32_t number, citizen* result) {
  return citizen_lookup(db, CITIZEN_NEXT, number, nullptr, result);
}

int citizen_previous(store* db, int32_t number, citizen* result) {
  return citizen_lookup(db, CITIZEN_PREVIOUS, number, nullptr, result);
}

int citizen_change(store* db, const citizen& record, const char* password) {
  if (!db) return RC_NULL_POINTER;
  if (int checked = check_citizen(record)) return checked;
  char hash[crypto_pwhash_STRBYTES];
  // A null password keeps the stored hash by choosing the update without password_hash. A non-null
  // one must pass the same length rules as in citizen_add, and is hashed before the write lock is
  // taken.
  if (password) {
    if (int hashed = hash_password(password, hash)) return hashed;
  }

  transaction change(db);
  if (change.status()) return change.status();
  {
    statement query(kept_statement(db, password ? CITIZEN_UPDATE_WITH_PASSWORD : CITIZEN_UPDATE));
    if (!query.ok()) return store_failed;
    // record.number only picks the row and is never changed; joined is not updated at all.
    query.bind(1, record.number);
    bind_citizen_fields(query, record);
    query.bind(5, record.expires);
    query.bind(6, record.enabled ? 1 : 0);
    query.bind(7, record.last_login);
    query.bind(8, record.limit);
    query.bind(9, record.administrator ? 1 : 0);
    if (password) query.bind_text(10, hash, -1);
    int step = query.step();
    // The number is not being changed, so any constraint failure is taken as a clash with another
    // citizen's name.
    if ((step & 0xff) == SQLITE_CONSTRAINT) return RC_NAME_ALREADY_USED;
    if (step != SQLITE_DONE) return failure_of(step);
    // With no row for that number, the early return rolls back the empty change and reports
    // RC_NO_SUCH_CITIZEN.
    if (sqlite3_changes(db->database) == 0) return RC_NO_SUCH_CITIZEN;
  }
  return change.commit();
}

// Deleting a citizen sets the owner of their worlds to NULL through the foreign key, while objects
// they own keep the number, since objects.owner has no reference.
int citizen_delete(store* db, int32_t number) {
  if (!db) return RC_NULL_POINTER;
  transaction change(db);
  if (change.status()) return change.status();
  {
    statement query(kept_statement(db, CITIZEN_DELETE));
    if (!query.ok()) return store_failed;
    query.bind(1, number);
    int step = query.step();
    if (step != SQLITE_DONE) return failure_of(step);
    if (sqlite3_changes(db->database) == 0) return RC_NO_SUCH_CITIZEN;
  }
  return change.commit();
}

int citizen_verify(store* db, int32_t number, const char* password) {
  if (!db) return RC_NULL_POINTER;
  char hash[crypto_pwhash_STRBYTES];
  {
    statement query(kept_statement(db, CITIZEN_PASSWORD));
    if (!query.ok()) return store_failed;
    query.bind(1, number);
    int step = query.step();
    if (step == SQLITE_DONE) return RC_NO_SUCH_CITIZEN;
    if (step != SQLITE_ROW) return failure_of(step);
    copy_column_text(query.get(), 0, hash, sizeof hash);
  }
  int length = bounded_length(password, text_max);
  // An unknown citizen is reported first, as RC_NO_SUCH_CITIZEN. A null or over-long password then
  // fails as RC_ACTING_PASSWORD_INVALID without any hashing.
  if (!password || length > text_max) return RC_ACTING_PASSWORD_INVALID;
  return crypto_pwhash_str_verify(hash, password, static_cast<unsigned long long>(length)) == 0
             ? 0
             : RC_ACTING_PASSWORD_INVALID;
}

// Walks the citizens in number order through a statement of its own, so the visitor may use the
// store's kept statements meanwhile. A visitor returning false stops the walk with 0.
int citizen_list(store* db, citizen_visitor visit, void* context) {
  if (!db || !visit) return RC_NULL_POINTER;
  owned_statement query(db, citizen_list_sql);
  if (!query.get()) return store_failed;
  citizen record;
  int step;
  while ((step = sqlite3_step(query.get())) == SQLITE_ROW) {
    read_citizen(query.get(), &record);
    if (!visit(record, context)) return 0;
  }
  return step == SQLITE_DONE ? 0 : failure_of(step);
}

// ------------------------------------------------------------------ worlds

int world_add(store* db, const char* name, int32_t build, int32_t owner, bool running) {
  if (!db) return RC_NULL_POINTER;
  if (!name || !*name) return RC_NAME_TOO_SHORT;
  char lower[world_name_max + 1];
  // Empty names were turned away above, so lower_world_name can fail here only on length.
  if (!lower_world_name(name, lower)) return RC_WORLD_NAME_TOO_LONG;

  transaction change(db);
  if (change.status()) return change.status();
  int64_t world_id;
  {
    statement query(kept_statement(db, WORLD_INSERT));
    if (!query.ok()) return store_failed;
    query.bind_text(1, lower, -1);
    query.bind(2, build);
    // Owner 0 means none and is bound as NULL. Any other number must belong to an existing
    // citizen, or the foreign key fails and RC_NO_SUCH_CITIZEN is returned.
    if (owner) {
      query.bind(3, owner);
    } else {
      query.bind_null(3);
    }
    query.bind(4, running ? 1 : 0);
    int step = query.step();
    if (step == SQLITE_CONSTRAINT_FOREIGNKEY) return RC_NO_SUCH_CITIZEN;
    // Every other constraint failure is reported as RC_NAME_ALREADY_USED; the unique lowered name
    // is the remaining constraint this insert can break.
    if ((step & 0xff) == SQLITE_CONSTRAINT) return RC_NAME_ALREADY_USED;
    if (step != SQLITE_DONE) return failure_of(step);
    world_id = sqlite3_last_insert_rowid(db->database);
  }
  // Defaults are inserted in the same transaction as the world, so a failure partway leaves
  // neither. Null entries are keys that name no setting and get no row. Values go in as blobs, the
  // type world_setting_get reads back.
  for (int key = 0; key < world_setting_count; ++key) {
    const char* value = setting_defaults[key];
    if (!value) continue;
    statement query(kept_statement(db, SETTING_INSERT));
    if (!query.ok()) return store_failed;
    query.bind(1, world_id);
    query.bind(2, key);
    query.bind_blob(3, value, static_cast<int>(std::strlen(value)));
    int step = query.step();
    if (step != SQLITE_DONE) return failure_of(step);
  }
  return change.commit();
}

int world_find(store* db, const char* name, world* result) {
  if (!db || !result) return RC_NULL_POINTER;
  return world_lookup(db, name, nullptr, result);
}

int world_set_running(store* db, const char* name, bool running) {
  if (!db) return RC_NULL_POINTER;
  transaction change(db);
  if (change.status()) return change.status();
  int64_t world_id;
  // The lookup runs inside the transaction, so the immediate write lock keeps the world from being
  // removed between finding its id and updating it.
  if (int found = world_lookup(db, name, &world_id, nullptr)) return found;
  {
    statement query(kept_statement(db, WORLD_SET_RUNNING));
    if (!query.ok()) return store_failed;
    query.bind(1, running ? 1 : 0);
    query.bind(2, world_id);
    int step = query.step();
    if (step != SQLITE_DONE) return failure_of(step);
  }
  return change.commit();
}

// Universe settings are listed in key order as text; a NULL value reaches the visitor as an empty
// string. A visitor returning false stops the listing with 0.
int universe_settings_list(store* db, universe_setting_visitor visit, void* context) {
  if (!db || !visit) return RC_NULL_POINTER;
  owned_statement query(db, "SELECT key, value FROM universe_settings ORDER BY key");
  if (!query.get()) return store_failed;
  for (;;) {
    int step = sqlite3_step(query.get());
    if (step == SQLITE_DONE) return 0;
    if (step != SQLITE_ROW) return failure_of(step);
    const unsigned char* value = sqlite3_column_text(query.get(), 1);
    if (!visit(column_int(query.get(), 0), value ? reinterpret_cast<const char*>(value) : "",
               context))
      return 0;
  }
}

int universe_setting_set(store* db, int key, const char* value) {
  if (!db) return RC_NULL_POINTER;
  // Only values over text_max are rejected; a null value is stored as empty text. This single
  // statement runs without an explicit transaction, so SQLite commits it on its own.
  if (bounded_length(value, text_max) > text_max) return RC_STRING_TOO_LONG;
  owned_statement query(db,
                        "INSERT INTO universe_settings (key, value) VALUES (?1, ?2) "
                        "ON CONFLICT (key) DO UPDATE SET value = ?2");
  if (!query.get()) return store_failed;
  sqlite3_bind_int64(query.get(), 1, key);
  sqlite3_bind_text(query.get(), 2, value ? value : "", -1, SQLITE_TRANSIENT);
  int step = sqlite3_step(query.get());
  return step == SQLITE_DONE ? 0 : failure_of(step);
}

// A world with no recorded port gives 0 and success. An unknown world gives RC_NAME_DOESNT_EXIST
// and leaves port untouched.
int world_port_get(store* db, const char* name, int* port) {
  if (!db || !port) return RC_NULL_POINTER;
  int64_t world_id;
  if (int found = world_lookup(db, name, &world_id, nullptr)) return found;
  owned_statement query(db, "SELECT port FROM world_ports WHERE world = ?");
  if (!query.get()) return store_failed;
  sqlite3_bind_int64(query.get(), 1, world_id);
  int step = sqlite3_step(query.get());
  if (step != SQLITE_ROW && step != SQLITE_DONE) return failure_of(step);
  *port = step == SQLITE_ROW ? column_int(query.get(), 0) : 0;
  return 0;
}

// The port is stored as given, with no range check; the upsert keeps one row per world.
int world_port_set(store* db, const char* name, int port) {
  if (!db) return RC_NULL_POINTER;
  int64_t world_id;
  if (int found = world_lookup(db, name, &world_id, nullptr)) return found;
  owned_statement query(db,
                        "INSERT INTO world_ports (world, port) VALUES (?1, ?2) "
                        "ON CONFLICT (world) DO UPDATE SET port = ?2");
  if (!query.get()) return store_failed;
  sqlite3_bind_int64(query.get(), 1, world_id);
  sqlite3_bind_int64(query.get(), 2, port);
  int step = sqlite3_step(query.get());
  return step == SQLITE_DONE ? 0 : failure_of(step);
}

// The world id is not passed to the visitor, and each name arrives as stored, in lower case.
int world_list(store* db, world_visitor visit, void* context) {
  if (!db || !visit) return RC_NULL_POINTER;
  owned_statement query(db, world_list_sql);
  if (!query.get()) return store_failed;
  world record;
  int step;
  while ((step = sqlite3_step(query.get())) == SQLITE_ROW) {
    copy_column_text(query.get(), 1, record.name, sizeof record.name);
    record.build = column_int(query.get(), 2);
    record.owner = column_int(query.get(), 3);
    record.running = column_int(query.get(), 4) != 0;
    if (!visit(record, context)) return 0;
  }
  return step == SQLITE_DONE ? 0 : failure_of(step);
}

// Returns null for keys outside 0 to world_setting_count - 1 and for keys whose default is null.
// world_setting_get and world_setting_set treat both as invalid, while an empty default is valid.
const char* world_setting_default(int key) {
  return key >= 0 && key < world_setting_count ? setting_defaults[key] : nullptr;
}

// The key is checked before the world, so an invalid key gives RC_INVALID_ATTRIBUTE even for an
// unknown world. value must have room for text_max bytes plus a terminator.
int world_setting_get(store* db, const char* world_name, int key, char* value, int* length) {
  if (!db || !value || !length) return RC_NULL_POINTER;
  if (!world_setting_default(key)) return RC_INVALID_ATTRIBUTE;
  int64_t world_id;
  if (int found = world_lookup(db, world_name, &world_id, nullptr)) return found;
  statement query(kept_statement(db, SETTING_GET));
  if (!query.ok()) return store_failed;
  query.bind(1, world_id);
  query.bind(2, key);
  int step = query.step();
  // The default is the answer when the world has no row for the key.
  const char* stored = world_setting_default(key);
  int stored_length = static_cast<int>(std::strlen(stored));
  if (step == SQLITE_ROW) {
    // SQLite returns a null pointer for a zero-length blob, which the check below turns into an
    // empty value. Example: a stored empty value gives value "" and *length 0.
    stored = static_cast<const char*>(sqlite3_column_blob(query.get(), 0));
    stored_length = sqlite3_column_bytes(query.get(), 0);
  } else if (step != SQLITE_DONE) {
    return failure_of(step);
  }
  // Values are cut to text_max bytes; since they are counted rather than terminated, the length
  // returned may include zero bytes.
  if (stored_length > text_max) stored_length = text_max;
  if (stored_length > 0 && stored) std::memcpy(value, stored, static_cast<size_t>(stored_length));
  if (!stored) stored_length = 0;
  value[stored_length] = '\0';
  *length = stored_length;
  return 0;
}

int world_setting_set(store* db, const char* world_name, int key, const char* value, int length) {
  if (!db) return RC_NULL_POINTER;
  if (!world_setting_default(key)) return RC_INVALID_ATTRIBUTE;
  // A null value or a negative length stores an empty value. Unlike a read, an over-long value is
  // rejected rather than cut.
  if (!value || length < 0) length = 0;
  if (length > text_max) return RC_STRING_TOO_LONG;
  transaction change(db);
  if (change.status()) return change.status();
  int64_t world_id;
  if (int found = world_lookup(db, world_name, &world_id, nullptr)) return found;
  {
    statement query(kept_statement(db, SETTING_SET));
    if (!query.ok()) return store_failed;
    query.bind(1, world_id);
    query.bind(2, key);
    query.bind_blob(3, value, length);
    int step = query.step();
    if (step != SQLITE_DONE) return failure_of(step);
  }
  return change.commit();
}

// Lists only the rows stored for the world, in key order, with no defaults filled in. Each value
// is copied into one local buffer, cut to text_max and terminated, so a visitor that keeps a value
// must copy it before returning.
int world_settings_list(store* db, const char* world_name, setting_visitor visit, void* context) {
  if (!db || !visit) return RC_NULL_POINTER;
  int64_t world_id;
  if (int found = world_lookup(db, world_name, &world_id, nullptr)) return found;
  owned_statement query(db, settings_list_sql);
  if (!query.get()) return store_failed;
  sqlite3_bind_int64(query.get(), 1, world_id);
  char value[text_max + 1];
  int step;
  while ((step = sqlite3_step(query.get())) == SQLITE_ROW) {
    int key = column_int(query.get(), 0);
    const void* bytes = sqlite3_column_blob(query.get(), 1);
    int length = bytes ? sqlite3_column_bytes(query.get(), 1) : 0;
    if (length > text_max) length = text_max;
    if (length > 0) std::memcpy(value, bytes, static_cast<size_t>(length));
    value[length] = '\0';
    if (!visit(key, value, length, context)) return 0;
  }
  return step == SQLITE_DONE ? 0 : failure_of(step);
}

// ----------------------------------------------------------------- objects

int object_add(store* db, const char* world_name, const object& record) {
  // The lookup, the insert and the sequence raise share one transaction, so an object is never
  // added without its cell's sequence rising.
  if (!db) return RC_NULL_POINTER;
  if (int checked = check_object(record)) return checked;
  transaction change(db);
  if (change.status()) return change.status();
  int64_t world_id;
  if (int found = world_lookup(db, world_name, &world_id, nullptr)) return found;
  if (int added = insert_object(db, world_id, record)) return added;
  if (int raised = raise_sequence(db, world_id, cell_of(record.x), cell_of(record.z))) {
    return raised;
  }
  return change.commit();
}

// old_number and the old cell find the object as stored; record may give it a new number, a new
// position or both. It is removed and inserted again because its key includes the cell, which
// follows x and z. Example: an old cell (2, 3) and a record in cell (4, 3) raise both sequences,
// while a move within (2, 3) raises that cell once.
int object_change(store* db, const char* world_name, uint32_t old_number, int32_t old_cell_x,
                  int32_t old_cell_z, const object& record) {
  if (!db) return RC_NULL_POINTER;
  if (int checked = check_object(record)) return checked;
  transaction change(db);
  if (change.status()) return change.status();
  int64_t world_id;
  if (int found = world_lookup(db, world_name, &world_id, nullptr)) return found;
  if (int removed = remove_object(db, world_id, old_number, old_cell_x, old_cell_z,
                                  RC_CANT_FIND_OLD_ELEMENT)) {
    return removed;
  }
  // If the new number is already taken in the target cell, this early return also rolls back the
  // removal.
  if (int added = insert_object(db, world_id, record)) return added;
  if (int raised = raise_sequence(db, world_id, old_cell_x, old_cell_z)) return raised;
  int32_t cell_x = cell_of(record.x);
  int32_t cell_z = cell_of(record.z);
  if (cell_x != old_cell_x || cell_z != old_cell_z) {
    if (int raised = raise_sequence(db, world_id, cell_x, cell_z)) return raised;
  }
  return change.commit();
}

// The cell must be given because it is part of the object's key; only that cell's sequence is
// raised.
int object_delete(store* db, const char* world_name, uint32_t number, int32_t cell_x,
                  int32_t cell_z) {
  if (!db) return RC_NULL_POINTER;
  transaction change(db);
  if (change.status()) return change.status();
  int64_t world_id;
  if (int found = world_lookup(db, world_name, &world_id, nullptr)) return found;
  if (int removed = remove_object(db, world_id, number, cell_x, cell_z, RC_NO_SUCH_OBJECT)) {
    return removed;
  }
  if (int raised = raise_sequence(db, world_id, cell_x, cell_z)) return raised;
  return change.commit();
}

// No transaction here: the world lookup and the read are two separate statements.
int object_find(store* db, const char* world_name, uint32_t number, int32_t cell_x, int32_t cell_z,
                object* result) {
  if (!db || !result) return RC_NULL_POINTER;
  int64_t world_id;
  if (int found = world_lookup(db, world_name, &world_id, nullptr)) return found;
  statement query(kept_statement(db, OBJECT_FIND));
  if (!query.ok()) return store_failed;
  query.bind(1, world_id);
  query.bind(2, cell_x);
  query.bind(3, cell_z);
  query.bind(4, number);
  int step = query.step();
  if (step == SQLITE_DONE) return RC_NO_SUCH_OBJECT;
  if (step != SQLITE_ROW) return failure_of(step);
  read_object(query.get(), result);
  return 0;
}

// A cell that was never changed has no row and reads as sequence 0, which is not an error.
int cell_sequence(store* db, const char* world_name, int32_t cell_x, int32_t cell_z,
                  int32_t* sequence) {
  if (!db || !sequence) return RC_NULL_POINTER;
  int64_t world_id;
  if (int found = world_lookup(db, world_name, &world_id, nullptr)) return found;
  statement query(kept_statement(db, SEQUENCE_GET));
  if (!query.ok()) return store_failed;
  query.bind(1, world_id);
  query.bind(2, cell_x);
  query.bind(3, cell_z);
  int step = query.step();
  if (step != SQLITE_ROW && step != SQLITE_DONE) return failure_of(step);
  *sequence = step == SQLITE_ROW ? column_int(query.get(), 0) : 0;
  return 0;
}

int object_list_cell(store* db, const char* world_name, int32_t cell_x, int32_t cell_z,
                     object_visitor visit, void* context, int32_t* sequence) {
  if (!db || !visit) return RC_NULL_POINTER;
  // sequence is optional; when it is asked for, it is read before the listing starts, in a
  // separate statement.
  if (sequence) {
    if (int read = cell_sequence(db, world_name, cell_x, cell_z, sequence)) return read;
  }
  int64_t world_id;
  if (int found = world_lookup(db, world_name, &world_id, nullptr)) return found;
  owned_statement query(db, cell_list_sql);
  // If preparing fails, the null handle is passed on and list_objects reports store_failed.
  if (query.get()) {
    sqlite3_bind_int64(query.get(), 1, world_id);
    sqlite3_bind_int64(query.get(), 2, cell_x);
    sqlite3_bind_int64(query.get(), 3, cell_z);
  }
  return list_objects(query.get(), visit, context);
}

// Reports each changed cell inside the rectangle with its sequence, in x then z order; cells that
// were never changed have no row and are not reported. A visitor returning false stops with 0.
int cell_list_range(store* db, const char* world_name, int32_t lowest_x, int32_t highest_x,
                    int32_t lowest_z, int32_t highest_z, cell_visitor visit, void* context) {
  if (!db || !visit) return RC_NULL_POINTER;
  int64_t world_id;
  if (int found = world_lookup(db, world_name, &world_id, nullptr)) return found;
  owned_statement query(db, cell_range_sql);
  if (!query.get()) return store_failed;
  sqlite3_bind_int64(query.get(), 1, world_id);
  sqlite3_bind_int64(query.get(), 2, lowest_x);
  sqlite3_bind_int64(query.get(), 3, highest_x);
  sqlite3_bind_int64(query.get(), 4, lowest_z);
  sqlite3_bind_int64(query.get(), 5, highest_z);
  for (;;) {
    int step = sqlite3_step(query.get());
    if (step == SQLITE_DONE) return 0;
    if (step != SQLITE_ROW) return failure_of(step);
    if (!visit(column_int(query.get(), 0), column_int(query.get(), 1), column_int(query.get(), 2),
               context))
      return 0;
  }
}

// Visits every object of the world in cell order, then number order, through a statement of its
// own and without a transaction around the listing.
int object_list_world(store* db, const char* world_name, object_visitor visit, void* context) {
  if (!db || !visit) return RC_NULL_POINTER;
  int64_t world_id;
  if (int found = world_lookup(db, world_name, &world_id, nullptr)) return found;
  owned_statement query(db, world_objects_sql);
  if (query.get()) sqlite3_bind_int64(query.get(), 1, world_id);
  return list_objects(query.get(), visit, context);
}

}  // namespace vq::sandbox
