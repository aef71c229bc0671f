/*
 * Exercises the sandbox store through its C-style functions, which return 0 or an RC_ reason code
 * and pass records by value or through out-pointers. File-backed tests open, close and reopen a
 * temporary database, checking what survives and what reaches the disk. The fixture tests share an
 * in-memory store and cover citizens, worlds with their settings, and objects grouped into cells
 * of the coordinate grid. Listing functions report each record through a callback that receives a
 * caller-supplied context pointer; the callback returns true to go on.
 */
#include "sandbox/store.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace vq::sandbox {
namespace {

citizen make_citizen(const char* name, int32_t number = 0) {
  citizen record;
  // Copying with "%s" keeps the name from being read as a format and always leaves the buffer
  // NUL-terminated, truncating if the text does not fit.
  std::snprintf(record.name, sizeof record.name, "%s", name);
  record.number = number;
  return record;
}

// Owner 1 is the citizen the fixture creates; rotation 900 and the model are read back after a
// reopen.
object make_object(uint32_t number, int32_t x, int32_t z, const char* model = "tree.rwx") {
  object record;
  record.number = number;
  record.owner = 1;
  record.x = x;
  record.y = 7;
  record.z = z;
  record.rotation = 900;
  std::snprintf(record.model, sizeof record.model, "%s", model);
  return record;
}

// EXPECT_EQ rather than ASSERT_EQ because gtest's ASSERT macros only work in functions returning
// void. The lambda is captureless, so it converts to the plain callback and reaches the vector
// through the context pointer. When sequence is given, the test expects it to receive the cell's
// change count.
std::vector<uint32_t> numbers_in_cell(store* db, const char* world_name, int32_t cell_x,
                                      int32_t cell_z, int32_t* sequence = nullptr) {
  std::vector<uint32_t> numbers;
  EXPECT_EQ(object_list_cell(
                db, world_name, cell_x, cell_z,
                [](const object& record, void* context) {
                  static_cast<std::vector<uint32_t>*>(context)->push_back(record.number);
                  return true;
                },
                &numbers, sequence),
            0);
  return numbers;
}

int32_t sequence_of(store* db, int32_t cell_x, int32_t cell_z) {
  // Starting at -1 makes a call that never writes the out value show up as a mismatch, since real
  // counts start at 0.
  int32_t sequence = -1;
  EXPECT_EQ(cell_sequence(db, "alpha", cell_x, cell_z, &sequence), 0);
  return sequence;
}

// An in-memory store with one citizen (number 1) and one world, "alpha".
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(store_open(nullptr, &db_), 0);
    // Later tests depend on number 1 being taken and on 2 being the next free number.
    ASSERT_EQ(citizen_add(db_, make_citizen("Owner", 1), "owner-pass", nullptr), 0);
    ASSERT_EQ(world_add(db_, "alpha", 20, 1, true), 0);
  }
  void TearDown() override { store_close(db_); }

  store* db_ = nullptr;
};

TEST(StoreFileTest, KeepsEverythingAcrossCloseAndOpen) {
  // The reopen is the point of this test: every value read back below must come from the file, not
  // from memory.
  testing::TemporaryFile file("state.db");
  store* db = nullptr;
  ASSERT_EQ(store_open(file.path().c_str(), &db), 0);
  citizen alice = make_citizen("Alice");
  std::snprintf(alice.email, sizeof alice.email, "alice@example.org");
  alice.administrator = true;
  int32_t number = 0;
  ASSERT_EQ(citizen_add(db, alice, "open sesame", &number), 0);
  // The world is added as "Beta" but reached as "beta" from here on; world names are stored in
  // lower case.
  ASSERT_EQ(world_add(db, "Beta", 16, number, true), 0);
  ASSERT_EQ(world_setting_set(db, "beta", 0, "welcome", 7), 0);
  ASSERT_EQ(object_add(db, "beta", make_object(77, -1, 2500)), 0);
  store_close(db);

  ASSERT_EQ(store_open(file.path().c_str(), &db), 0);
  citizen found;
  ASSERT_EQ(citizen_by_number(db, number, &found), 0);
  EXPECT_STREQ(found.name, "Alice");
  EXPECT_STREQ(found.email, "alice@example.org");
  EXPECT_TRUE(found.administrator);
  EXPECT_EQ(citizen_verify(db, number, "open sesame"), 0);
  world found_world;
  ASSERT_EQ(world_find(db, "beta", &found_world), 0);
  EXPECT_EQ(found_world.build, 16);
  EXPECT_EQ(found_world.owner, number);
  EXPECT_TRUE(found_world.running);
  char value[text_max + 1];
  int length = 0;
  ASSERT_EQ(world_setting_get(db, "beta", 0, value, &length), 0);
  EXPECT_EQ(std::string(value, length), "welcome");
  object found_object;
  // object_find takes cell coordinates, not world ones: x -1 lies in cell -1 and z 2500 in cell 2.
  ASSERT_EQ(object_find(db, "beta", 77, -1, 2, &found_object), 0);
  EXPECT_EQ(found_object.x, -1);
  EXPECT_EQ(found_object.z, 2500);
  EXPECT_EQ(found_object.rotation, 900);
  EXPECT_STREQ(found_object.model, "tree.rwx");
  int32_t sequence = 0;
  ASSERT_EQ(cell_sequence(db, "beta", -1, 2, &sequence), 0);
  // One add into that cell gives a sequence of 1.
  EXPECT_EQ(sequence, 1);
  store_close(db);
}

TEST(StoreFileTest, PasswordIsKeptOnlyAsAHash) {
  testing::TemporaryFile file("state.db");
  const char* password = "Clear-Text-Secret-42";
  store* db = nullptr;
  ASSERT_EQ(store_open(file.path().c_str(), &db), 0);
  int32_t number = 0;
  ASSERT_EQ(citizen_add(db, make_citizen("Bob"), password, &number), 0);
  EXPECT_EQ(citizen_verify(db, number, password), 0);
  // Verification is case sensitive, and an empty or null password never matches.
  EXPECT_EQ(citizen_verify(db, number, "clear-text-secret-42"), RC_ACTING_PASSWORD_INVALID);
  EXPECT_EQ(citizen_verify(db, number, ""), RC_ACTING_PASSWORD_INVALID);
  EXPECT_EQ(citizen_verify(db, number, nullptr), RC_ACTING_PASSWORD_INVALID);
  EXPECT_EQ(citizen_verify(db, number + 1, password), RC_NO_SUCH_CITIZEN);
  // A change without a password keeps the old one; with one, replaces it.
  citizen bob = make_citizen("Bob", number);
  ASSERT_EQ(citizen_change(db, bob, nullptr), 0);
  EXPECT_EQ(citizen_verify(db, number, password), 0);
  store_close(db);

  std::string bytes = file.read();
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.find(password), std::string::npos);
  // Finding the name shows the file holds the data, so the missing password means it was never
  // written in clear.
  EXPECT_NE(bytes.find("Bob"), std::string::npos);  // the file is the one written

  ASSERT_EQ(store_open(file.path().c_str(), &db), 0);
  // Reopening first proves that replacing the password works on a reloaded store too.
  ASSERT_EQ(citizen_change(db, bob, "new password"), 0);
  EXPECT_EQ(citizen_verify(db, number, password), RC_ACTING_PASSWORD_INVALID);
  EXPECT_EQ(citizen_verify(db, number, "new password"), 0);
  store_close(db);
}

TEST(StoreFileTest, RefusesAFileThatIsNoDatabase) {
  testing::TemporaryFile file("junk.db");
  FILE* out = std::fopen(file.path().c_str(), "wb");
  ASSERT_NE(out, nullptr);
  std::fputs("this is certainly not a database file, but it is long enough to look like one", out);
  std::fclose(out);
  // db starts as a non-null dummy so the test can see that a failed open resets it to nullptr.
  store* db = reinterpret_cast<store*>(&file);
  EXPECT_EQ(store_open(file.path().c_str(), &db), store_failed);
  EXPECT_EQ(db, nullptr);
  EXPECT_EQ(store_open(file.path().c_str(), nullptr), RC_NULL_POINTER);
}

// Names collide regardless of letter case, and lookups in any case return the spelling first
// stored.
TEST_F(StoreTest, CitizenNamesAreUniqueInAnyLetterCase) {
  ASSERT_EQ(citizen_add(db_, make_citizen("Alice"), "pw", nullptr), 0);
  for (const char* name : {"alice", "ALICE", "aLiCe"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(citizen_add(db_, make_citizen(name), "pw", nullptr), RC_NAME_ALREADY_USED);
    citizen found;
    ASSERT_EQ(citizen_by_name(db_, name, &found), 0);
    EXPECT_STREQ(found.name, "Alice");
  }
  // Renaming another citizen onto the name is refused the same way.
  EXPECT_EQ(citizen_change(db_, make_citizen("ALICE", 1), nullptr), RC_NAME_ALREADY_USED);
  citizen owner;
  ASSERT_EQ(citizen_by_number(db_, 1, &owner), 0);
  EXPECT_STREQ(owner.name, "Owner");
}

TEST_F(StoreTest, CitizenAddRefusals) {
  citizen unterminated = make_citizen("x");
  // Filling the whole array leaves no NUL terminator, which the store reports as
  // RC_STRING_TOO_LONG.
  std::memset(unterminated.email, 'e', sizeof unterminated.email);
  const std::string long_password(text_max + 1, 'p');
  // Each case breaks one rule and passes the rest, so the reason code names exactly the rule that
  // failed; "number taken" reuses the fixture's citizen 1.
  struct refusal {
    const char* what;
    citizen record;
    const char* password;
    int reason;
  } cases[] = {
      {"empty name", make_citizen(""), "pw", RC_NAME_TOO_SHORT},
      {"name of 19", make_citizen("nineteen-characters"), "pw", RC_NAME_TOO_LONG},
      {"null password", make_citizen("x"), nullptr, RC_PASSWORD_TOO_SHORT},
      {"empty password", make_citizen("x"), "", RC_PASSWORD_TOO_SHORT},
      {"long password", make_citizen("x"), long_password.c_str(), RC_PASSWORD_TOO_LONG},
      {"number taken", make_citizen("x", 1), "pw", RC_NUMBER_ALREADY_USED},
      {"negative number", make_citizen("x", -5), "pw", RC_NUMBER_OUT_OF_RANGE},
      {"unterminated text", unterminated, "pw", RC_STRING_TOO_LONG},
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(citizen_add(db_, c.record, c.password, nullptr), c.reason);
  }
  // A null output pointer is refused, while a null name is simply a citizen that does not exist.
  EXPECT_EQ(citizen_by_name(db_, "x", nullptr), RC_NULL_POINTER);
  citizen found;
  EXPECT_EQ(citizen_by_name(db_, "x", &found), RC_NO_SUCH_CITIZEN);
  EXPECT_EQ(citizen_by_name(db_, nullptr, &found), RC_NO_SUCH_CITIZEN);
  int32_t number = 0;
  // Eighteen characters is the longest name accepted; nineteen was refused above.
  EXPECT_EQ(citizen_add(db_, make_citizen("eighteen-character"), "pw", &number), 0);
  EXPECT_EQ(number, 2);  // the next free number
}

TEST_F(StoreTest, NextAndPreviousWalkTheRegister) {
  // Added out of order, 10 before 5, so the walks cannot rely on insertion order.
  for (int32_t number : {10, 5}) {
    ASSERT_EQ(citizen_add(db_, make_citizen(std::to_string(number).c_str(), number), "pw", nullptr),
              0);
  }
  // citizen_next finds the lowest number above from, citizen_previous the highest below; from need
  // not be a citizen, as 0 and 100 show.
  struct step {
    int (*walk)(store*, int32_t, citizen*);
    int32_t from;
    int reason;
    int32_t to;
  } steps[] = {
      {citizen_next, 0, 0, 1},
      {citizen_next, 1, 0, 5},
      {citizen_next, 5, 0, 10},
      {citizen_next, 10, RC_NO_SUCH_CITIZEN, 0},
      {citizen_previous, 10, 0, 5},
      {citizen_previous, 100, 0, 10},
      {citizen_previous, 1, RC_NO_SUCH_CITIZEN, 0},
  };
  for (const step& s : steps) {
    SCOPED_TRACE(s.from);
    citizen found;
    ASSERT_EQ(s.walk(db_, s.from, &found), s.reason);
    if (s.reason == 0) {
      EXPECT_EQ(found.number, s.to);
    }
  }
  // Deleting a missing citizen fails, and the walk then steps straight from 1 to 10.
  ASSERT_EQ(citizen_delete(db_, 5), 0);
  EXPECT_EQ(citizen_delete(db_, 5), RC_NO_SUCH_CITIZEN);
  citizen found;
  ASSERT_EQ(citizen_next(db_, 1, &found), 0);
  EXPECT_EQ(found.number, 10);
  std::vector<int32_t> listed;
  ASSERT_EQ(citizen_list(
                db_,
                [](const citizen& record, void* context) {
                  static_cast<std::vector<int32_t>*>(context)->push_back(record.number);
                  return true;
                },
                &listed),
            0);
  // The listing comes back in ascending number order.
  EXPECT_EQ(listed, (std::vector<int32_t>{1, 10}));
}

TEST_F(StoreTest, SqlLookingTextIsStoredAsText) {
  const char* text = "x'); DROP TABLE citizens;--";
  // The name is exactly 18 characters, the longest allowed, so it passes the length check and
  // reaches storage.
  citizen record = make_citizen("x');DROP TABLE c--");
  std::snprintf(record.email, sizeof record.email, "%s", text);
  int32_t number = 0;
  ASSERT_EQ(citizen_add(db_, record, text, &number), 0);
  citizen found;
  ASSERT_EQ(citizen_by_name(db_, "x');DROP TABLE c--", &found), 0);
  EXPECT_STREQ(found.email, text);
  EXPECT_EQ(citizen_verify(db_, number, text), 0);
  ASSERT_EQ(object_add(db_, "alpha", make_object(1, 0, 0, text)), 0);
  ASSERT_EQ(world_setting_set(db_, "alpha", 1, text, static_cast<int>(std::strlen(text))), 0);
  world no_world;
  // "x');--" is within the world name limit, so the refusal can only mean no such world exists.
  EXPECT_EQ(world_find(db_, "x');--", &no_world), RC_NAME_DOESNT_EXIST);
  // Everything is still there.
  ASSERT_EQ(citizen_by_number(db_, 1, &found), 0);
  object found_object;
  ASSERT_EQ(object_find(db_, "alpha", 1, 0, 0, &found_object), 0);
  EXPECT_STREQ(found_object.model, text);
}

// World names are at most eight characters and stored lower-cased; owner 0 is accepted, while an
// owner number with no citizen is refused.
TEST_F(StoreTest, WorldsAndTheirSettings) {
  struct refusal {
    const char* name;
    int32_t owner;
    int reason;
  } cases[] = {
      {"ALPHA", 0, RC_NAME_ALREADY_USED}, {"", 0, RC_NAME_TOO_SHORT},
      {nullptr, 0, RC_NAME_TOO_SHORT},    {"ninechars", 0, RC_WORLD_NAME_TOO_LONG},
      {"gamma", 99, RC_NO_SUCH_CITIZEN},
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "null");
    EXPECT_EQ(world_add(db_, c.name, 20, c.owner, false), c.reason);
  }

  ASSERT_EQ(world_add(db_, "MiXeD", 18, 0, false), 0);
  world found;
  ASSERT_EQ(world_find(db_, "MIXED", &found), 0);
  EXPECT_STREQ(found.name, "mixed");
  EXPECT_FALSE(found.running);
  ASSERT_EQ(world_set_running(db_, "mixed", true), 0);
  ASSERT_EQ(world_find(db_, "mixed", &found), 0);
  EXPECT_TRUE(found.running);
  EXPECT_EQ(world_find(db_, nullptr, &found), RC_NAME_DOESNT_EXIST);
  // An overlong name on lookup is reported as missing, not as too long.
  EXPECT_EQ(world_find(db_, "far-too-long-a-name", &found), RC_NAME_DOESNT_EXIST);

  // Defaults as a world sends them; keys that name no setting are refused.
  char value[text_max + 1];
  int length = 0;
  // A fresh world answers every valid key with its default; the invalid keys sit beside or outside
  // the valid range.
  struct expected_setting {
    int key;
    int reason;
    const char* value;
  } settings[] = {
      {0, 0, ""},
      {5, 0, "10080"},
      {13, 0, "178"},
      {14, 0, "N"},
      {23, 0, "Y"},
      {38, 0, "*"},
      {39, 0, "N"},
      {4, RC_INVALID_ATTRIBUTE, nullptr},
      {40, RC_INVALID_ATTRIBUTE, nullptr},
      {-1, RC_INVALID_ATTRIBUTE, nullptr},
  };
  for (const expected_setting& s : settings) {
    SCOPED_TRACE(s.key);
    ASSERT_EQ(world_setting_get(db_, "mixed", s.key, value, &length), s.reason);
    if (s.value) {
      EXPECT_EQ(std::string(value, length), s.value);
    }
  }
  // Key 22 holds bytes, NUL included.
  const char data[] = {'a', '\0', 'b'};
  // The length is passed explicitly, so the NUL in the middle survives the round trip.
  ASSERT_EQ(world_setting_set(db_, "mixed", 22, data, 3), 0);
  ASSERT_EQ(world_setting_get(db_, "mixed", 22, value, &length), 0);
  EXPECT_EQ(std::string(value, length), std::string(data, 3));
  // One byte over text_max is refused.
  EXPECT_EQ(world_setting_set(db_, "mixed", 0, value, text_max + 1), RC_STRING_TOO_LONG);
  EXPECT_EQ(world_setting_set(db_, "nowhere", 0, "x", 1), RC_NAME_DOESNT_EXIST);

  int count = 0;
  ASSERT_EQ(world_settings_list(
                db_, "mixed",
                [](int key, const char*, int, void* context) {
                  // Every key the listing reports must have a default, tying the stored keys to
                  // the valid ones.
                  EXPECT_NE(world_setting_default(key), nullptr);
                  ++*static_cast<int*>(context);
                  return true;
                },
                &count),
            0);
  EXPECT_EQ(count, 35);  // keys 0 to 39 but 4, 9, 16, 28 and 34
}

// A cell is 1000 units wide and rounds down: x 999 is cell 0, -1 and -1000 are cell -1, -1001 is
// cell -2, and -2001 is cell -3. INT32_MIN / 1000 is -2147483.648, which rounds down to -2147484.
TEST_F(StoreTest, ObjectsLieInTheCellOfTheirCoordinates) {
  struct placement {
    int32_t x, z, cell_x, cell_z;
  } placements[] = {
      {0, 0, 0, 0},
      {999, -1, 0, -1},
      {1000, -1000, 1, -1},
      {-1, 1000, -1, 1},
      {-1001, 5, -2, 0},
      {-2000, -2001, -2, -3},
      {INT32_MIN, INT32_MAX, -2147484, 2147483},
  };
  uint32_t number = 0xfffffff0u;  // object numbers use all 32 bits
  // No two placements share a cell, so each lookup must return only the object just added.
  for (const placement& p : placements) {
    SCOPED_TRACE(::testing::Message() << p.x << "," << p.z);
    EXPECT_EQ(cell_of(p.x), p.cell_x);
    ASSERT_EQ(object_add(db_, "alpha", make_object(++number, p.x, p.z)), 0);
    std::vector<uint32_t> found = numbers_in_cell(db_, "alpha", p.cell_x, p.cell_z);
    EXPECT_EQ(found, std::vector<uint32_t>{number});
  }
  std::vector<uint32_t> all;
  ASSERT_EQ(object_list_world(
                db_, "alpha",
                [](const object& record, void* context) {
                  static_cast<std::vector<uint32_t>*>(context)->push_back(record.number);
                  return true;
                },
                &all),
            0);
  // One object per placement, listed together across all cells.
  EXPECT_EQ(all.size(), std::size(placements));
  EXPECT_EQ(object_add(db_, "nowhere", make_object(1, 0, 0)), RC_NAME_DOESNT_EXIST);
  EXPECT_EQ(object_add(db_, nullptr, make_object(1, 0, 0)), RC_NAME_DOESNT_EXIST);
}

// Each cell keeps its own sequence, starting at 0 and rising by one on each add, delete or change
// there.
TEST_F(StoreTest, SequenceRisesWithEveryChangeInItsCell) {
  EXPECT_EQ(sequence_of(db_, 0, 0), 0);
  ASSERT_EQ(object_add(db_, "alpha", make_object(1, 10, 10)), 0);
  ASSERT_EQ(object_add(db_, "alpha", make_object(2, 20, 20)), 0);
  EXPECT_EQ(object_add(db_, "alpha", make_object(2, 30, 30)), RC_ELEMENT_ALREADY_EXISTS);
  EXPECT_EQ(sequence_of(db_, 0, 0), 2);  // the refused add left it alone
  // Numbers only need to be unique within a cell, so 2 is allowed again in cell (1, 0).
  ASSERT_EQ(object_add(db_, "alpha", make_object(2, 1010, 10)), 0);  // same number, other cell
  EXPECT_EQ(sequence_of(db_, 1, 0), 1);
  ASSERT_EQ(object_delete(db_, "alpha", 1, 0, 0), 0);
  EXPECT_EQ(object_delete(db_, "alpha", 1, 0, 0), RC_NO_SUCH_OBJECT);
  int32_t sequence = 0;
  EXPECT_EQ(numbers_in_cell(db_, "alpha", 0, 0, &sequence), std::vector<uint32_t>{2});
  // Two adds and one delete in cell (0, 0) give 3; the add in cell (1, 0) did not touch it.
  EXPECT_EQ(sequence, 3);
  EXPECT_EQ(sequence_of(db_, 1, 0), 1);
}

// object_change names the old object by number and cell coordinates and supplies a whole new
// record, which may land in another cell.
TEST_F(StoreTest, ChangeMovesAnObjectAtomically) {
  ASSERT_EQ(object_add(db_, "alpha", make_object(1, 500, 500)), 0);
  ASSERT_EQ(object_add(db_, "alpha", make_object(9, -1500, 0)), 0);
  object moved = make_object(2, -1500, 0, "moved.rwx");

  // Refusals change nothing: a missing old object, and a new number already
  // taken in the target cell (the old object stays).
  EXPECT_EQ(object_change(db_, "alpha", 5, 0, 0, moved), RC_CANT_FIND_OLD_ELEMENT);
  object taken = make_object(9, -1500, 0);
  // Number 9 already sits in cell (-2, 0), where the new record would land.
  EXPECT_EQ(object_change(db_, "alpha", 1, 0, 0, taken), RC_ELEMENT_ALREADY_EXISTS);
  EXPECT_EQ(numbers_in_cell(db_, "alpha", 0, 0), std::vector<uint32_t>{1});
  EXPECT_EQ(sequence_of(db_, 0, 0), 1);

  ASSERT_EQ(object_change(db_, "alpha", 1, 0, 0, moved), 0);
  EXPECT_TRUE(numbers_in_cell(db_, "alpha", 0, 0).empty());
  EXPECT_EQ(numbers_in_cell(db_, "alpha", -2, 0), (std::vector<uint32_t>{2, 9}));
  // The move raises both cells by one: (0, 0) from 1 to 2, and (-2, 0) from 1, set by adding
  // object 9, to 2.
  EXPECT_EQ(sequence_of(db_, 0, 0), 2);
  EXPECT_EQ(sequence_of(db_, -2, 0), 2);

  // Within one cell the change counts once.
  ASSERT_EQ(object_change(db_, "alpha", 2, -2, 0, make_object(3, -1400, 10)), 0);
  EXPECT_EQ(sequence_of(db_, -2, 0), 3);
}

}  // namespace
}  // namespace vq::sandbox
