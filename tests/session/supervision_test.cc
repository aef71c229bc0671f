// The supervision of entered worlds and of lost universe connections: every
// loss, time-out, keep-alive and reconnection of the pump, on the virtual
// clock over loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <string>
#include <vector>

#include "core/instance.h"
#include "platform/net.h"
#include "platform/tick.h"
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

// Wire types used by the scripts below. The universe keep-alive and universe login appear further
// down as the literals 32 and 47.
constexpr int WORLD_KEEPALIVE = 6;
constexpr int WORLD_LOGIN_NAMED = 12;
constexpr int SESSION_CHANGE = 27;

// Points at the fixture's events_ during a test, so captureless handlers can append to it. It is
// null outside SetUp and TearDown.
std::vector<std::string>* events = nullptr;

// Lets `milliseconds` of the client's (virtual) time pass on a peer thread:
// time moves while the client waits idle, so this also lets it settle.
void let_client_time_pass(uint32_t milliseconds) {
  // tick_now reads the client's virtual clock, and the unsigned difference stays correct across a
  // wrap.
  uint32_t start = tick_now();
  while (tick_now() - start < milliseconds) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Reads until the client hangs up, accepting only keep-alives meanwhile.
void serve_until_closed(PeerConnection& connection) {
  for (;;) {
    // An empty result ends the loop: either the client hung up or 30000 ms passed with nothing.
    // Any message other than the keep-alive types 32 and WORLD_KEEPALIVE fails the test.
    auto message = connection.receive(30000);
    if (!message) return;
    EXPECT_TRUE(message->type == 32 || message->type == WORLD_KEEPALIVE)
        << "unexpected message " << message->type;
  }
}

class SupervisionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    events = &events_;
    ASSERT_EQ(vq_init(VQ_INTERFACE_VERSION), RC_SUCCESS);
    // Each world loss is recorded with its reason, for example disconnect 471. The enter callback
    // records the result of an asynchronous entry.
    vq_event_set(VQ_EVENT_WORLD_DISCONNECT, [] {
      events->push_back("disconnect " + std::to_string(vq_int(VQ_DISCONNECT_REASON)));
    });
    vq_callback_set(VQ_CALLBACK_ENTER,
                    [](int reason) { events->push_back("enter " + std::to_string(reason)); });
  }
  void TearDown() override {
    vq_term();
    universe_.join();
    world_.join();
    events = nullptr;
  }

  // Logs in and enters the world "w" asynchronously; the universe script
  // goes on with `then`, the world script gets the admitted connection.
  void enter(std::function<void(PeerConnection&)> universe_then,
             std::function<void(ScriptedPeer&, PeerConnection&)> world_then) {
    // The universe serves a login, then a lookup of w that points at world_, before handing over
    // to the test's own continuation.
    universe_.run([this, universe_then](ScriptedPeer& peer) {
      auto connection = peer.accept();
      if (!connection) return;
      testing::serve_login(*connection);
      testing::serve_world_lookup(*connection, "w", world_, 20);
      universe_then(*connection);
    });
    world_.run([world_then](ScriptedPeer& peer) {
      auto connection = peer.accept();
      if (!connection) return;
      testing::serve_world_login(*connection, "w");
      world_then(peer, *connection);
    });
    // Login and enter are both asynchronous here, so the entry's outcome arrives only as the enter
    // callback during the waits below.
    ASSERT_EQ(vq_create("127.0.0.1", universe_.port(), nullptr), RC_SUCCESS);
    testing::set_login_attributes();
    ASSERT_EQ(vq_login(), RC_SUCCESS);
    ASSERT_EQ(vq_enter("w", 0), RC_SUCCESS);
    // The first event must be a successful entry. It is removed so each test compares only what
    // happened after admission.
    wait_for([this] { return !events_.empty(); });
    ASSERT_FALSE(events_.empty());
    ASSERT_EQ(events_.front(), "enter 0");
    events_.erase(events_.begin());
  }

  template <typename Condition>
  void wait_for(Condition condition, int limit_ms = 120000) {
    // Waits in 1000 ms steps of virtual time until the condition holds or the limit passes. It
    // never fails on its own, so callers check the outcome afterwards.
    uint32_t start = clock_.now();
    while (!condition() && clock_.now() - start < static_cast<uint32_t>(limit_ms)) vq_wait(1000);
  }

  instance* current() { return static_cast<instance*>(vq_instance()); }

  testing::VirtualClock clock_;
  ScriptedPeer universe_;
  ScriptedPeer world_;
  std::vector<std::string> events_;
};

TEST_F(SupervisionTest, LostWorldIsReportedAndReenteredASecondLater) {
  // The peer thread writes these atomics and the test thread reads them. Static storage also lets
  // captureless script lambdas use them, and each is zeroed at the start of the test.
  static std::atomic<uint32_t> lost_at;
  lost_at = 0;
  static std::atomic<uint32_t> back_at;
  back_at = 0;
  enter([](PeerConnection& universe) { serve_until_closed(universe); },
        [&](ScriptedPeer& peer, PeerConnection& world) {
          lost_at = tick_now();
          // Closing right after admission is the loss. The client then reconnects to the same
          // listener.
          world.close();
          auto again = peer.accept();
          if (!again) return;
          back_at = tick_now();
          testing::serve_world_login(*again, "w");
          serve_until_closed(*again);
        });
  wait_for([&, this] { return events_.size() >= 1 && current()->world_state == WORLD_ENTERED &&
                           back_at != 0; });
  // The loss is reported once, with reason 471, and the re-entry comes at least RECONNECT_DELAY
  // after it.
  EXPECT_EQ(events_, std::vector<std::string>{"disconnect 471"});
  EXPECT_GE(back_at - lost_at, RECONNECT_DELAY);
  // The enter callback is not fired again for the re-entry.
  vq_wait(1000);
  // One further second brings no enter callback for the re-entry.
  EXPECT_EQ(events_, std::vector<std::string>{"disconnect 471"});
}

TEST_F(SupervisionTest, SilentWorldIsDroppedAfterNinetySeconds) {
  static std::atomic<uint32_t> admitted_at;
  admitted_at = 0;
  enter([](PeerConnection& universe) { serve_until_closed(universe); },
        [](ScriptedPeer& peer, PeerConnection& world) {
          admitted_at = tick_now();
          // Keep-alives arrive but nothing is sent back.
          serve_until_closed(world);
          // After the client drops the silent world, it comes back within 20000 ms with a sealed
          // named login.
          auto again = peer.accept(20000);
          if (again) again->expect(WORLD_LOGIN_NAMED, Sealing::sealed);
          if (again) serve_until_closed(*again);
        });
  wait_for([this] { return !events_.empty(); }, 200000);
  EXPECT_EQ(events_, std::vector<std::string>{"disconnect 471"});
  // The drop comes after WORLD_SILENCE_TIMEOUT counted from admission and no more than 3000 ms
  // later. The client's own keep-alives do not count as the world speaking.
  EXPECT_GT(clock_.now() - admitted_at, WORLD_SILENCE_TIMEOUT);
  EXPECT_LT(clock_.now() - admitted_at, WORLD_SILENCE_TIMEOUT + 3000);
  // Reopened a second later.
  wait_for([this] { return current()->world_state == WORLD_LOGIN_SENT; }, 5000);
  EXPECT_EQ(current()->world_state, WORLD_LOGIN_SENT);
}

TEST_F(SupervisionTest, WorldKeepAliveAfterFortyFiveSecondsWithoutASend) {
  static std::atomic<uint32_t> admitted_at;
  admitted_at = 0;
  static std::atomic<uint32_t> keepalive_at;
  keepalive_at = 0;
  enter([](PeerConnection& universe) { serve_until_closed(universe); },
        [&](ScriptedPeer&, PeerConnection& world) {
          admitted_at = tick_now();
          // Waits up to 20000 ms for a plain keep-alive with no fields.
          auto keepalive = world.expect(WORLD_KEEPALIVE, Sealing::plain, 20000);
          keepalive_at = tick_now();
          EXPECT_TRUE(keepalive.fields.at_end());
          serve_until_closed(world);
        });
  wait_for([&] { return keepalive_at != 0; });
  // The keep-alive comes after WORLD_KEEPALIVE_INTERVAL without a send, and at most 3000 ms past
  // it.
  EXPECT_GT(keepalive_at - admitted_at, WORLD_KEEPALIVE_INTERVAL);
  EXPECT_LT(keepalive_at - admitted_at, WORLD_KEEPALIVE_INTERVAL + 3000);
}

TEST_F(SupervisionTest, NewUniverseLoginSendsTheWorldLoginAgain) {
  enter(
      [](PeerConnection& universe) {
        let_client_time_pass(2000);  // until the world has admitted the instance
        // Type 20 is a login reply. Arriving unprompted with session 99, it makes the client send
        // the world login again on the world connection that is already open.
        universe.send_universe(0, 20, FieldWriter().short_(99).string("Seed"));
        serve_until_closed(universe);
      },
      [](ScriptedPeer&, PeerConnection& world) {
        auto login = world.receive(20000);
        ASSERT_TRUE(login.has_value());
        EXPECT_EQ(login->type, WORLD_LOGIN_NAMED);
        // The repeated named login carries w and the new session 99.
        EXPECT_EQ(login->fields.string(), "w");
        EXPECT_EQ(login->fields.short_(), 99);
        // The world's answer of type 1 brings the instance back to entered, and no event is
        // reported.
        world.send_world(1, FieldWriter());
        serve_until_closed(world);
      });
  wait_for([this] { return current()->session_number == 99 &&
                           current()->world_state == WORLD_ENTERED; });
  EXPECT_EQ(current()->session_number, 99);
  EXPECT_EQ(events_, std::vector<std::string>{});
}

TEST_F(SupervisionTest, SessionChangeReopensTheWorldWithTheNewNumber) {
  enter(
      [](PeerConnection& universe) {
        let_client_time_pass(2000);  // until the world has admitted the instance
        // SESSION_CHANGE with 555 makes the client close the world connection and log in to the
        // world again using 555.
        universe.send_universe(0, SESSION_CHANGE, FieldWriter().short_(555));
        serve_until_closed(universe);
      },
      [](ScriptedPeer& peer, PeerConnection& world) {
        // The old world connection is closed by the client rather than reused.
        EXPECT_TRUE(world.expect_closed());
        auto again = peer.accept();
        if (!again) return;
        testing::serve_world_login(*again, "w", 555);
        serve_until_closed(*again);
      });
  wait_for([this] { return current()->session_number == 555 &&
                           current()->world_state == WORLD_ENTERED; });
  EXPECT_EQ(current()->world_state, WORLD_ENTERED);
  // Reset without a report.
  EXPECT_TRUE(events_.empty());
}

// While the universe is reconnecting the world waits; it is reopened only
// once the universe is logged in again.
TEST_F(SupervisionTest, WorldWaitsForTheUniverseToComeBack) {
  static std::atomic<uint32_t> universe_back_at;
  static std::atomic<uint32_t> world_back_at;
  static std::atomic<bool> universe_dropped;
  universe_back_at = 0;
  world_back_at = 0;
  universe_dropped = false;
  universe_.run([this](ScriptedPeer& peer) {
    auto connection = peer.accept();
    if (!connection) return;
    testing::serve_login(*connection);
    testing::serve_world_lookup(*connection, "w", world_, 20);
    // Closing after admission forces a universe reconnect while the world is still entered.
    let_client_time_pass(2000);  // until the world has admitted the instance
    connection->close();
    universe_dropped = true;
    auto again = peer.accept();
    if (!again) return;
    // The reconnect's login, type 47, is held unanswered for 5000 ms of client time.
    again->expect(47, Sealing::sealed);
    // Hold the login reply back for five seconds of the client's time.
    let_client_time_pass(5000);
    universe_back_at = tick_now();
    again->send_universe_keys(1, 2);
    again->send_universe(0, 20, FieldWriter().short_(77).string("Seed"));
    serve_until_closed(*again);
  });
  world_.run([](ScriptedPeer& peer) {
    auto connection = peer.accept();
    if (!connection) return;
    testing::serve_world_login(*connection, "w");
    while (!universe_dropped) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The world is closed only after the universe has dropped, so both are lost together.
    connection->close();
    auto again = peer.accept(20000);
    if (!again) return;
    world_back_at = tick_now();
    testing::serve_world_login(*again, "w");
    serve_until_closed(*again);
  });
  ASSERT_EQ(vq_create("127.0.0.1", universe_.port(), nullptr), RC_SUCCESS);
  testing::set_login_attributes();
  ASSERT_EQ(vq_login(), RC_SUCCESS);
  ASSERT_EQ(vq_enter("w", 0), RC_SUCCESS);
  wait_for([] { return world_back_at != 0; });
  ASSERT_NE(universe_back_at, 0u);
  // The world's reconnect lands no earlier than the universe's login reply.
  EXPECT_GE(world_back_at, universe_back_at);
}

TEST_F(SupervisionTest, UniverseReconnectionKeepsTryingEverySecond) {
  uint16_t closed_port;
  {
    ScriptedPeer gone;
    closed_port = gone.port();
  }
  universe_.run([](ScriptedPeer& peer) {
    auto connection = peer.accept();
    if (!connection) return;
    testing::serve_login(*connection);
    connection->close();
  });
  ASSERT_EQ(vq_create("127.0.0.1", universe_.port(), nullptr), RC_SUCCESS);
  testing::set_login_attributes();
  ASSERT_EQ(vq_login(), RC_SUCCESS);
  // From now on the universe cannot be reached.
  current()->universe_port = net_htons(closed_port);
  // With universe_port redirected to a closed port (stored in network byte order), every reconnect
  // fails and the instance settles in RECONNECT_WAIT.
  wait_for([this] { return current()->universe_state == UNIVERSE_RECONNECT_WAIT; });
  uint32_t first_due = current()->universe_reconnect_time;
  ASSERT_EQ(vq_wait(5000), RC_SUCCESS);
  EXPECT_EQ(current()->universe_state, UNIVERSE_RECONNECT_WAIT);
  // Over a 5000 ms wait the due time moves forward by at least four times RECONNECT_DELAY, so the
  // attempts keep repeating.
  EXPECT_GE(current()->universe_reconnect_time - first_due, 4 * RECONNECT_DELAY);
  // While the instance is reconnecting, vq_login reports RC_NO_STREAM.
  EXPECT_EQ(vq_login(), RC_NO_STREAM);
}

TEST_F(SupervisionTest, ACompleteSendRestartsTheUniverseKeepAliveTime) {
  static std::atomic<uint32_t> sent_at;
  static std::atomic<uint32_t> keepalive_at;
  sent_at = 0;
  keepalive_at = 0;
  universe_.run([](ScriptedPeer& peer) {
    auto connection = peer.accept();
    if (!connection) return;
    testing::serve_login(*connection);
    // The script expects type 63, the ejection sent by vq_universe_ejection_add, before the
    // keep-alive.
    connection->expect(63);  // the ejection the test sends half-way
    auto keepalive = connection->expect(32, Sealing::plain, 20000);
    keepalive_at = tick_now();
    serve_until_closed(*connection);
  });
  ASSERT_EQ(vq_create("127.0.0.1", universe_.port(), nullptr), RC_SUCCESS);
  testing::set_login_attributes();
  ASSERT_EQ(vq_login(), RC_SUCCESS);
  // Forty seconds after login, the ejection is a complete send that restarts the keep-alive time.
  ASSERT_EQ(vq_wait(40000), RC_SUCCESS);
  sent_at = clock_.now();
  ASSERT_EQ(vq_universe_ejection_add(), RC_SUCCESS);
  wait_for([] { return keepalive_at != 0; });
  // The keep-alive is counted from the ejection. Counted from the login, it would arrive 40000 ms
  // earlier than sent_at plus the interval and fail the lower bound.
  EXPECT_GT(keepalive_at - sent_at, UNIVERSE_KEEPALIVE_INTERVAL);
  EXPECT_LT(keepalive_at - sent_at, UNIVERSE_KEEPALIVE_INTERVAL + 3000);
}

// A world that takes the login of an asynchronous entry but never answers is
// dropped after the login time-out without a report, and tried again.
TEST_F(SupervisionTest, UnansweredWorldLoginIsRetriedQuietly) {
  static std::atomic<uint32_t> first_login_at;
  static std::atomic<uint32_t> second_login_at;
  first_login_at = 0;
  second_login_at = 0;
  universe_.run([this](ScriptedPeer& peer) {
    auto connection = peer.accept();
    if (!connection) return;
    testing::serve_login(*connection);
    testing::serve_world_lookup(*connection, "w", world_, 20);
    serve_until_closed(*connection);
  });
  world_.run([](ScriptedPeer& peer) {
    auto connection = peer.accept();
    if (!connection) return;
    // The world takes the named login but never replies, only absorbing keep-alives until the
    // client hangs up.
    connection->expect(WORLD_LOGIN_NAMED, Sealing::sealed);
    first_login_at = tick_now();
    serve_until_closed(*connection);
    auto again = peer.accept(20000);
    if (!again) return;
    again->expect(WORLD_LOGIN_NAMED, Sealing::sealed);
    second_login_at = tick_now();
    serve_until_closed(*again);
  });
  ASSERT_EQ(vq_create("127.0.0.1", universe_.port(), nullptr), RC_SUCCESS);
  testing::set_login_attributes();
  ASSERT_EQ(vq_login(), RC_SUCCESS);
  ASSERT_EQ(vq_enter("w", 0), RC_SUCCESS);
  wait_for([] { return second_login_at != 0; });
  // The retry comes after the login time-out plus the reconnect delay.
  EXPECT_GT(second_login_at - first_login_at, LOGIN_TIMEOUT + RECONNECT_DELAY);
  // enter() is not used here, so events_ holds everything since SetUp. It stays empty: neither an
  // enter callback nor a disconnect is reported.
  EXPECT_TRUE(events_.empty());
}

TEST_F(SupervisionTest, WorldReconnectionKeepsTryingEverySecond) {
  uint16_t closed_port;
  {
    ScriptedPeer gone;
    closed_port = gone.port();
  }
  // The world closes right after admission, and the port is then redirected so every reconnect
  // fails.
  enter([](PeerConnection& universe) { serve_until_closed(universe); },
        [](ScriptedPeer&, PeerConnection& world) { world.close(); });
  // Stored in network byte order, like universe_port.
  current()->world_port = net_htons(closed_port);
  wait_for([this] { return current()->world_state == WORLD_RECONNECT_WAIT; });
  uint32_t first_due = current()->world_reconnect_time;
  ASSERT_EQ(vq_wait(5000), RC_SUCCESS);
  EXPECT_EQ(current()->world_state, WORLD_RECONNECT_WAIT);
  EXPECT_GE(current()->world_reconnect_time - first_due, 4 * RECONNECT_DELAY);
  // Repeated failed reconnects add no further events, so the loss is reported only once.
  EXPECT_EQ(events_, std::vector<std::string>{"disconnect 471"});
}

}  // namespace
}  // namespace vq
