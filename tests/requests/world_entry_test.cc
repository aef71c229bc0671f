// Entering and leaving worlds: the look-up, the address cache, the world
// login, and how a failed attempt ends.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "core/instance.h"
#include "core/library_state.h"
#include "session/pump.h"
#include "support/peer.h"
#include "support/scripts.h"
#include "support/test_support.h"
#include "vq.h"

namespace vq {
namespace {

using testing::FieldWriter;
using testing::PeerConnection;
using testing::ScriptedPeer;
using testing::Sealing;

constexpr int WORLD_LOOKUP = 24;
constexpr int WORLD_ADDRESS = 0;
constexpr int WORLD_LOGIN_NAMED = 12;
// Half an hour in milliseconds, the life of a cached world address in the test below.
constexpr uint32_t HALF_AN_HOUR = 1800000;

// -1 means the enter callback has not run yet; SetUp resets it for each test.
std::atomic<int> enter_reason{-1};

class WorldEntryTest : public ::testing::Test {
 protected:
  // The enter callback is cleared, so vq_enter is synchronous unless a test sets it.
  void SetUp() override {
    enter_reason = -1;
    ASSERT_EQ(vq_init(VQ_INTERFACE_VERSION), RC_SUCCESS);
    vq_callback_set(VQ_CALLBACK_ENTER, nullptr);
  }
  // vq_term closes the client's connections first; that ends the scripts waiting for a close, so
  // the joins can return.
  void TearDown() override {
    vq_term();
    universe_.join();
    world_.join();
  }

  // Creates an instance and logs it in; the universe script then goes on
  // with `after_login` on the same connection.
  void log_in(std::function<void(PeerConnection&)> after_login) {
    // Accepts one connection, serves the login, runs the test's part, then waits up to 20000 ms
    // for the client to hang up if the connection is still open.
    universe_.run([after_login](ScriptedPeer& peer) {
      auto connection = peer.accept();
      if (!connection) return;
      testing::serve_login(*connection);
      after_login(*connection);
      if (connection->is_open()) connection->expect_closed(20000);
    });
    ASSERT_EQ(vq_create("127.0.0.1", universe_.port(), nullptr), RC_SUCCESS);
    testing::set_login_attributes();
    ASSERT_EQ(vq_login(), RC_SUCCESS);
  }

  instance* current() { return static_cast<instance*>(vq_instance()); }

  testing::VirtualClock clock_;
  ScriptedPeer universe_;
  ScriptedPeer world_;
};

// The look-up carries the name as given, "LoBby"; the world answers for "lobby", and that
// lower-case name ends up in VQ_WORLD_NAME.
TEST_F(WorldEntryTest, LookUpKeepsCapitalsAndTheWorldGetsTheLowerCaseName) {
  log_in([this](PeerConnection& universe) {
    testing::serve_world_lookup(universe, "LoBby", world_, 20);
  });
  world_.run([](ScriptedPeer& peer) {
    auto world = peer.accept();
    if (!world) return;
    testing::serve_world_login(*world, "lobby", 77, 50);
    world->expect_closed();
  });
  EXPECT_EQ(vq_enter("LoBby", 0), RC_SUCCESS);
  EXPECT_STREQ(vq_string(VQ_WORLD_NAME), "lobby");
  EXPECT_EQ(current()->world_state, WORLD_ENTERED);
}

TEST_F(WorldEntryTest, BadNamesAreRefusedWithoutTouchingTheUniverse) {
  // No look-up may reach the universe: the script's close check fails on bytes.
  log_in([](PeerConnection&) {});
  // A name of nine characters is refused before any look-up, and a null name gives
  // RC_NULL_POINTER; the world state stays none.
  EXPECT_EQ(vq_enter("ninechars", 0), RC_INVALID_WORLD_NAME);
  EXPECT_EQ(vq_enter(nullptr, 0), RC_NULL_POINTER);
  EXPECT_EQ(current()->world_state, WORLD_NONE);
}

// Reads until the client hangs up, accepting only keep-alives meanwhile.
void serve_until_closed(PeerConnection& connection) {
  for (;;) {
    auto message = connection.receive(30000);
    // An empty result means the client closed or 30000 ms passed with no message.
    if (!message) return;
    EXPECT_TRUE(message->type == 32 || message->type == 6) << "unexpected " << message->type;
  }
}

// Counted on the universe thread and read on the test thread, hence atomic; static, so the
// capturing lambda can reach it.
TEST_F(WorldEntryTest, CachedAddressServesForHalfAnHourAndNoLonger) {
  static std::atomic<int> lookups;
  lookups = 0;
  log_in([this](PeerConnection& universe) {
    // Jumps of the clock make keep-alives due; look-ups are counted.
    for (;;) {
      auto message = universe.receive(30000);
      if (!message) return;
      if (message->type != WORLD_LOOKUP) continue;
      ++lookups;
      // Echoes the looked-up name back, together with the world's address, port and 20.
      universe.send_universe(0, WORLD_ADDRESS,
                             FieldWriter()
                                 .string(message->fields.string())
                                 .address(world_.address_network_order())
                                 .short_(world_.port())
                                 .short_(20));
    }
  });
  // One accept for each of the three entries; each connection is served until the client hangs up.
  world_.run([](ScriptedPeer& peer) {
    for (int entry = 0; entry < 3; ++entry) {
      auto world = peer.accept();
      if (!world) return;
      testing::serve_world_login(*world, "cache");
      serve_until_closed(*world);
    }
  });
  ASSERT_EQ(vq_enter("cache", 0), RC_SUCCESS);
  EXPECT_EQ(lookups, 1);
  // Ten seconds short of the half hour, the cached address still serves and no look-up is sent.
  clock_.advance(HALF_AN_HOUR - 10000);
  ASSERT_EQ(vq_enter("cache", 0), RC_SUCCESS);
  EXPECT_EQ(lookups, 1);
  // Now ten seconds past the half hour: the cache has run out, so the second entry looks the world
  // up again.
  clock_.advance(20000);
  ASSERT_EQ(vq_enter("cache", 0), RC_SUCCESS);
  EXPECT_EQ(lookups, 2);
}

// The universe refuses twice with RC_WORLD_NOT_RUNNING. The second vq_enter sends a look-up again,
// which shows the refusal was not cached.
TEST_F(WorldEntryTest, RefusedLookUpIsReturnedAndNotCached) {
  log_in([](PeerConnection& universe) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto lookup = universe.expect(WORLD_LOOKUP);
      EXPECT_EQ(lookup.fields.string(), "gone");
      universe.send_universe(RC_WORLD_NOT_RUNNING, WORLD_ADDRESS, FieldWriter().string("gone"));
    }
  });
  EXPECT_EQ(vq_enter("gone", 0), RC_WORLD_NOT_RUNNING);
  EXPECT_EQ(vq_enter("gone", 0), RC_WORLD_NOT_RUNNING);
}

TEST_F(WorldEntryTest, AsynchronousEntryReportsThroughTheCallback) {
  vq_callback_set(VQ_CALLBACK_ENTER, [](int reason) { enter_reason = reason; });
  log_in([this](PeerConnection& universe) {
    testing::serve_world_lookup(universe, "async", world_, 20);
  });
  world_.run([](ScriptedPeer& peer) {
    auto world = peer.accept();
    if (!world) return;
    testing::serve_world_login(*world, "async");
    world->expect_closed();
  });
  // With the callback set, vq_enter returns success before the world login, and the reason arrives
  // only while pumping, in 100 ms slices for up to 5 s.
  EXPECT_EQ(vq_enter("async", 0), RC_SUCCESS);
  EXPECT_EQ(enter_reason, -1);
  for (int i = 0; i < 50 && enter_reason == -1; ++i)
    vq_wait(100);
  EXPECT_EQ(enter_reason, RC_SUCCESS);
}

// Without a reply to the world login the attempt fails after the login
// time-out with a reason of its own, and nothing goes on trying.
TEST_F(WorldEntryTest, WorldThatNeverAnswersFailsTheEntryForGood) {
  log_in([this](PeerConnection& universe) {
    testing::serve_world_lookup(universe, "mute", world_, 20);
  });
  world_.run([](ScriptedPeer& peer) {
    auto world = peer.accept();
    if (!world) return;
    // The world reads the login and never replies, then waits up to 10000 ms for the client to
    // give up.
    world->expect(WORLD_LOGIN_NAMED, Sealing::sealed);
    world->expect_closed(10000);
    // No new connection within 500 ms, so a timed-out entry does not retry.
    EXPECT_TRUE(peer.expect_no_connection(500));
  });
  uint32_t start = clock_.now();
  EXPECT_EQ(vq_enter("mute", 0), RC_TIMEOUT);
  // The call blocks past LOGIN_TIMEOUT on the virtual clock, then leaves the instance in no world
  // with RC_TIMEOUT as the disconnect reason.
  EXPECT_GT(clock_.now() - start, LOGIN_TIMEOUT);
  EXPECT_EQ(current()->world_state, WORLD_NONE);
  EXPECT_EQ(vq_int(VQ_DISCONNECT_REASON), RC_TIMEOUT);
  // Ten more seconds of pumping must not bring the world back.
  ASSERT_EQ(vq_wait(10000), RC_SUCCESS);
  EXPECT_EQ(current()->world_state, WORLD_NONE);
}

TEST_F(WorldEntryTest, WorldThatHangsUpFailsTheEntryForGood) {
  log_in([this](PeerConnection& universe) {
    testing::serve_world_lookup(universe, "hangup", world_, 20);
  });
  world_.run([](ScriptedPeer& peer) {
    auto world = peer.accept();
    if (!world) return;
    world->expect(WORLD_LOGIN_NAMED, Sealing::sealed);
    world->close();
    EXPECT_TRUE(peer.expect_no_connection(500));
  });
  // A hang-up during the world login fails with RC_CONNECTION_LOST. The stream is released, and no
  // reconnection follows.
  EXPECT_EQ(vq_enter("hangup", 0), RC_CONNECTION_LOST);
  ASSERT_EQ(vq_wait(5000), RC_SUCCESS);
  EXPECT_EQ(current()->world_state, WORLD_NONE);
  EXPECT_EQ(current()->world_stream, nullptr);
}

// A lost world is being reopened when the application enters another one:
// the pending reconnection is cancelled, so only the new world is connected.
TEST_F(WorldEntryTest, EnterCancelsAPendingReconnection) {
  // The fixture neither knows nor joins this peer, so the test ends it with its own vq_term and
  // join.
  ScriptedPeer second;
  log_in([this, &second](PeerConnection& universe) {
    testing::serve_world_lookup(universe, "first", world_, 20);
    testing::serve_world_lookup(universe, "second", second, 20);
  });
  world_.run([](ScriptedPeer& peer) {
    auto world = peer.accept();
    if (!world) return;
    testing::serve_world_login(*world, "first");
    world->close();
    EXPECT_TRUE(peer.expect_no_connection(1000));
  });
  second.run([](ScriptedPeer& peer) {
    auto world = peer.accept();
    if (!world) return;
    testing::serve_world_login(*world, "second");
    world->expect_closed();
  });
  ASSERT_EQ(vq_enter("first", 0), RC_SUCCESS);
  // Pumps in 10 ms slices until the lost first world is waiting to reconnect.
  for (int i = 0; i < 50 && current()->world_state != WORLD_RECONNECT_WAIT; ++i)
    vq_wait(10);
  ASSERT_EQ(current()->world_state, WORLD_RECONNECT_WAIT);
  EXPECT_EQ(vq_enter("second", 0), RC_SUCCESS);
  EXPECT_EQ(current()->world_state, WORLD_ENTERED);
  // The first world's script fails if any connection reaches it within 1000 ms, so these three
  // seconds of pumping would expose a reconnection that was not cancelled.
  ASSERT_EQ(vq_wait(3000), RC_SUCCESS);
  vq_term();
  second.join();
}

TEST_F(WorldEntryTest, ExitClosesTheWorldAndNeedsALogin) {
  log_in([this](PeerConnection& universe) {
    testing::serve_world_lookup(universe, "exit", world_, 20);
  });
  world_.run([](ScriptedPeer& peer) {
    auto world = peer.accept();
    if (!world) return;
    testing::serve_world_login(*world, "exit");
    EXPECT_TRUE(world->expect_closed());
  });
  // Outside a world, vq_exit succeeds and changes nothing.
  EXPECT_EQ(vq_exit(), RC_SUCCESS);  // in no world: nothing changes
  ASSERT_EQ(vq_enter("exit", 0), RC_SUCCESS);
  EXPECT_EQ(vq_exit(), RC_SUCCESS);
  EXPECT_EQ(current()->world_state, WORLD_NONE);
  // The exit closed the world connection, which lets the world script's close check finish.
  world_.join();
  // A new instance, linked in and never logged in, becomes current; both exit and enter then give
  // RC_NO_CONNECTION.
  instance* fresh = instance_create();
  ASSERT_NE(fresh, nullptr);
  instance_link(fresh);
  EXPECT_EQ(vq_exit(), RC_NO_CONNECTION);
  EXPECT_EQ(vq_enter("x", 0), RC_NO_CONNECTION);
}

}  // namespace
}  // namespace vq
