// World list, world and universe settings changes and universe ejections
// against scripted servers.
#include <gtest/gtest.h>

#include <climits>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "core/attributes.h"
#include "core/instance.h"
#include "support/peer.h"
#include "support/scripts.h"
#include "support/world_fixture.h"
#include "vq.h"

namespace vq {
namespace {

using testing::Bytes;
using testing::FieldWriter;
using testing::PeerConnection;
using testing::ScriptedPeer;
using testing::Sealing;

// Types as the wire carries them.
constexpr int WORLD_LIST_REQUEST = 38;
constexpr int WORLD_LIST = 14;
constexpr int UNIVERSE_ATTRIBUTES_CHANGE = 23;
constexpr int UNIVERSE_EJECTION_ADD = 63;
constexpr int WORLD_LOGIN_SHORT = 10;
constexpr int WORLD_ATTRIBUTES = 1;
constexpr int WORLD_ATTRIBUTES_CHANGE = 2;
// The one setting key whose value is read as a data field rather than a string in the
// change-message checks below.
constexpr int DATA_KEY = 22;

using AdminTest = testing::WorldFixture;

// Three requests share one login: synchronous success, synchronous refusal, then asynchronous
// success. The universe answers each with the same two worlds and the case's reason, and both
// sides walk the cases in the same order.
TEST_F(AdminTest, WorldListSynchronousAndAsynchronous) {
  struct Case {
    bool asynchronous;
    int reason;
  };
  static constexpr Case cases[] = {{false, 0}, {false, RC_WORLD_NOT_RUNNING}, {true, 0}};
  log_in([](PeerConnection& universe) {
    for (const Case& c : cases) {
      auto request = universe.expect(WORLD_LIST_REQUEST);
      EXPECT_TRUE(request.fields.at_end());
      universe.send_universe(
          c.reason, WORLD_LIST,
          FieldWriter().string("alpha").byte(1).short_(40000).string("beta").byte(0).short_(0));
    }
  });
  vq_event_set(VQ_EVENT_WORLD_INFO, [] {
    testing::record(std::string(vq_string(VQ_WORLD_LIST_NAME)) + " " +
                    std::to_string(vq_int(VQ_WORLD_LIST_STATUS)) + " " +
                    std::to_string(vq_int(VQ_WORLD_LIST_USERS)));
  });
  const std::vector<std::string> worlds = {"alpha 1 40000", "beta 0 0"};
  for (const Case& c : cases) {
    // A null callback makes vq_world_list wait and return the universe's reason; with a callback
    // it returns at once and the reason arrives through the callback.
    vq_callback_set(VQ_CALLBACK_WORLD_LIST,
                    c.asynchronous
                        ? [](int reason) { testing::record("end " + std::to_string(reason)); }
                        : vq_callback_handler{nullptr});
    // The event handler appends to log_ across cases, so each case starts from an empty log.
    log_.clear();
    if (c.asynchronous) {
      EXPECT_EQ(vq_world_list(), RC_SUCCESS);
      EXPECT_TRUE(log_.empty());
      // Waits at most 100 calls of vq_wait(100), stopping as soon as both worlds and the end line
      // are logged.
      for (int pass = 0; pass < 100 && log_.size() < 3; ++pass) {
        ASSERT_EQ(vq_wait(100), RC_SUCCESS);
      }
      EXPECT_EQ(log_, (std::vector<std::string>{worlds[0], worlds[1], "end 0"}));
    } else {
      // Even with RC_WORLD_NOT_RUNNING as the reason, both world events are still delivered before
      // the call returns.
      EXPECT_EQ(vq_world_list(), c.reason);
      EXPECT_EQ(log_, worlds);
    }
  }
}

// Each setting as it goes out, in order: its key and its value as text, or
// for key 22 the bytes.
struct SentSetting {
  // Sent as one byte on the wire; DATA_KEY selects the data member, every other key the text.
  int key;
  std::string text;
  Bytes data;
};

// An ASSERT_EQ failure here ends only this helper, not the test; the world peer then reports the
// settings that are wrong.
void set_world_settings(const Bytes& data) {
  ASSERT_EQ(vq_string_set(VQ_WORLD_FIELD_0, "Seedworld"), RC_SUCCESS);
  ASSERT_EQ(vq_string_set(VQ_WORLD_FIELD_1, "welcome"), RC_SUCCESS);
  ASSERT_EQ(vq_string_set(VQ_WORLD_FIELD_2, "http://home"), RC_SUCCESS);
  ASSERT_EQ(vq_string_set(VQ_WORLD_OBJECT_PATH, "http://objects"), RC_SUCCESS);
  ASSERT_EQ(vq_int_set(VQ_WORLD_FIELD_5, -5), RC_SUCCESS);
  ASSERT_EQ(vq_string_set(VQ_WORLD_FIELD_6, "six"), RC_SUCCESS);
  ASSERT_EQ(vq_string_set(VQ_WORLD_FIELD_7, "seven"), RC_SUCCESS);
  ASSERT_EQ(vq_string_set(VQ_WORLD_FIELD_8, "eight"), RC_SUCCESS);
  ASSERT_EQ(vq_string_set(VQ_WORLD_FIELD_10, "ten"), RC_SUCCESS);
  ASSERT_EQ(vq_int_set(VQ_WORLD_FIELD_11, 11), RC_SUCCESS);
  ASSERT_EQ(vq_int_set(VQ_WORLD_FIELD_12, 0), RC_SUCCESS);
  ASSERT_EQ(vq_int_set(VQ_WORLD_FIELD_13, 178), RC_SUCCESS);
  ASSERT_EQ(vq_int_set(VQ_WORLD_FIELD_15, INT_MIN), RC_SUCCESS);
  ASSERT_EQ(vq_string_set(VQ_WORLD_FIELD_18, "eighteen"), RC_SUCCESS);
  ASSERT_EQ(vq_string_set(VQ_WORLD_FIELD_20, "twenty"), RC_SUCCESS);
  ASSERT_EQ(vq_bool_set(VQ_WORLD_FIELD_23, 1), RC_SUCCESS);
  ASSERT_EQ(vq_int_set(VQ_WORLD_FIELD_24, 24), RC_SUCCESS);
  // An empty string is still sent: key 25 appears in the expected list with "".
  ASSERT_EQ(vq_string_set(VQ_WORLD_FIELD_25, ""), RC_SUCCESS);
  ASSERT_EQ(vq_string_set(VQ_WORLD_FIELD_26, "twenty-six"), RC_SUCCESS);
  ASSERT_EQ(vq_int_set(VQ_WORLD_FIELD_29, 1500), RC_SUCCESS);
  ASSERT_EQ(vq_bool_set(VQ_WORLD_FIELD_31, 0), RC_SUCCESS);
  ASSERT_EQ(vq_bool_set(VQ_WORLD_FIELD_32, 1), RC_SUCCESS);
  ASSERT_EQ(vq_bool_set(VQ_WORLD_FIELD_33, 0), RC_SUCCESS);
  ASSERT_EQ(vq_bool_set(VQ_WORLD_FIELD_35, 1), RC_SUCCESS);
  ASSERT_EQ(vq_string_set(VQ_WORLD_FIELD_36, "thirty-six"), RC_SUCCESS);
  ASSERT_EQ(vq_string_set(VQ_WORLD_FIELD_38, "*"), RC_SUCCESS);
  ASSERT_EQ(vq_bool_set(VQ_WORLD_FIELD_39, 1), RC_SUCCESS);
  // No public setter takes data; the world's settings message fills it.
  auto* self = static_cast<instance*>(vq_instance());
  ASSERT_EQ(attr_set_data(self->attributes, VQ_WORLD_FIELD_22, data.data(),
                          static_cast<int>(data.size())),
            RC_SUCCESS);
  // The world's own settings, which must never go back.
  for (int read_only : {VQ_WORLD_FIELD_19, VQ_WORLD_FIELD_21}) {
    // The read-only keys get a value so that their absence from the change message shows they are
    // left out, not merely empty.
    attr_set_int(self->attributes, read_only, 99);
  }
}

// The settings of set_world_settings() as a world of `build` must read them:
// key 0 twice, read-only keys 14, 17, 19, 21, 27, 30 and 37 never, key 38
// only from build 19 on.
std::vector<SentSetting> expected_settings(int build, const Bytes& data) {
  // The order here is the order on the wire: key 0 twice and 18 between 10 and 11. Ints go out as
  // decimal text (INT_MIN as "-2147483648") and flags as "Y" or "N". The 27 entries plus key 39
  // give 28 for build 18; build 19 adds key 38 for 29.
  std::vector<SentSetting> settings = {
      {0, "Seedworld", {}},    {1, "welcome", {}},
      {2, "http://home", {}},  {3, "http://objects", {}},
      {0, "Seedworld", {}},    {5, "-5", {}},
      {6, "six", {}},          {7, "seven", {}},
      {8, "eight", {}},        {10, "ten", {}},
      {18, "eighteen", {}},    {11, "11", {}},
      {12, "0", {}},           {13, "178", {}},
      {15, "-2147483648", {}}, {20, "twenty", {}},
      {22, "", data},          {23, "Y", {}},
      {24, "24", {}},          {25, "", {}},
      {26, "twenty-six", {}},  {29, "1500", {}},
      {31, "N", {}},           {32, "Y", {}},
      {33, "N", {}},           {35, "Y", {}},
      {36, "thirty-six", {}},
  };
  if (build >= 19) settings.push_back({38, "*", {}});
  settings.push_back({39, "Y", {}});
  return settings;
}

TEST_F(AdminTest, WorldSettingsChangeFollowsTheWorldBuild) {
  struct Case {
    const char* world;
    int build;
    // Whether the world answers the login before the change: the settings
    // go out whatever the world state.
    bool answered;
    size_t settings;
    Bytes data;
  };
  // Build 18 never answers the login and has empty data; build 19 answers and carries data with a
  // zero byte and a 0xFF byte.
  const Case cases[] = {{"Build18", 18, false, 28, {}},
                        {"Build19", 19, true, 29, {0x00, 0xFF, 0x22}}};
  // One world peer per case; the universe script points each world lookup at the peer with the
  // same index.
  ScriptedPeer worlds[std::size(cases)];
  log_in([&cases, &worlds](PeerConnection& universe) {
    for (size_t i = 0; i < std::size(cases); ++i) {
      testing::serve_world_lookup(universe, cases[i].world, worlds[i], cases[i].build);
    }
  });
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const std::vector<SentSetting> expected = expected_settings(c.build, c.data);
    // Guards the table: a count that does not match the expected list stops the case before
    // anything is sent.
    ASSERT_EQ(expected.size(), c.settings);
    worlds[i].run([&c, &expected](ScriptedPeer& peer) {
      auto connection = peer.accept();
      if (!connection) return;
      // The world login must arrive sealed; in the answered case, the keys and then an empty
      // settings message complete the entry.
      connection->expect(WORLD_LOGIN_SHORT, Sealing::sealed);
      if (c.answered) {
        connection->send_world_keys(0x0123, 0x0456);
        connection->send_world(WORLD_ATTRIBUTES, FieldWriter());
      }
      auto change = connection->expect(WORLD_ATTRIBUTES_CHANGE);
      for (const SentSetting& setting : expected) {
        int key = change.fields.byte();
        EXPECT_EQ(key, setting.key);
        // Every key in turn is checked against the expected list; at_end below then fails on any
        // extra key, such as a read-only one.
        if (key == DATA_KEY) {
          EXPECT_EQ(change.fields.data(), setting.data);
        } else {
          EXPECT_EQ(change.fields.string(), setting.text) << "key " << key;
        }
      }
      EXPECT_TRUE(change.fields.at_end());
      // After vq_exit the bot closes the stream; the peer requires that nothing more arrives
      // before the close.
      connection->expect_closed();
    });
    if (c.answered) {
      // With a null callback vq_enter waits for the world's answer, which only the answered case
      // sends.
      vq_callback_set(VQ_CALLBACK_ENTER, nullptr);
      ASSERT_EQ(vq_enter(c.world, 0), RC_SUCCESS);
    } else {
      vq_callback_set(VQ_CALLBACK_ENTER, [](int) {});
      ASSERT_EQ(vq_enter(c.world, 0), RC_SUCCESS);
      // Polls until the login has gone out, so the change is sent while the world is still in the
      // login-sent state.
      for (int pass = 0; pass < 100 && current()->world_state != WORLD_LOGIN_SENT; ++pass) {
        ASSERT_EQ(vq_wait(100), RC_SUCCESS);
      }
      ASSERT_EQ(current()->world_state, WORLD_LOGIN_SENT);
    }
    set_world_settings(c.data);
    EXPECT_EQ(vq_world_attributes_change(), RC_SUCCESS) << c.build;
    EXPECT_EQ(vq_exit(), RC_SUCCESS);
    // The peer is joined after vq_exit so its closing check can finish before the next case
    // starts.
    worlds[i].join();
  }
}

TEST_F(AdminTest, WorldSettingsChangeWithoutWorldIsRefused) {
  log_in([](PeerConnection&) {});
  // Logged into the universe but in no world: the change is refused with RC_NO_STREAM, and nothing
  // is sent.
  EXPECT_EQ(vq_world_attributes_change(), RC_NO_STREAM);
}

TEST_F(AdminTest, UniverseSettingsAndEjection) {
  log_in([](PeerConnection& universe) {
    auto settings = universe.expect(UNIVERSE_ATTRIBUTES_CHANGE);
    // Only keys 0 to 4 go out, each as text; INT_MAX is written as "2147483647".
    const std::vector<std::pair<int, std::string>> expected = {
        {0, "1"}, {1, "-2"}, {2, "0"}, {3, "2147483647"}, {4, "the universe"}};
    for (const auto& [key, text] : expected) {
      EXPECT_EQ(settings.fields.byte(), key);
      EXPECT_EQ(settings.fields.string(), text) << "key " << key;
    }
    EXPECT_TRUE(settings.fields.at_end());
    auto ejection = universe.expect(UNIVERSE_EJECTION_ADD);
    // The two ejection parameters go out as raw ints in order, so -1 stays -1.
    EXPECT_EQ(ejection.fields.int_(), 0x01020304);
    EXPECT_EQ(ejection.fields.int_(), -1);
    EXPECT_TRUE(ejection.fields.at_end());
  });
  ASSERT_EQ(vq_int_set(VQ_UNIVERSE_FIELD_0, 1), RC_SUCCESS);
  ASSERT_EQ(vq_int_set(VQ_UNIVERSE_FIELD_1, -2), RC_SUCCESS);
  ASSERT_EQ(vq_int_set(VQ_UNIVERSE_FIELD_2, 0), RC_SUCCESS);
  ASSERT_EQ(vq_int_set(VQ_UNIVERSE_FIELD_3, INT_MAX), RC_SUCCESS);
  ASSERT_EQ(vq_string_set(VQ_UNIVERSE_FIELD_4, "the universe"), RC_SUCCESS);
  // Settings 5 to 8 are not sent.
  ASSERT_EQ(vq_int_set(VQ_UNIVERSE_FIELD_6, 6), RC_SUCCESS);
  ASSERT_EQ(vq_string_set(VQ_UNIVERSE_FIELD_7, "seven"), RC_SUCCESS);
  ASSERT_EQ(vq_int_set(VQ_EJECTION_PARAMETER_1, 0x01020304), RC_SUCCESS);
  ASSERT_EQ(vq_int_set(VQ_EJECTION_PARAMETER_2, -1), RC_SUCCESS);
  EXPECT_EQ(vq_universe_attributes_change(), RC_SUCCESS);
  EXPECT_EQ(vq_universe_ejection_add(), RC_SUCCESS);
}

using Request = int (*)();
// The requests take no arguments, so one table drives the refusal tests below.
constexpr Request admin_requests[] = {vq_world_list, vq_world_attributes_change,
                                      vq_universe_attributes_change, vq_universe_ejection_add};

TEST_F(AdminTest, NothingIsSentBeforeTheLogin) {
  // An instance exists but has not logged in, so each request returns RC_NO_CONNECTION.
  create_silent();
  for (Request request : admin_requests)
    EXPECT_EQ(request(), RC_NO_CONNECTION);
}

TEST(AdminWithoutInstance, RequestsAreRefusedBeforeInitAndWithoutInstance) {
  // Before vq_init each request returns RC_NOT_INITIALIZED; after it, with no instance created,
  // RC_NO_INSTANCE; vq_term then resets the library.
  for (Request request : admin_requests)
    EXPECT_EQ(request(), RC_NOT_INITIALIZED);
  ASSERT_EQ(vq_init(VQ_INTERFACE_VERSION), RC_SUCCESS);
  for (Request request : admin_requests)
    EXPECT_EQ(request(), RC_NO_INSTANCE);
  vq_term();
}

}  // namespace
}  // namespace vq
