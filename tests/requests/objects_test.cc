// Adding, changing and deleting objects in an entered world, against a
// scripted universe and world over loopback, on the virtual clock.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "core/instance.h"
#include "support/peer.h"
#include "support/scripts.h"
#include "support/world_fixture.h"
#include "util/random.h"
#include "vq.h"

namespace vq {
namespace {

using testing::FieldWriter;
using testing::PeerConnection;
using testing::ScriptedPeer;

// World message types as the wire carries them.
constexpr int OBJECT_ADD = 0;
constexpr int OBJECT_CHANGE = 1;
constexpr int OBJECT_DELETE = 3;
// OBJECT_RESULT shares the value 0 with OBJECT_ADD, as the two travel in opposite directions: the
// client sends adds, and the world sends results.
constexpr int OBJECT_RESULT = 0;
constexpr int EJECTED = 9;

// Logs the reason and the object number as they stand when the callback runs. In the asynchronous
// test below, a result with number 31 and byte 16 is logged as "216 #31".
void record_result(int reason) {
  testing::record(std::to_string(reason) + " #" + std::to_string(vq_int(VQ_OBJECT_NUMBER)));
}

// Tests here use the WorldFixture helpers: enter_world with a world script, log_, wait_for_log,
// pump_until, current and log_in_only.
class ObjectsTest : public testing::WorldFixture {
 protected:
  // A fatal assertion here returns only from this helper, so the calling test keeps running after
  // a failed set.
  void set_object(int x, int z) {
    ASSERT_EQ(vq_int_set(VQ_OBJECT_X, x), RC_SUCCESS);
    ASSERT_EQ(vq_int_set(VQ_OBJECT_Z, z), RC_SUCCESS);
  }
};

// A coordinate's cell is its value divided by 1000, rounded down. For example, -1 and -1000 fall
// in cell -1, -1001 in cell -2, and INT_MIN (-2147483.648 thousands) in cell -2147484.
struct CellCase {
  int x;
  int z;
  int cell_x;  // floor(x / 1000)
  int cell_z;
};

// Cells round toward minus infinity; the wire carries their low 16 bits.
constexpr CellCase CELL_CASES[] = {
    {-1, 1000, -1, 1},
    {-1000, 999, -1, 0},
    {-1001, 0, -2, 0},
    {1999, -1999, 1, -2},
    {INT_MIN, INT_MAX, -2147484, 2147483},
};

// With a result callback set, each delete returns at once. The world never answers, so
// record_result never runs, and the test checks only the bytes sent.
TEST_F(ObjectsTest, DeleteSendsTheNumberAndTheCellsOfTheObject) {
  vq_callback_set(VQ_CALLBACK_OBJECT_RESULT, record_result);
  enter_world([](PeerConnection& world, ScriptedPeer&) {
    int number = 500;
    for (const CellCase& c : CELL_CASES) {
      auto deleted = world.expect(OBJECT_DELETE);
      EXPECT_EQ(deleted.fields.int_(), number++);
      // The short field comes back as an unsigned 16-bit value, so a cell of -1 reads as 0xffff.
      EXPECT_EQ(deleted.fields.short_(), c.cell_x & 0xffff) << c.x;
      EXPECT_EQ(deleted.fields.short_(), c.cell_z & 0xffff) << c.z;
      // Fails if the delete carried anything after the two cells; unlike the change message, a
      // delete sends no full coordinates.
      EXPECT_TRUE(deleted.fields.at_end());
    }
    world.expect_closed();
  });
  int number = 500;
  for (const CellCase& c : CELL_CASES) {
    // Numbers 500 to 504 go out one per case, in the order the world script reads them.
    ASSERT_EQ(vq_int_set(VQ_OBJECT_NUMBER, number++), RC_SUCCESS);
    set_object(c.x, c.z);
    EXPECT_EQ(vq_object_delete(), RC_SUCCESS);
  }
}

TEST_F(ObjectsTest, AddSendsAFreshNumberAndTheObjectAttributes) {
  vq_callback_set(VQ_CALLBACK_OBJECT_RESULT, record_result);
  random_seed(2024);
  // The same seed gives the same first draw, so this is the number the add must take.
  const int expected_number = static_cast<int>(random_next());
  enter_world([expected_number](PeerConnection& world, ScriptedPeer&) {
    // Field order: number, x, y and z as ints, rotation as a short, then name, description and
    // extra text.
    auto added = world.expect(OBJECT_ADD);
    EXPECT_EQ(added.fields.int_(), expected_number);
    EXPECT_EQ(added.fields.int_(), -1500);
    EXPECT_EQ(added.fields.int_(), 250);
    EXPECT_EQ(added.fields.int_(), 123456);
    EXPECT_EQ(added.fields.short_(), 0xfffe);  // rotation -2
    EXPECT_EQ(added.fields.string(), "tree.rwx");
    EXPECT_EQ(added.fields.string(), "a tree");
    EXPECT_EQ(added.fields.string(), "");  // extra text never set
    EXPECT_TRUE(added.fields.at_end());
    world.expect_closed();
  });
  // Seeded again just before the request, so that its number is known.
  random_seed(2024);
  set_object(-1500, 123456);
  ASSERT_EQ(vq_int_set(VQ_OBJECT_Y, 250), RC_SUCCESS);
  ASSERT_EQ(vq_int_set(VQ_OBJECT_ROTATION, -2), RC_SUCCESS);
  ASSERT_EQ(vq_string_set(VQ_OBJECT_NAME, "tree.rwx"), RC_SUCCESS);
  ASSERT_EQ(vq_string_set(VQ_OBJECT_DESCRIPTION, "a tree"), RC_SUCCESS);
  // The callback is set, so this returns before any result. The fresh number is already in
  // VQ_OBJECT_NUMBER, and the log stays empty because the world sends no result.
  EXPECT_EQ(vq_object_add(), RC_SUCCESS);
  EXPECT_EQ(vq_int(VQ_OBJECT_NUMBER), expected_number);
  EXPECT_TRUE(log_.empty());
}

// No callback is set, so the change waits for the world's result. The message names the old object
// by number and cells, then gives the new object in full, with the owner last.
TEST_F(ObjectsTest, ChangeNamesTheOldObjectByNumberAndCells) {
  random_seed(77);
  const int new_number = static_cast<int>(random_next());
  enter_world([new_number](PeerConnection& world, ScriptedPeer&) {
    auto changed = world.expect(OBJECT_CHANGE);
    EXPECT_EQ(changed.fields.int_(), 4242);           // old number
    // An x of -1001 is -1.001 thousands, which rounds down to cell -2 and goes on the wire as
    // 0xfffe.
    EXPECT_EQ(changed.fields.short_(), -2 & 0xffff);  // cell of old x -1001
    EXPECT_EQ(changed.fields.short_(), 3);            // cell of old z 3000
    EXPECT_EQ(changed.fields.int_(), new_number);
    EXPECT_EQ(changed.fields.int_(), -1001);  // new x, in full
    EXPECT_EQ(changed.fields.int_(), 10);
    EXPECT_EQ(changed.fields.int_(), 3500);
    EXPECT_EQ(changed.fields.short_(), 900);
    EXPECT_EQ(changed.fields.string(), "wall.rwx");
    EXPECT_EQ(changed.fields.string(), "");
    EXPECT_EQ(changed.fields.string(), "extra");
    EXPECT_EQ(changed.fields.int_(), 1234);  // owner, last
    EXPECT_TRUE(changed.fields.at_end());
    // The world's reply names another number than the request's.
    world.send_world(OBJECT_RESULT, FieldWriter().int_(99).byte(11));
    world.expect_closed();
  });
  random_seed(77);
  ASSERT_EQ(vq_int_set(VQ_OBJECT_OLD_NUMBER, 4242), RC_SUCCESS);
  ASSERT_EQ(vq_int_set(VQ_OBJECT_OLD_X, -1001), RC_SUCCESS);
  ASSERT_EQ(vq_int_set(VQ_OBJECT_OLD_Z, 3000), RC_SUCCESS);
  set_object(-1001, 3500);
  ASSERT_EQ(vq_int_set(VQ_OBJECT_Y, 10), RC_SUCCESS);
  ASSERT_EQ(vq_int_set(VQ_OBJECT_ROTATION, 900), RC_SUCCESS);
  ASSERT_EQ(vq_string_set(VQ_OBJECT_NAME, "wall.rwx"), RC_SUCCESS);
  ASSERT_EQ(vq_string_set(VQ_OBJECT_EXTRA_TEXT, "extra"), RC_SUCCESS);
  ASSERT_EQ(vq_int_set(VQ_OBJECT_OWNER, 1234), RC_SUCCESS);
  EXPECT_EQ(vq_object_change(), RC_CANT_CHANGE_OWNER);
  // The application sees the number of the object it made.
  EXPECT_EQ(vq_int(VQ_OBJECT_NUMBER), new_number);
}

// Each synchronous add waits for its reply, so the script reads one add and answers it before the
// next add is sent.
TEST_F(ObjectsTest, SynchronousRequestsReturnTheWorldsResult) {
  struct Case {
    int result_byte;
    int expected;
  };
  static constexpr Case CASES[] = {
      {16, RC_CANT_BUILD_HERE}, {0, RC_SUCCESS}, {4, RC_CANT_FIND_OLD_ELEMENT}};
  enter_world([](PeerConnection& world, ScriptedPeer&) {
    // The reply numbers count up from 0x01020304, in step with the client-side copy below.
    uint32_t reply_number = 0x01020304;
    for (const Case& c : CASES) {
      world.expect(OBJECT_ADD);
      world.send_world(OBJECT_RESULT, FieldWriter().int_(reply_number++).byte(c.result_byte));
    }
    world.expect_closed();
  });
  int reply_number = 0x01020304;
  for (const Case& c : CASES) {
    EXPECT_EQ(vq_object_add(), c.expected) << c.result_byte;
    // After a synchronous add, the number is the one in the world's reply; a change keeps the
    // number it sent.
    EXPECT_EQ(vq_int(VQ_OBJECT_NUMBER), reply_number++);
  }
}

// Both requests go out before any reply. Results reach the callback only while the pump runs,
// which is why the log is still empty at first.
TEST_F(ObjectsTest, AsynchronousAddReportsThroughTheCallback) {
  vq_callback_set(VQ_CALLBACK_OBJECT_RESULT, record_result);
  enter_world([](PeerConnection& world, ScriptedPeer&) {
    world.expect(OBJECT_ADD);
    world.expect(OBJECT_DELETE);
    world.send_world(OBJECT_RESULT, FieldWriter().int_(31).byte(16));
    world.send_world(OBJECT_RESULT, FieldWriter().int_(32).byte(0));
    world.expect_closed();
  });
  EXPECT_EQ(vq_object_add(), RC_SUCCESS);
  EXPECT_EQ(vq_object_delete(), RC_SUCCESS);
  EXPECT_TRUE(log_.empty());
  wait_for_log(2);
  // The callback sees the reply's number as VQ_OBJECT_NUMBER, and for result byte 16 it receives
  // the reason 216.
  EXPECT_EQ(log_, (std::vector<std::string>{"216 #31", "0 #32"}));
}

TEST_F(ObjectsTest, OutsideAWorldNothingIsSentAndNoNumberTaken) {
  log_in_only();
  random_seed(5);
  // Draws the value the next request would take, then reseeds. The final check shows that none of
  // the three refused requests drew from the generator.
  uint32_t next = random_next();
  random_seed(5);
  EXPECT_EQ(vq_object_add(), RC_NO_CONNECTION);
  EXPECT_EQ(vq_object_change(), RC_NO_CONNECTION);
  EXPECT_EQ(vq_object_delete(), RC_NO_CONNECTION);
  EXPECT_EQ(random_next(), next);
}

// The world connection goes before the result comes: the request returns
// at once instead of waiting on; the pump reconnects in the background.
TEST_F(ObjectsTest, WorldLostBeforeTheResultReturnsConnectionLost) {
  // The world closes after reading the add, takes the reconnection, logs it in and sends a result
  // that no request is waiting for.
  enter_world([](PeerConnection& world, ScriptedPeer& peer) {
    world.expect(OBJECT_ADD);
    world.close();
    auto again = peer.accept();
    if (!again) return;
    testing::serve_world_login(*again, "lobby");
    // A request still waiting would take this as its result.
    again->send_world(OBJECT_RESULT, FieldWriter().int_(1).byte(0));
    again->expect_closed();
  });
  // Returns RC_CONNECTION_LOST when the connection drops, rather than waiting for a result.
  EXPECT_EQ(vq_object_add(), RC_CONNECTION_LOST);
  // Pumping lets the background reconnection finish; the stray result then arrives with no request
  // pending.
  pump_until([this] { return current()->world_state == WORLD_ENTERED; });
  EXPECT_EQ(current()->world_state, WORLD_ENTERED);
}

// An EJECTED message with no fields makes the pending delete return RC_EJECTED. The world state
// goes back to none, and no reconnection follows.
TEST_F(ObjectsTest, EjectedBeforeTheResultReturnsEjected) {
  enter_world([](PeerConnection& world, ScriptedPeer&) {
    world.expect(OBJECT_DELETE);
    world.send_world(EJECTED, FieldWriter());
    world.expect_closed();
  });
  EXPECT_EQ(vq_object_delete(), RC_EJECTED);
  EXPECT_EQ(current()->world_state, WORLD_NONE);
}

}  // namespace
}  // namespace vq
