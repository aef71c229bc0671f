// The sandbox's state: citizens, worlds with their settings, and objects by
// cell, kept in one SQLite database.
//
// Rules of use:
// - Every function returns a reason code (RC_* from vq.h): 0 on success, the
//   code a server would send for a refusal (RC_NAME_ALREADY_USED, ...), and
//   store_failed when the database itself failed. Nothing throws.
// - Every change is one transaction that has been committed when the function
//   returns 0, so a killed process loses nothing it had confirmed. File
//   databases run in WAL mode with synchronous=NORMAL: a committed change
//   survives the death of the process (not necessarily a power cut).
// - Texts are at most 255 characters (what one string field can carry); a
//   null text counts as empty unless a function says otherwise.
// - A store is used by one thread at a time. List functions call a visitor for
//   each row; the visitor may read the same store but must not change it. A
//   visitor that returns false stops the listing early (still a success).
// - The privilege password is kept only as a salted, slow hash; the clear text
//   is never stored, logged or returned.
#pragma once

#include <cstdint>

#include "vq.h"

namespace vq::sandbox {

struct store;

// Reason for a failure of the database itself (disk full, corrupt file, ...):
// the nearest thing a server has to say about its own trouble.
inline constexpr int store_failed = RC_SERVER_OUT_OF_MEMORY;

inline constexpr int text_max = 255;            // characters of any stored text
inline constexpr int citizen_name_max = 18;     // what a world's avatar list can hold
inline constexpr int world_name_max = 8;        // what a world login can name
inline constexpr int world_setting_count = 40;  // keys 0 to 39

// Opens (creating if need be) the database at `path`; a null or empty path or
// ":memory:" gives a database that lives as long as the store.
//   RC_NULL_POINTER (403) for a null `result`, RC_OUT_OF_MEMORY (400),
//   store_failed when the file cannot be opened or is not ours, 0
int store_open(const char* path, store** result);
void store_close(store* db);  // null is allowed

// ---------------------------------------------------------------- citizens

// One citizen as the citizen messages carry it. Keys of MSG_CITIZEN_ATTRIBUTES:
// 0 name, 1 the privilege password (write-only here, never sent back),
// 2 email, 3 comment, 17 joined, 18 expires, 19 enabled, 20 last_login,
// 21 limit. `joined` is set by the store when the citizen is added.
struct citizen {
  int32_t number = 0;  // 0 on add: the store picks the next free number
  char name[text_max + 1] = {};
  char email[text_max + 1] = {};
  char comment[text_max + 1] = {};
  int32_t joined = 0;      // key 17, seconds since 1970; read-only on the wire
  int32_t expires = 0;     // key 18
  bool enabled = false;    // key 19
  int32_t last_login = 0;  // key 20, read-only on the wire
  int32_t limit = 0;       // key 21
  bool administrator = false;
};

// Adds `record` with `password`; `*number` (may be null) receives its number.
//   RC_NAME_TOO_SHORT (113) empty name, RC_NAME_TOO_LONG (112) above
//   citizen_name_max, RC_NAME_ALREADY_USED (107) in any letter case,
//   RC_NUMBER_ALREADY_USED (126), RC_NUMBER_OUT_OF_RANGE (127) a negative
//   number, RC_PASSWORD_TOO_SHORT (116) null or empty password,
//   RC_PASSWORD_TOO_LONG (115), RC_STRING_TOO_LONG (450) an unterminated text,
//   RC_NULL_POINTER (403), store_failed, 0
int citizen_add(store* db, const citizen& record, const char* password, int32_t* number);

// Look-ups fill `*result`; RC_NO_SUCH_CITIZEN (3) when there is none.
// Next and previous find the nearest number above or below `number`.
int citizen_by_number(store* db, int32_t number, citizen* result);
int citizen_by_name(store* db, const char* name, citizen* result);  // any letter case
int citizen_next(store* db, int32_t number, citizen* result);
int citizen_previous(store* db, int32_t number, citizen* result);

// Replaces every field of citizen `record.number` except `joined`; a null
// `password` keeps the old one. Reasons as citizen_add, and RC_NO_SUCH_CITIZEN.
int citizen_change(store* db, const citizen& record, const char* password);

int citizen_delete(store* db, int32_t number);  // RC_NO_SUCH_CITIZEN (3), 0

// Checks a login: 0, RC_NO_SUCH_CITIZEN (3), RC_ACTING_PASSWORD_INVALID (43)
// (also for a null password), store_failed.
int citizen_verify(store* db, int32_t number, const char* password);

using citizen_visitor = bool (*)(const citizen& record, void* context);
int citizen_list(store* db, citizen_visitor visit, void* context);  // by number

// ------------------------------------------------------------------ worlds

struct world {
  char name[world_name_max + 1] = {};  // lower case
  int32_t build = 0;
  int32_t owner = 0;  // citizen number, 0 for none
  bool running = false;
};

// Adds world `name` with every setting at the default a world sends. The
// name is stored in lower case. `owner` must be 0 (none) or an existing
// citizen.
//   RC_NAME_TOO_SHORT (113) null or empty name, RC_WORLD_NAME_TOO_LONG (423)
//   above world_name_max, RC_NAME_ALREADY_USED (107) in any letter case,
//   RC_NO_SUCH_CITIZEN (3) for an unknown owner, store_failed, 0
int world_add(store* db, const char* name, int32_t build, int32_t owner, bool running);
int world_find(store* db, const char* name, world* result);  // RC_NAME_DOESNT_EXIST (110)
int world_set_running(store* db, const char* name, bool running);

// The port a world was last served on (0 when never), so that a restarted
// server can serve it where clients that remember its address look for it.
int world_port_get(store* db, const char* name, int* port);
int world_port_set(store* db, const char* name, int port);

using world_visitor = bool (*)(const world& record, void* context);
int world_list(store* db, world_visitor visit, void* context);  // by name

// The default text of setting `key` as a world sends it (bools as "Y" or "N"),
// or null for a key that names no setting (4, 9, 16, 28, 34, 40 and up).
const char* world_setting_default(int key);

// Settings are texts; key 22 holds bytes, so values carry their length.
// `value` must hold text_max + 1 bytes; it is NUL-terminated after `*length`.
//   RC_NAME_DOESNT_EXIST (110) unknown world, RC_INVALID_ATTRIBUTE (448) a key
//   that names no setting, RC_STRING_TOO_LONG (450) above text_max, 0
int world_setting_get(store* db, const char* world_name, int key, char* value, int* length);
int world_setting_set(store* db, const char* world_name, int key, const char* value, int length);

// Every setting of the world, by key.
using setting_visitor = bool (*)(int key, const char* value, int length, void* context);
int world_settings_list(store* db, const char* world_name, setting_visitor visit, void* context);

// ------------------------------------------------------ universe settings

// The universe's own settings by key, as texts; only those ever set are
// listed. A null value is stored as empty.
//   RC_STRING_TOO_LONG (450) above text_max, store_failed, 0
using universe_setting_visitor = bool (*)(int key, const char* value, void* context);
int universe_settings_list(store* db, universe_setting_visitor visit, void* context);
int universe_setting_set(store* db, int key, const char* value);

// ----------------------------------------------------------------- objects

// The cell of a coordinate: floor(coordinate / 1000), also below zero.
// Written so that no step overflows, not even for the lowest coordinate.
constexpr int32_t cell_of(int32_t coordinate) {
  return coordinate >= 0 ? coordinate / 1000 : -((-(coordinate + 1)) / 1000) - 1;
}

struct object {
  uint32_t number = 0;  // the client's object number, unique within its cell
  int32_t owner = 0;    // citizen number
  int32_t x = 0, y = 0, z = 0;
  int32_t rotation = 0;
  char model[text_max + 1] = {};
  char description[text_max + 1] = {};
  char extra[text_max + 1] = {};
};

// Adds `record` to the cell of its x and z and raises that cell's sequence.
//   RC_ELEMENT_ALREADY_EXISTS (308) the number is taken in that cell,
//   RC_NAME_DOESNT_EXIST (110) unknown world, RC_STRING_TOO_LONG (450), 0
int object_add(store* db, const char* world_name, const object& record);

// Replaces object `old_number` of cell (old_cell_x, old_cell_z) by `record`
// in one transaction; raises the sequence of each cell concerned once.
// Nothing changes when it fails.
//   RC_CANT_FIND_OLD_ELEMENT (204), RC_ELEMENT_ALREADY_EXISTS (308), 110, 450, 0
int object_change(store* db, const char* world_name, uint32_t old_number, int32_t old_cell_x,
                  int32_t old_cell_z, const object& record);

//   RC_NO_SUCH_OBJECT (301), 110, 0
int object_delete(store* db, const char* world_name, uint32_t number, int32_t cell_x,
                  int32_t cell_z);

// Finds object `number` of a cell; RC_NO_SUCH_OBJECT (301) when there is none.
int object_find(store* db, const char* world_name, uint32_t number, int32_t cell_x, int32_t cell_z,
                object* result);

// A cell's sequence: 0 for a cell never changed, then one more for every
// change in it. `*sequence` may be null for object_list_cell.
int cell_sequence(store* db, const char* world_name, int32_t cell_x, int32_t cell_z,
                  int32_t* sequence);

// The cells of a rectangle (bounds included) that have a sequence above 0,
// that is every cell that ever held an object, by x then z.
using cell_visitor = bool (*)(int32_t cell_x, int32_t cell_z, int32_t sequence, void* context);
int cell_list_range(store* db, const char* world_name, int32_t lowest_x, int32_t highest_x,
                    int32_t lowest_z, int32_t highest_z, cell_visitor visit, void* context);

using object_visitor = bool (*)(const object& record, void* context);
int object_list_cell(store* db, const char* world_name, int32_t cell_x, int32_t cell_z,
                     object_visitor visit, void* context, int32_t* sequence);
int object_list_world(store* db, const char* world_name, object_visitor visit, void* context);

}  // namespace vq::sandbox
