// One bot's whole life through the public interface only: create, log in,
// enter a world, add an object, query its sector and find it in the cell
// events, leave, destroy. The servers are scripted peers that keep the
// object the way a world server would.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "support/peer.h"
#include "support/scripts.h"
#include "support/test_support.h"
#include "vq.h"

namespace {

using vq::testing::FieldWriter;
using vq::testing::PeerConnection;
using vq::testing::ScriptedPeer;

constexpr int OBJECT_ADD = 0;
constexpr int QUERY = 9;
constexpr int OBJECT_RESULT = 0;
constexpr int CELL_DATA = 6;
constexpr int QUERY_END_COMPLETE = 15;

// File scope, so the captureless event lambda can append to it.
std::vector<std::string> cell_events;

// Division rounded toward negative infinity: floor_div(-1700, 1000) is -(2700 / 1000) = -2, and
// floor_div(4980, 1000) is 4.
int floor_div(int value, int by) { return value >= 0 ? value / by : -((-value + by - 1) / by); }

TEST(EndToEnd, BuildAnObjectAndFindItAgain) {
  vq::testing::VirtualClock clock;
  ScriptedPeer universe;
  ScriptedPeer world;
  // The universe serves the login and one lookup that sends the bot to the world peer at build 20,
  // then waits up to 20000 for the close.
  universe.run([&world](ScriptedPeer& peer) {
    auto connection = peer.accept();
    if (!connection) return;
    vq::testing::serve_login(*connection);
    vq::testing::serve_world_lookup(*connection, "Garden", world, 20);
    connection->expect_closed(20000);
  });
  world.run([](ScriptedPeer& peer) {
    auto connection = peer.accept();
    if (!connection) return;
    vq::testing::serve_world_login(*connection, "garden");
    // The object add: remember what was built and confirm it.
    auto add = connection->expect(OBJECT_ADD);
    // The number is echoed back in the result and the cell data; the test reads it from
    // VQ_OBJECT_NUMBER after the add.
    uint32_t number = static_cast<uint32_t>(add.fields.int_());
    int x = add.fields.int_();
    int y = add.fields.int_();
    int z = add.fields.int_();
    int rotation = add.fields.short_();
    std::string name = add.fields.string();
    std::string description = add.fields.string();
    std::string extra = add.fields.string();
    EXPECT_TRUE(add.fields.at_end());
    connection->send_world(OBJECT_RESULT, FieldWriter().int_(number).byte(0));
    // The query: answer with the cell that holds the object.
    auto query = connection->expect(QUERY);
    // The query's two shorts and nine ints are read and dropped; only their count is checked by
    // at_end.
    query.fields.short_();
    query.fields.short_();
    for (int i = 0; i < 9; ++i) query.fields.int_();
    EXPECT_TRUE(query.fields.at_end());
    // With x = -1700 and z = 4980, the cell is (-2, 4) and the offsets sent are -1700 - (-2000) =
    // 300 and 980 - wait: 4980 - 4000 = 980.
    int cell_x = floor_div(x, 1000);
    int cell_z = floor_div(z, 1000);
    connection->send_world(CELL_DATA, FieldWriter()
                                          .short_(cell_x)
                                          .short_(cell_z)
                                          .int_(1)
                                          .int_(number)
                                          .int_(1234)
                                          .int_(0)
                                          .short_(x - cell_x * 1000)
                                          .short_(y)
                                          .short_(z - cell_z * 1000)
                                          .short_(rotation)
                                          .string(name)
                                          .string(description)
                                          .string(extra));
    // After the cell, the end-complete message makes VQ_QUERY_COMPLETE read 1.
    connection->send_world(QUERY_END_COMPLETE, FieldWriter());
    EXPECT_TRUE(connection->expect_closed());
  });

  ASSERT_EQ(vq_init(VQ_INTERFACE_VERSION), RC_SUCCESS);
  // The event records absolute coordinates, so the bot must add the cell origin back to the
  // offsets: -2 * 1000 + 300 gives -1700.
  vq_event_set(VQ_EVENT_CELL_OBJECT, [] {
    cell_events.push_back(std::to_string(vq_int(VQ_OBJECT_NUMBER)) + " " +
                          std::to_string(vq_int(VQ_OBJECT_X)) + " " +
                          std::to_string(vq_int(VQ_OBJECT_Y)) + " " +
                          std::to_string(vq_int(VQ_OBJECT_Z)) + " " + vq_string(VQ_OBJECT_NAME) +
                          " " + vq_string(VQ_OBJECT_DESCRIPTION));
  });
  void* bot = nullptr;
  ASSERT_EQ(vq_create("127.0.0.1", universe.port(), &bot), RC_SUCCESS);
  vq::testing::set_login_attributes();
  ASSERT_EQ(vq_login(), RC_SUCCESS);
  ASSERT_EQ(vq_enter("Garden", 0), RC_SUCCESS);

  // A negative x makes the cell and the offset depend on rounding down, not toward zero.
  ASSERT_EQ(vq_int_set(VQ_OBJECT_X, -1700), RC_SUCCESS);
  ASSERT_EQ(vq_int_set(VQ_OBJECT_Y, 25), RC_SUCCESS);
  ASSERT_EQ(vq_int_set(VQ_OBJECT_Z, 4980), RC_SUCCESS);
  ASSERT_EQ(vq_string_set(VQ_OBJECT_NAME, "tree01.rwx"), RC_SUCCESS);
  ASSERT_EQ(vq_string_set(VQ_OBJECT_DESCRIPTION, "planted by a bot"), RC_SUCCESS);
  ASSERT_EQ(vq_object_add(), RC_SUCCESS);
  int number = vq_int(VQ_OBJECT_NUMBER);

  int sequence[3][3] = {};
  ASSERT_EQ(vq_query(vq_sector_from_cell(-2), vq_sector_from_cell(4), sequence), RC_SUCCESS);
  EXPECT_EQ(vq_bool(VQ_QUERY_COMPLETE), 1);
  EXPECT_EQ(cell_events,
            std::vector<std::string>{std::to_string(number) +
                                     " -1700 25 4980 tree01.rwx planted by a bot"});

  EXPECT_EQ(vq_exit(), RC_SUCCESS);
  // After vq_exit an object add returns RC_NO_CONNECTION, yet the instance is still the one
  // created.
  EXPECT_EQ(vq_object_add(), RC_NO_CONNECTION);
  EXPECT_EQ(vq_instance(), bot);
  EXPECT_EQ(vq_destroy(), RC_SUCCESS);
  EXPECT_EQ(vq_term(), 0);
  // The peers are joined last, so their closing checks see the connections closed by vq_exit and
  // vq_destroy.
  world.join();
  universe.join();
}

}  // namespace
