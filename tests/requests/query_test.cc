// The property query against a scripted universe and world over loopback, on
// the virtual clock; and the sector of a cell.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "core/instance.h"
#include "support/peer.h"
#include "support/scripts.h"
#include "support/world_fixture.h"
#include "vq.h"

namespace vq {
namespace {

using testing::FieldWriter;
using testing::PeerConnection;
using testing::ScriptedPeer;

// World message types as the wire carries them.
constexpr int QUERY = 9;
constexpr int CELL_DATA = 6;
// Either end message closes a query; which one arrived shows in VQ_QUERY_COMPLETE, false after a
// partial end and true after a complete one.
constexpr int QUERY_END_PARTIAL = 13;
constexpr int QUERY_END_COMPLETE = 15;

using QueryTest = testing::WorldFixture;
using testing::record;

// Logs the reason and the completeness flag, for example "query 0 complete 1".
void record_query_end(int reason) {
  record("query " + std::to_string(reason) + " complete " +
         std::to_string(vq_bool(VQ_QUERY_COMPLETE)));
}

// With a callback set, the query returns at once. It stays in progress, because the world never
// sends an end.
TEST_F(QueryTest, SendsTheSectorAndTheSequenceInRowOrder) {
  vq_callback_set(VQ_CALLBACK_QUERY, record_query_end);
  enter_world([](PeerConnection& world, ScriptedPeer&) {
    auto query = world.expect(QUERY);
    // Both sectors are cut to their low 16 bits, so -1 reads as 0xffff.
    EXPECT_EQ(query.fields.short_(), 0xffff);          // sector x -1
    EXPECT_EQ(query.fields.short_(), 70000 & 0xffff);  // sector z 70000
    for (int expected : {1, 2, 3, 4, 5, 6, 7, 8, -9})
      EXPECT_EQ(query.fields.int_(), expected);
    EXPECT_TRUE(query.fields.at_end());
    world.expect_closed();
  });
  // The nine ints go out row by row; the last is negative, which checks that signs survive.
  int sequence[3][3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, -9}};
  EXPECT_EQ(vq_query(-1, 70000, sequence), RC_SUCCESS);
  EXPECT_TRUE(current()->query_in_progress);
}

TEST_F(QueryTest, OneQueryAtATimeAndTheNextFromTheCallback) {
  vq_callback_set(VQ_CALLBACK_QUERY, [](int reason) {
    record_query_end(reason);
    int sequence[3][3] = {};
    // Only the first callback starts another query. Without this check, every end would chain a
    // new one.
    if (testing::handler_log->size() == 1) {
      EXPECT_EQ(vq_query(1, 1, sequence), RC_SUCCESS);
    }
  });
  enter_world([](PeerConnection& world, ScriptedPeer&) {
    world.expect(QUERY);
    world.send_world(QUERY_END_COMPLETE, FieldWriter());
    // The one sent from the callback; the refused one never came.
    auto next = world.expect(QUERY);
    EXPECT_EQ(next.fields.short_(), 1);
    world.expect_closed();
  });
  int sequence[3][3] = {};
  ASSERT_EQ(vq_query(0, 0, sequence), RC_SUCCESS);
  // Refused while the first query is unanswered, and nothing is sent: the world's next QUERY must
  // carry sector x 1.
  EXPECT_EQ(vq_query(0, 0, sequence), RC_QUERY_IN_PROGRESS);
  wait_for_log(1);
  EXPECT_EQ(log_, std::vector<std::string>{"query 0 complete 1"});
  // In progress again, because the query started from the callback gets no end.
  EXPECT_TRUE(current()->query_in_progress);
}

// No callback is set, so the cell events fire inside vq_query before it returns. VQ_CELL_SIZE is
// the byte count of the cell's object records, 0 for an empty cell.
TEST_F(QueryTest, SynchronousQueryReportsEachCellThenReturns) {
  vq_event_set(VQ_EVENT_CELL_BEGIN, [] {
    record("begin " + std::to_string(vq_int(VQ_CELL_X)) + " " + std::to_string(vq_int(VQ_CELL_Z)) +
           " " + std::to_string(vq_int(VQ_CELL_SEQUENCE)) + " " +
           std::to_string(vq_int(VQ_CELL_SIZE)));
  });
  vq_event_set(VQ_EVENT_CELL_OBJECT, [] {
    record("object " + std::to_string(vq_int(VQ_OBJECT_NUMBER)) + " " +
           std::to_string(vq_int(VQ_OBJECT_X)) + " " + std::to_string(vq_int(VQ_OBJECT_Y)) + " " +
           std::to_string(vq_int(VQ_OBJECT_Z)) + " " + vq_string(VQ_OBJECT_NAME));
  });
  vq_event_set(VQ_EVENT_CELL_END, [] { record("end"); });
  struct Case {
    int end_type;
    bool complete;
  };
  static constexpr Case CASES[] = {{QUERY_END_PARTIAL, false}, {QUERY_END_COMPLETE, true}};
  // Number, owner, extra number, x offset, y, z offset, rotation, three texts.
  static const FieldWriter object = FieldWriter()
                                        .int_(700)
                                        .int_(1234)
                                        .int_(0)
                                        .short_(300)
                                        .short_(-5)
                                        .short_(-20)
                                        .short_(90)
                                        .string("tree")
                                        .string("")
                                        .string("");
  // For each case, the world sends a cell holding one object, then an empty cell, then that case's
  // end message.
  enter_world([](PeerConnection& world, ScriptedPeer&) {
    for (const Case& c : CASES) {
      world.expect(QUERY);
      // Cell x -2 and z 5 with sequence 9, followed by the raw bytes of one object record.
      world.send_world(CELL_DATA, FieldWriter().short_(-2).short_(5).int_(9).raw(object.bytes()));
      world.send_world(CELL_DATA, FieldWriter().short_(0).short_(0).int_(1));
      world.send_world(c.end_type, FieldWriter());
    }
    world.expect_closed();
  });
  // The byte length of one object record, which the begin event must report for the first cell.
  const std::string size = std::to_string(object.bytes().size());
  for (const Case& c : CASES) {
    log_.clear();
    int sequence[3][3] = {};
    EXPECT_EQ(vq_query(-1, 0, sequence), RC_SUCCESS);
    // Cell -2 with offset 300 is x -1700; cell 5 with offset -20 is z 4980.
    EXPECT_EQ(log_,
              (std::vector<std::string>{"begin -2 5 9 " + size, "object 700 -1700 -5 4980 tree",
                                        "end", "begin 0 0 1 0", "end"}));
    EXPECT_EQ(vq_bool(VQ_QUERY_COMPLETE), c.complete ? 1 : 0) << c.end_type;
    // A synchronous query clears the in-progress flag once its end arrives.
    EXPECT_FALSE(current()->query_in_progress);
  }
}

TEST_F(QueryTest, RefusedWithoutASequenceOrOutsideAWorld) {
  log_in_only();
  int sequence[3][3] = {};
  // A null sequence is refused even outside a world, so this check comes before the connection
  // check.
  EXPECT_EQ(vq_query(0, 0, nullptr), RC_NULL_POINTER);
  EXPECT_EQ(vq_query(0, 0, sequence), RC_NO_CONNECTION);
}

// The world connection goes before the answer ends: the query returns at once
// instead of waiting on, and may be asked again once the world is back.
TEST_F(QueryTest, WorldLostDuringTheAnswerReturnsConnectionLost) {
  enter_world([](PeerConnection& world, ScriptedPeer& peer) {
    world.expect(QUERY);
    world.close();
    auto again = peer.accept();
    if (!again) return;
    testing::serve_world_login(*again, "lobby");
    // A query still waiting would take this as its end.
    again->send_world(QUERY_END_COMPLETE, FieldWriter());
    again->expect_closed();
  });
  int sequence[3][3] = {};
  // The connection drops after the query is sent: the query returns at once and clears the flag,
  // so a new query can be sent.
  EXPECT_EQ(vq_query(0, 0, sequence), RC_CONNECTION_LOST);
  EXPECT_FALSE(current()->query_in_progress);
  pump_until([this] { return current()->world_state == WORLD_ENTERED; });
  EXPECT_EQ(current()->world_state, WORLD_ENTERED);
}

// A sector is (cell + 4) / 8 rounded down: -5 gives -1/8 → -1, -4 gives 0, 11 gives 15/8 → 1. The
// INT_MAX and INT_MIN cases show the sum must not wrap: INT_MAX gives 268435456.
TEST(SectorFromCell, SectorsHoldCellsMinusFourToThree) {
  struct Case {
    int cell;
    int sector;
  };
  // Needs no vq_init.
  for (Case c :
       {Case{-20, -2}, Case{-13, -2}, Case{-12, -1}, Case{-5, -1}, Case{-4, 0}, Case{0, 0},
        Case{3, 0}, Case{4, 1}, Case{11, 1}, Case{12, 2}, Case{19, 2}, Case{INT_MAX, 268435456},
        Case{INT_MIN, -268435456}, Case{INT_MIN + 3, -268435456}, Case{INT_MIN + 4, -268435455}}) {
    EXPECT_EQ(vq_sector_from_cell(c.cell), c.sector) << c.cell;
  }
}

}  // namespace
}  // namespace vq
