// Instances, events, the pump and its supervision, the universe messages and
// the login, against a scripted universe over loopback, on the virtual clock.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "core/instance.h"
#include "core/library_state.h"
#include "platform/net.h"
#include "platform/tick.h"
#include "session/pump.h"
#include "support/peer.h"
#include "support/test_support.h"
#include "vq.h"

namespace vq {
namespace {

using testing::FieldWriter;
using testing::PeerConnection;
using testing::ScriptedPeer;
using testing::Sealing;

// Message types as the wire carries them, written out here rather than taken
// from the library's catalogue.
constexpr int LOGIN = 47;
constexpr int UNIVERSE_KEEPALIVE = 32;
constexpr int LOGIN_REPLY = 20;
constexpr int RESULT_1 = 1;
constexpr int WORLD_LIST = 14;
constexpr int CITIZEN_RESULT = 26;
constexpr int UNIVERSE_ATTRIBUTES = 21;
constexpr int ITEM = 10;
constexpr int NEXT_ITEM_REQUEST = 34;

// Records handler calls; plain function pointers reach it through a global.
struct Calls {
  // Each handler appends a description here, so a test compares the whole sequence of calls, in
  // order.
  std::vector<std::string> log;
  // Runs alongside log and holds the instance that was current when each entry was recorded, so a
  // test can check which instance a handler ran for.
  std::vector<void*> current;
};
// Set only between SetUp and TearDown. record() relies on it, so handlers must run inside a test.
Calls* calls = nullptr;

void record(const std::string& what) {
  calls->log.push_back(what);
  calls->current.push_back(vq_instance());
}

class SessionTest : public ::testing::Test {
 protected:
  // Handlers are reset to null before each test, so a test that installs no login callback gets a
  // vq_login that blocks until the reply. calls is pointed at this fixture first, so any handler
  // that runs lands in calls_.
  void SetUp() override {
    calls = &calls_;
    ASSERT_EQ(vq_init(VQ_INTERFACE_VERSION), RC_SUCCESS);
    for (int event = 0; event < VQ_EVENT_COUNT; ++event) vq_event_set(event, nullptr);
    for (int callback = 0; callback < VQ_CALLBACK_COUNT; ++callback) {
      vq_callback_set(callback, nullptr);
    }
  }
  void TearDown() override {
    // Terminating first ends the client's connections. That lets a script blocked in expect_closed
    // finish before join waits for it.
    vq_term();
    peer_.join();
    calls = nullptr;
  }

  // Creates an instance connected to the peer and sets its login attributes.
  void create_instance(void** handle = nullptr) {
    // handle, when given, receives the new instance. The attributes set below apply to the
    // instance vq_create has just made current.
    ASSERT_EQ(vq_create("127.0.0.1", peer_.port(), handle), RC_SUCCESS);
    ASSERT_EQ(vq_string_set(VQ_LOGIN_NAME, "seed"), RC_SUCCESS);
    ASSERT_EQ(vq_int_set(VQ_LOGIN_CITIZEN, 1234), RC_SUCCESS);
    ASSERT_EQ(vq_string_set(VQ_LOGIN_PRIVILEGE_PASSWORD, "secret"), RC_SUCCESS);
    ASSERT_EQ(vq_string_set(VQ_LOGIN_APPLICATION, "tests"), RC_SUCCESS);
  }

  // The server's half of a login: the sealed login, the keys, the reply.
  static void serve_login(PeerConnection& connection, int reason, int session = 77) {
    // Fields are read in order, and at_end confirms nothing trails them. A mismatch fails the
    // expectation on the peer thread.
    auto login = connection.expect(LOGIN, Sealing::sealed);
    EXPECT_EQ(login.fields.int_(), 13);
    EXPECT_EQ(login.fields.string(), "seed");
    EXPECT_EQ(login.fields.int_(), 1234);
    EXPECT_EQ(login.fields.string(), "secret");
    EXPECT_EQ(login.fields.string(), "tests");
    EXPECT_TRUE(login.fields.at_end());
    connection.send_universe_keys(0x1234, 0x0321);
    // reason travels in the reply's header and becomes vq_login's result or the login callback's
    // argument. session is written as a short and comes back from vq_session, for example 4321 in
    // the synchronous test.
    connection.send_universe(reason, LOGIN_REPLY, FieldWriter().short_(session).string("Seed"));
  }

  // Casts the opaque public handle to the library's instance type, so tests can read internal
  // state such as universe_state.
  instance* current() { return static_cast<instance*>(vq_instance()); }

  // Virtual time at which the synchronous login returned. The keep-alive script on the peer thread
  // reads it.
  uint32_t login_done_ = 0;
  // Time moves while the client waits idle, so waits such as 59000 ms cost little real time and
  // tick_now on the peer thread reads the same clock.
  testing::VirtualClock clock_;
  ScriptedPeer peer_;
  Calls calls_;
};

TEST_F(SessionTest, SynchronousLoginReturnsTheUniverseReason) {
  // Each reason gets a fresh script, instance and join, so the second pass starts with no leftover
  // connection or instance.
  for (int reason : {RC_SUCCESS, RC_ACTING_PASSWORD_INVALID}) {
    peer_.run([reason](ScriptedPeer& peer) {
      auto connection = peer.accept();
      if (connection) serve_login(*connection, reason, 4321);
      if (connection) connection->expect_closed();
    });
    create_instance();
    // Before a login there is no session, so vq_session returns an error code instead of a number.
    EXPECT_EQ(vq_session(), RC_NO_CONNECTION);
    // With no login callback set, vq_login blocks until the reply and returns the reason the
    // universe sent, here success or RC_ACTING_PASSWORD_INVALID.
    EXPECT_EQ(vq_login(), reason);
    // A refused login leaves the instance logged in too.
    EXPECT_EQ(current()->universe_state, UNIVERSE_LOGGED_IN);
    EXPECT_EQ(vq_session(), 4321);
    EXPECT_STREQ(vq_string(VQ_LOGIN_REPLY_NAME), "Seed");
    ASSERT_EQ(vq_destroy(), RC_SUCCESS);
    // Waits for the script to see the destroyed instance's connection close before the next pass
    // reuses peer_.
    peer_.join();
  }
}

TEST_F(SessionTest, AsynchronousLoginReportsThroughTheCallback) {
  vq_callback_set(VQ_CALLBACK_LOGIN, [](int reason) { record("login " + std::to_string(reason)); });
  peer_.run([](ScriptedPeer& peer) {
    auto connection = peer.accept();
    if (connection) serve_login(*connection, RC_SUCCESS);
    if (connection) connection->expect_closed();
  });
  create_instance();
  // With a callback installed, vq_login only sends and returns success. The reply's reason is
  // delivered later, from inside vq_wait.
  EXPECT_EQ(vq_login(), RC_SUCCESS);
  EXPECT_TRUE(calls_.log.empty());
  EXPECT_EQ(current()->universe_state, UNIVERSE_LOGIN_SENT);
  while (calls_.log.empty()) ASSERT_EQ(vq_wait(100), RC_SUCCESS);
  // The recorded 0 is RC_SUCCESS, as sent by serve_login.
  EXPECT_EQ(calls_.log, std::vector<std::string>{"login 0"});
}

TEST_F(SessionTest, LoginWithoutReplyGivesUpAfterThirtySeconds) {
  peer_.run([](ScriptedPeer& peer) {
    auto connection = peer.accept();
    if (!connection) return;
    connection->expect(LOGIN, Sealing::sealed);
    // The script keeps the connection open without replying, then waits up to 10000 ms for the
    // client to hang up.
    connection->expect_closed(10000);
  });
  create_instance();
  uint32_t start = clock_.now();
  EXPECT_EQ(vq_login(), RC_UNABLE_TO_CONNECT);
  // Unsigned difference of virtual ticks, which stays correct even if the clock wraps between the
  // two reads.
  uint32_t waited = clock_.now() - start;
  // The login gives up only after the full time-out. The upper bound lets the give-up land up to
  // two pump slices past it.
  EXPECT_GT(waited, LOGIN_TIMEOUT);
  EXPECT_LE(waited, LOGIN_TIMEOUT + 2 * PUMP_SLICE);
  // A timed-out login closes the instance instead of scheduling a reconnect, so a second vq_login
  // finds no connection.
  EXPECT_EQ(current()->universe_state, UNIVERSE_CLOSED);
  EXPECT_EQ(vq_login(), RC_NO_CONNECTION);
}

TEST_F(SessionTest, LoginTimeOutFiresTheCallbackOnce) {
  vq_callback_set(VQ_CALLBACK_LOGIN, [](int reason) { record("login " + std::to_string(reason)); });
  peer_.run([](ScriptedPeer& peer) {
    auto connection = peer.accept();
    if (!connection) return;
    connection->expect(LOGIN, Sealing::sealed);
    connection->expect_closed(10000);
  });
  create_instance();
  ASSERT_EQ(vq_login(), RC_SUCCESS);
  // No callback fires during the first 29000 ms. By 34000 ms it has fired once with the time-out
  // reason, and five more seconds add nothing.
  ASSERT_EQ(vq_wait(29000), RC_SUCCESS);
  EXPECT_TRUE(calls_.log.empty());
  ASSERT_EQ(vq_wait(5000), RC_SUCCESS);
  EXPECT_EQ(calls_.log, std::vector<std::string>{"login 429"});
  ASSERT_EQ(vq_wait(5000), RC_SUCCESS);
  EXPECT_EQ(calls_.log.size(), 1u);
}

TEST_F(SessionTest, LoggedInInstanceReconnectsAndLogsInAgain) {
  std::atomic<uint32_t> second_login_at{0};
  peer_.run([&second_login_at](ScriptedPeer& peer) {
    auto first = peer.accept();
    if (!first) return;
    serve_login(*first, RC_SUCCESS);
    // The server closes after a completed login, then the script waits for the client's reconnect.
    first->close();
    auto second = peer.accept();
    if (!second) return;
    // tick_now reads the same virtual clock as clock_, so this value and logged_in_at can be
    // compared.
    second_login_at = tick_now();
    serve_login(*second, RC_SUCCESS, 78);
    second->expect_closed();
  });
  create_instance();
  ASSERT_EQ(vq_login(), RC_SUCCESS);
  uint32_t logged_in_at = clock_.now();
  while (vq_session() != 78 && clock_.now() - logged_in_at < 10000) vq_wait(100);
  // The reconnect's reply carries session 78, which tells the second login apart from the first
  // one's 77.
  EXPECT_EQ(vq_session(), 78);
  // Measured from the first login, which comes before the loss. This loosely checks that the
  // reconnect waited at least RECONNECT_DELAY.
  EXPECT_GE(second_login_at - logged_in_at, RECONNECT_DELAY);
  // Nothing was reported to the application.
  EXPECT_TRUE(calls_.log.empty());
}

TEST_F(SessionTest, KeepAliveAfterSixtySecondsIdle) {
  peer_.run([this](ScriptedPeer& peer) {
    auto connection = peer.accept();
    if (!connection) return;
    serve_login(*connection, RC_SUCCESS);
    // The keep-alive is plain rather than sealed and carries no fields. The script allows 10000 ms
    // for it to arrive.
    auto keepalive = connection->expect(UNIVERSE_KEEPALIVE, Sealing::plain, 10000);
    EXPECT_TRUE(keepalive.fields.at_end());
    // Elapsed virtual time since the login must exceed the interval, so an early keep-alive fails
    // here.
    EXPECT_GT(tick_now() - login_done_, UNIVERSE_KEEPALIVE_INTERVAL);
    connection->expect_closed();
  });
  create_instance();
  ASSERT_EQ(vq_login(), RC_SUCCESS);
  login_done_ = clock_.now();
  // Waiting 59000 then 3000 ms takes the idle time past the interval. A keep-alive sent during the
  // first wait would fail the check on the peer thread.
  ASSERT_EQ(vq_wait(59000), RC_SUCCESS);
  ASSERT_EQ(vq_wait(3000), RC_SUCCESS);
}

TEST_F(SessionTest, UnknownUniverseTypesAreSkipped) {
  vq_callback_set(VQ_CALLBACK_RESULT_1, [](int reason) { record("result " + std::to_string(reason)); });
  peer_.run([](ScriptedPeer& peer) {
    auto connection = peer.accept();
    if (!connection) return;
    serve_login(*connection, RC_SUCCESS);
    // Type 2 with fields and type 200 with none are both passed over. Neither fires anything or
    // drops the connection, unlike the leftover-bytes case below.
    connection->send_universe(0, 2, FieldWriter().int_(1).string("ignored"));
    connection->send_universe(5, 200, FieldWriter());
    // Only the known RESULT_1 reaches its callback, with the header's reason 9 as its argument.
    connection->send_universe(9, RESULT_1, FieldWriter());
    connection->expect_closed();
  });
  create_instance();
  ASSERT_EQ(vq_login(), RC_SUCCESS);
  while (calls_.log.empty()) ASSERT_EQ(vq_wait(100), RC_SUCCESS);
  EXPECT_EQ(calls_.log, std::vector<std::string>{"result 9"});
  EXPECT_EQ(current()->universe_state, UNIVERSE_LOGGED_IN);
}

TEST_F(SessionTest, WorldListFiresOneEventPerWorldThenTheCallback) {
  vq_event_set(VQ_EVENT_WORLD_INFO, [] {
    record(std::string(vq_string(VQ_WORLD_LIST_NAME)) + " " +
           std::to_string(vq_int(VQ_WORLD_LIST_STATUS)) + " " +
           std::to_string(vq_int(VQ_WORLD_LIST_USERS)));
  });
  vq_callback_set(VQ_CALLBACK_WORLD_LIST,
                  [](int reason) { record("list " + std::to_string(reason)); });
  peer_.run([](ScriptedPeer& peer) {
    auto connection = peer.accept();
    if (!connection) return;
    serve_login(*connection, RC_SUCCESS);
    // Each world is a name, a status byte and a short user count, repeated until the message ends.
    connection->send_universe(0, WORLD_LIST,
                              FieldWriter()
                                  .string("Alpha").byte(1).short_(3)
                                  .string("beta").byte(0).short_(65535)
                                  .string("gamma").byte(2).short_(0));
    connection->expect_closed();
  });
  create_instance();
  ASSERT_EQ(vq_login(), RC_SUCCESS);
  while (calls_.log.size() < 4) ASSERT_EQ(vq_wait(100), RC_SUCCESS);
  // One event per world in wire order, then the list callback. 65535 comes back as 65535, so the
  // user count is read unsigned.
  EXPECT_EQ(calls_.log, (std::vector<std::string>{"Alpha 1 3", "beta 0 65535", "gamma 2 0",
                                                  "list 0"}));
}

TEST_F(SessionTest, MessageWithBytesLeftOverFiresNothingAndDropsTheConnection) {
  vq_callback_set(VQ_CALLBACK_CITIZEN_RESULT,
                  [](int reason) { record("citizen " + std::to_string(reason)); });
  peer_.run([](ScriptedPeer& peer) {
    auto connection = peer.accept();
    if (!connection) return;
    serve_login(*connection, RC_SUCCESS);
    // CITIZEN_RESULT here carries an int plus a trailing byte. The extra byte makes the client
    // reject the whole message, fire no callback and close the connection.
    connection->send_universe(0, CITIZEN_RESULT, FieldWriter().int_(5).byte(0));
    EXPECT_TRUE(connection->expect_closed());
    // A logged-in instance comes back and logs in again.
    auto again = peer.accept();
    // Because the instance was logged in, the drop is followed by a reconnect and a fresh login,
    // served here.
    if (again) serve_login(*again, RC_SUCCESS);
    if (again) again->expect_closed();
  });
  create_instance();
  ASSERT_EQ(vq_login(), RC_SUCCESS);
  // Five seconds cover the drop, the reconnect delay and the second login. Afterwards the state is
  // logged in again and no callback has been recorded.
  ASSERT_EQ(vq_wait(5000), RC_SUCCESS);
  EXPECT_TRUE(calls_.log.empty());
  EXPECT_EQ(current()->universe_state, UNIVERSE_LOGGED_IN);
}

TEST_F(SessionTest, UniverseAttributesClearFieldsFiveToEight) {
  vq_event_set(VQ_EVENT_UNIVERSE_ATTRIBUTES, [] {
    record(std::to_string(vq_int(VQ_UNIVERSE_FIELD_0)) + " " + vq_string(VQ_UNIVERSE_FIELD_4) +
           " " + std::to_string(vq_bool(VQ_UNIVERSE_FIELD_5)) + " " +
           std::to_string(vq_int(VQ_UNIVERSE_FIELD_6)) + " " + vq_string(VQ_UNIVERSE_FIELD_7) +
           " " + vq_string(VQ_UNIVERSE_FIELD_8));
  });
  peer_.run([](ScriptedPeer& peer) {
    auto connection = peer.accept();
    if (!connection) return;
    serve_login(*connection, RC_SUCCESS);
    // Key byte and string value pairs. Key 0 reads the leading digits of 12x as 12, key 5 turns
    // yes into true, key 6 gives 66, and the unknown key 99 is skipped.
    connection->send_universe(
        0, UNIVERSE_ATTRIBUTES,
        FieldWriter().byte(0).string("12x").byte(4).string("text").byte(5).string("yes")
            .byte(6).string("66").byte(7).string("seven").byte(8).string("eight")
            .byte(99).string("ignored"));
    // Only key 0 is sent again, so the second record reads 3, text, false, 0 and two empty
    // strings.
    connection->send_universe(0, UNIVERSE_ATTRIBUTES, FieldWriter().byte(0).string("3"));
    connection->expect_closed();
  });
  create_instance();
  ASSERT_EQ(vq_login(), RC_SUCCESS);
  while (calls_.log.size() < 2) ASSERT_EQ(vq_wait(100), RC_SUCCESS);
  // Key 0 overwrites, key 4 stays, keys 5 to 8 are cleared by every message.
  EXPECT_EQ(calls_.log, (std::vector<std::string>{"12 text 1 66 seven eight", "3 text 0 0  "}));
}

TEST_F(SessionTest, ItemWithMoreFlagAsksForExactlyOneMore) {
  vq_event_set(VQ_EVENT_ITEM, [] {
    record(std::to_string(vq_int(VQ_ITEM_NUMBER)) + " " + vq_string(VQ_ITEM_TEXT_1) + " " +
           vq_string(VQ_ITEM_TEXT_2));
  });
  peer_.run([](ScriptedPeer& peer) {
    auto connection = peer.accept();
    if (!connection) return;
    serve_login(*connection, RC_SUCCESS);
    // A final byte of 1 marks more items to come. The client answers with a single
    // NEXT_ITEM_REQUEST that has no fields.
    connection->send_universe(0, ITEM, FieldWriter().int_(7).string("a").string("b").byte(1));
    auto request = connection->expect(NEXT_ITEM_REQUEST);
    EXPECT_TRUE(request.fields.at_end());
    // A final byte of 0 ends the run, so the client sends no second request.
    connection->send_universe(0, ITEM, FieldWriter().int_(8).string("c").string("d").byte(0));
    // No further request comes before the client hangs up.
    EXPECT_TRUE(connection->expect_closed());
  });
  create_instance();
  ASSERT_EQ(vq_login(), RC_SUCCESS);
  while (calls_.log.size() < 2) ASSERT_EQ(vq_wait(100), RC_SUCCESS);
  EXPECT_EQ(calls_.log, (std::vector<std::string>{"7 a b", "8 c d"}));
}

TEST_F(SessionTest, EachHandlerSeesItsOwnInstanceCurrent) {
  vq_callback_set(VQ_CALLBACK_LOGIN, [](int) { record("login"); });
  peer_.run([](ScriptedPeer& peer) {
    auto first = peer.accept();
    // Both connections are accepted before either is served, in the order the instances were
    // created.
    auto second = peer.accept();
    if (!first || !second) return;
    // Serving the second instance first makes the replies arrive in reverse creation order. The
    // current instance during each handler therefore cannot just follow creation order.
    serve_login(*second, RC_SUCCESS);
    serve_login(*first, RC_SUCCESS);
    first->expect_closed();
    second->expect_closed();
  });
  void* first = nullptr;
  void* second = nullptr;
  create_instance(&first);
  ASSERT_EQ(vq_login(), RC_SUCCESS);
  create_instance(&second);
  ASSERT_EQ(vq_login(), RC_SUCCESS);
  while (calls_.log.size() < 2) ASSERT_EQ(vq_wait(100), RC_SUCCESS);
  // Exactly one record per login, for two distinct instances, and each one is one of the created
  // handles.
  ASSERT_EQ(calls_.current.size(), 2u);
  EXPECT_NE(calls_.current[0], calls_.current[1]);
  for (void* seen : calls_.current) EXPECT_TRUE(seen == first || seen == second);
  // After the wait the current instance is the one of the last handler.
  EXPECT_EQ(vq_instance(), calls_.current.back());
}

TEST_F(SessionTest, HandlerMayDestroyItsOwnInstance) {
  vq_callback_set(VQ_CALLBACK_LOGIN, [](int) {
    record("login");
    // Destroying the instance from inside its own handler means the attributes queued behind the
    // login never reach their event. vq_wait still returns success.
    EXPECT_EQ(vq_destroy(), RC_SUCCESS);
  });
  vq_event_set(VQ_EVENT_UNIVERSE_ATTRIBUTES, [] { record("attributes"); });
  peer_.run([](ScriptedPeer& peer) {
    auto connection = peer.accept();
    if (!connection) return;
    serve_login(*connection, RC_SUCCESS);
    connection->send_universe(0, UNIVERSE_ATTRIBUTES, FieldWriter().byte(0).string("1"));
    connection->expect_closed();
  });
  create_instance();
  ASSERT_EQ(vq_login(), RC_SUCCESS);
  EXPECT_EQ(vq_wait(2000), RC_SUCCESS);
  EXPECT_EQ(calls_.log, std::vector<std::string>{"login"});
  EXPECT_EQ(vq_instance(), nullptr);
  // With no instance left, a further wait reports RC_NO_INSTANCE.
  EXPECT_EQ(vq_wait(0), RC_NO_INSTANCE);
}

TEST_F(SessionTest, SynchronousLoginWhoseHandlerDestroysTheInstance) {
  // No login callback is set, so vq_login runs synchronously, and this handler destroys the
  // instance while vq_login is still blocked.
  vq_event_set(VQ_EVENT_UNIVERSE_ATTRIBUTES, [] { EXPECT_EQ(vq_destroy(), RC_SUCCESS); });
  peer_.run([](ScriptedPeer& peer) {
    auto connection = peer.accept();
    if (!connection) return;
    connection->expect(LOGIN, Sealing::sealed);
    // The attributes arrive before any keys or login reply. vq_login then returns RC_NO_INSTANCE
    // because its instance is gone.
    connection->send_universe(0, UNIVERSE_ATTRIBUTES, FieldWriter());
    connection->expect_closed();
  });
  create_instance();
  EXPECT_EQ(vq_login(), RC_NO_INSTANCE);
  EXPECT_EQ(vq_instance(), nullptr);
}

TEST_F(SessionTest, TermInsideAHandlerEndsTheWait) {
  // vq_term called from inside a handler ends even the wait of -1. The wait returns
  // RC_NOT_INITIALIZED and the library is left uninitialised.
  vq_event_set(VQ_EVENT_UNIVERSE_ATTRIBUTES, [] { vq_term(); });
  peer_.run([](ScriptedPeer& peer) {
    auto connection = peer.accept();
    if (!connection) return;
    serve_login(*connection, RC_SUCCESS);
    connection->send_universe(0, UNIVERSE_ATTRIBUTES, FieldWriter());
    connection->expect_closed();
  });
  create_instance();
  ASSERT_EQ(vq_login(), RC_SUCCESS);
  EXPECT_EQ(vq_wait(-1), RC_NOT_INITIALIZED);
  EXPECT_FALSE(library.initialised);
}

TEST_F(SessionTest, WorldLoginFormFollowsTheBuild) {
  struct Case {
    int build;
    int type;
  };
  // Build 16 expects an unframed type 5 login, builds 17 and 19 a sealed type 10, and build 20 a
  // sealed type 12 that starts with the world name.
  for (Case c : {Case{16, 5}, Case{17, 10}, Case{19, 10}, Case{20, 12}}) {
    ScriptedPeer world;
    world.run([c](ScriptedPeer& peer) {
      auto connection = peer.accept();
      if (!connection) return;
      if (c.type == 5) {
        // The unframed form still carries the session number 77 and the enter argument 50,
        // followed by an int of 0.
        auto login = connection->expect_unframed(5, 7);
        EXPECT_EQ(login.fields.short_(), 77);
        EXPECT_EQ(login.fields.byte(), 50);
        EXPECT_EQ(login.fields.int_(), 0);
      } else {
        auto login = connection->expect(c.type, Sealing::sealed);
        if (c.type == 12) {
          EXPECT_EQ(login.fields.string(), "lobby");
        }
        EXPECT_EQ(login.fields.short_(), 77);
        EXPECT_EQ(login.fields.byte(), 50);
        EXPECT_TRUE(login.fields.at_end());
      }
      connection->expect_closed();
    });
    // Built by hand to reach world_connect without going through the universe. Linking it makes it
    // the instance that vq_destroy later tears down.
    instance* target = instance_create();
    ASSERT_NE(target, nullptr);
    instance_link(target);
    target->session_number = 77;
    target->enter_argument = 50;
    target->world_build = c.build;
    std::snprintf(target->world_name, sizeof target->world_name, "lobby");
    // Address and port are stored in network byte order, hence net_htons on the listener's port.
    target->world_address = world.address_network_order();
    target->world_port = net_htons(world.port());
    ASSERT_EQ(world_connect(target), RC_SUCCESS);
    EXPECT_EQ(world_send_login(target), RC_SUCCESS) << c.build;
    // Sending the login moves the world state to WORLD_LOGIN_SENT, whichever form the build chose.
    EXPECT_EQ(target->world_state, WORLD_LOGIN_SENT);
    ASSERT_EQ(vq_destroy(), RC_SUCCESS);
    world.join();
  }
}

TEST(SessionWithoutServer, CheckedCallsBeforeInitAndWithoutInstances) {
  // Before vq_init, every checked call reports RC_NOT_INITIALIZED and the getters return null.
  EXPECT_EQ(vq_wait(0), RC_NOT_INITIALIZED);
  EXPECT_EQ(vq_login(), RC_NOT_INITIALIZED);
  EXPECT_EQ(vq_create(nullptr, 0, nullptr), RC_NOT_INITIALIZED);
  EXPECT_EQ(vq_event_set(0, nullptr), RC_NOT_INITIALIZED);
  EXPECT_EQ(vq_event(0), nullptr);
  ASSERT_EQ(vq_init(13), RC_SUCCESS);
  // After init but with no instance, calls that need an instance report RC_NO_INSTANCE instead.
  EXPECT_EQ(vq_wait(0), RC_NO_INSTANCE);
  EXPECT_EQ(vq_login(), RC_NO_INSTANCE);
  EXPECT_EQ(vq_destroy(), RC_NO_INSTANCE);
  EXPECT_EQ(vq_session(), RC_NO_INSTANCE);
  // vq_instance_set accepts only handles of live instances. Both null and the address of an int
  // are refused.
  EXPECT_EQ(vq_instance_set(nullptr), RC_INVALID_INSTANCE);
  int not_an_instance = 0;
  EXPECT_EQ(vq_instance_set(&not_an_instance), RC_INVALID_INSTANCE);
  // Event and callback indices must lie between 0 and the count minus 1. Out-of-range setters
  // report RC_INVALID_ATTRIBUTE and getters return null.
  EXPECT_EQ(vq_event_set(VQ_EVENT_COUNT, nullptr), RC_INVALID_ATTRIBUTE);
  EXPECT_EQ(vq_event_set(-1, nullptr), RC_INVALID_ATTRIBUTE);
  EXPECT_EQ(vq_callback_set(VQ_CALLBACK_COUNT, nullptr), RC_INVALID_ATTRIBUTE);
  EXPECT_EQ(vq_event(VQ_EVENT_COUNT), nullptr);
  EXPECT_EQ(vq_callback(-1), nullptr);
  vq_term();
}

TEST(SessionWithoutServer, CreateFailuresLeaveNothingBehind) {
  ASSERT_EQ(vq_init(13), RC_SUCCESS);
  // A port nobody listens on: take one from a listener and close it.
  uint16_t closed_port;
  {
    ScriptedPeer gone;
    closed_port = gone.port();
  }
  // A refused connection, a name under the reserved .invalid domain and a port number above 65535
  // each fail. None of them leaves an instance registered or current.
  EXPECT_EQ(vq_create("127.0.0.1", closed_port, nullptr), RC_UNABLE_TO_CONNECT);
  EXPECT_EQ(vq_create("no-such-host.invalid", 5670, nullptr), WSAHOST_NOT_FOUND);
  EXPECT_EQ(vq_create("127.0.0.1", 70000, nullptr), RC_UNABLE_TO_CONNECT);
  EXPECT_EQ(library.instance_count, 0);
  EXPECT_EQ(vq_instance(), nullptr);
  vq_term();
}

TEST(SessionWithoutServer, InstancesAreDestroyedNewestFirst) {
  ASSERT_EQ(vq_init(13), RC_SUCCESS);
  ScriptedPeer peer;
  void* first = nullptr;
  void* second = nullptr;
  ASSERT_EQ(vq_create("127.0.0.1", peer.port(), &first), RC_SUCCESS);
  ASSERT_EQ(vq_create("127.0.0.1", peer.port(), &second), RC_SUCCESS);
  // Creating an instance makes the newest one current.
  EXPECT_EQ(vq_instance(), second);
  EXPECT_EQ(vq_instance_set(first), RC_SUCCESS);
  EXPECT_EQ(vq_instance(), first);
  EXPECT_EQ(vq_instance_set(second), RC_SUCCESS);
  // Destroying the current second instance makes the first one current again.
  EXPECT_EQ(vq_destroy(), RC_SUCCESS);
  EXPECT_EQ(vq_instance(), first);
  // The destroyed handle is now refused, and the current instance is left unchanged.
  EXPECT_EQ(vq_instance_set(second), RC_INVALID_INSTANCE);
  EXPECT_EQ(vq_instance(), first);
  EXPECT_EQ(vq_destroy(), RC_SUCCESS);
  EXPECT_EQ(vq_instance(), nullptr);
  // Once both instances are gone, destroy has nothing to act on.
  EXPECT_EQ(vq_destroy(), RC_NO_INSTANCE);
  vq_term();
}

}  // namespace
}  // namespace vq
