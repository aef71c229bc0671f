// Presence and chat requests against a scripted world over loopback, on the
// virtual clock: each message's bytes, the checks before sending, and the
// avatar state sent again whenever the world accepts the instance anew.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>

#include "core/instance.h"
#include "support/peer.h"
#include "support/scripts.h"
#include "support/test_support.h"
#include "vq.h"

namespace vq {
namespace {

using testing::FieldWriter;
using testing::PeerConnection;
using testing::ScriptedPeer;

// World message types as the wire carries them.
constexpr int WORLD_EJECT = 4;
constexpr int SAY = 7;
constexpr int STATE_CHANGE = 8;
constexpr int WHISPER = 11;
constexpr int WORLD_ATTRIBUTES = 1;

instance* current() {
  return static_cast<instance*>(vq_instance());
}

// Reads a state change and checks its fields: three ints, a short, two bytes.
void expect_state(PeerConnection& world, int x, int y, int z, int rotation, int code_1,
                  int code_2) {
  auto state = world.expect(STATE_CHANGE);
  EXPECT_EQ(state.fields.int_(), x);
  EXPECT_EQ(state.fields.int_(), y);
  EXPECT_EQ(state.fields.int_(), z);
  EXPECT_EQ(state.fields.short_(), rotation);
  EXPECT_EQ(state.fields.byte(), code_1);
  EXPECT_EQ(state.fields.byte(), code_2);
  EXPECT_TRUE(state.fields.at_end());
}

class PresenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    script_done_ = false;
    ASSERT_EQ(vq_init(VQ_INTERFACE_VERSION), RC_SUCCESS);
    for (int event = 0; event < VQ_EVENT_COUNT; ++event)
      vq_event_set(event, nullptr);
    for (int callback = 0; callback < VQ_CALLBACK_COUNT; ++callback) {
      vq_callback_set(callback, nullptr);
    }
  }
  void TearDown() override {
    vq_term();
    universe_.join();
    world_.join();
  }

  // Creates an instance and logs it in; the universe answers one look-up of
  // "lobby", if asked to, and then waits for the client to close.
  void log_in(bool lookup = true) {
    universe_.run([this, lookup](ScriptedPeer& peer) {
      auto universe = peer.accept();
      if (!universe) return;
      testing::serve_login(*universe);
      if (lookup) testing::serve_world_lookup(*universe, "lobby", world_, 20);
      universe->expect_closed(30000);
    });
    ASSERT_EQ(vq_create("127.0.0.1", universe_.port(), nullptr), RC_SUCCESS);
    testing::set_login_attributes();
    ASSERT_EQ(vq_login(), RC_SUCCESS);
  }

  // Logs in and enters "lobby"; the world script goes on with `in_world` and
  // then waits for the client to close.
  void enter(std::function<void(ScriptedPeer&, PeerConnection&)> in_world) {
    world_.run([this, in_world](ScriptedPeer& peer) {
      auto world = peer.accept();
      if (!world) return;
      testing::serve_world_login(*world, "lobby");
      in_world(peer, *world);
      script_done_ = true;
      world->expect_closed(30000);
    });
    log_in();
    ASSERT_EQ(vq_enter("lobby", 0), RC_SUCCESS);
  }

  // Pumps until the world script has run to its end.
  void pump_to_script_end() {
    for (int slice = 0; slice < 600 && !script_done_; ++slice)
      vq_wait(100);
    EXPECT_TRUE(script_done_);
  }

  testing::VirtualClock clock_;
  ScriptedPeer universe_;
  ScriptedPeer world_;
  std::atomic<bool> script_done_{false};
};

TEST_F(PresenceTest, EachRequestSendsItsFields) {
  const std::string longest(255, 'a');
  enter([&longest](ScriptedPeer&, PeerConnection& world) {
    expect_state(world, -5, 1000000, 7, 0xFFFF, 0xFF, 3);
    auto say = world.expect(SAY);
    EXPECT_EQ(say.fields.string(), "hello");
    EXPECT_TRUE(say.fields.at_end());
    say = world.expect(SAY);
    EXPECT_EQ(say.fields.string(), "");
    EXPECT_TRUE(say.fields.at_end());
    say = world.expect(SAY);
    EXPECT_EQ(say.fields.string(), longest);
    // The text of 256 characters sent nothing: the whisper comes next.
    auto whisper = world.expect(WHISPER);
    EXPECT_EQ(whisper.fields.short_(), 0x2345);
    EXPECT_EQ(whisper.fields.string(), "psst");
    EXPECT_TRUE(whisper.fields.at_end());
    auto eject = world.expect(WORLD_EJECT);
    EXPECT_EQ(eject.fields.short_(), 70000 & 0xFFFF);
    EXPECT_EQ(eject.fields.int_(), -2);
    EXPECT_TRUE(eject.fields.at_end());
  });
  ASSERT_EQ(vq_int_set(VQ_SELF_X, -5), RC_SUCCESS);
  ASSERT_EQ(vq_int_set(VQ_SELF_Y, 1000000), RC_SUCCESS);
  ASSERT_EQ(vq_int_set(VQ_SELF_Z, 7), RC_SUCCESS);
  ASSERT_EQ(vq_int_set(VQ_SELF_ROTATION, -1), RC_SUCCESS);
  ASSERT_EQ(vq_int_set(VQ_SELF_CODE_1, 0x1FF), RC_SUCCESS);
  ASSERT_EQ(vq_int_set(VQ_SELF_CODE_2, 3), RC_SUCCESS);
  ASSERT_EQ(vq_int_set(VQ_EJECT_SESSION, 70000), RC_SUCCESS);
  ASSERT_EQ(vq_int_set(VQ_EJECT_PARAMETER, -2), RC_SUCCESS);
  EXPECT_EQ(vq_state_change(), RC_SUCCESS);
  EXPECT_EQ(vq_say("hello"), RC_SUCCESS);
  EXPECT_EQ(vq_say(nullptr), RC_SUCCESS);
  EXPECT_EQ(vq_say(longest.c_str()), RC_SUCCESS);
  EXPECT_EQ(vq_say((longest + "b").c_str()), RC_STRING_TOO_LONG);
  EXPECT_EQ(vq_whisper(0x12345, "psst"), RC_SUCCESS);
  EXPECT_EQ(vq_world_eject(), RC_SUCCESS);
  pump_to_script_end();
  // The refused text cost nothing: the world connection is still the same.
  EXPECT_EQ(current()->world_state, WORLD_ENTERED);
}

TEST_F(PresenceTest, NothingIsSentOutsideAnEnteredWorld) {
  struct Case {
    const char* what;
    int (*request)();
  };
  static constexpr Case cases[] = {
      {"state change", vq_state_change},
      {"say", [] { return vq_say("x"); }},
      {"whisper", [] { return vq_whisper(1, "x"); }},
      {"eject", vq_world_eject},
  };
  vq_term();
  for (const Case& c : cases)
    EXPECT_EQ(c.request(), RC_NOT_INITIALIZED) << c.what;
  ASSERT_EQ(vq_init(VQ_INTERFACE_VERSION), RC_SUCCESS);
  for (const Case& c : cases)
    EXPECT_EQ(c.request(), RC_NO_INSTANCE) << c.what;
  // Logged in, no world: the universe script's close check fails on any byte.
  log_in(false);
  for (const Case& c : cases)
    EXPECT_EQ(c.request(), RC_NO_CONNECTION) << c.what;
  EXPECT_FALSE(current()->avatar_state_sent);
}

TEST_F(PresenceTest, StateIsSentAgainWheneverTheWorldAcceptsTheInstanceAnew) {
  std::atomic<bool> reentered{false};
  std::atomic<bool> heard_nothing{false};
  world_.run([&reentered, &heard_nothing](ScriptedPeer& peer) {
    auto world = peer.accept();
    if (!world) return;
    testing::serve_world_login(*world, "lobby");
    expect_state(*world, 1, 0, 0, 0, 0, 0);
    // The same connection accepts the instance again (a new universe
    // session): the state goes out with the attributes' values of now.
    world->send_world(WORLD_ATTRIBUTES, FieldWriter());
    expect_state(*world, 2, 0, 0, 0, 0, 0);
    // A lost connection: reopened, logged in again, and the state follows.
    world->close();
    auto second = peer.accept();
    if (!second) return;
    testing::serve_world_login(*second, "lobby");
    expect_state(*second, 2, 0, 0, 0, 0, 0);
    reentered = true;
    // After vq_exit and a new entry, nothing until the application asks.
    if (!second->expect_closed(30000)) return;
    auto third = peer.accept();
    if (!third) return;
    testing::serve_world_login(*third, "lobby");
    third->expect_silence(300);
    heard_nothing = true;
    third->expect_closed(30000);
  });
  log_in();
  ASSERT_EQ(vq_enter("lobby", 0), RC_SUCCESS);
  ASSERT_EQ(vq_int_set(VQ_SELF_X, 1), RC_SUCCESS);
  ASSERT_EQ(vq_state_change(), RC_SUCCESS);
  ASSERT_EQ(vq_int_set(VQ_SELF_X, 2), RC_SUCCESS);
  // Both acceptances and the reconnection, a second after the loss.
  for (int slice = 0; slice < 600 && !reentered; ++slice)
    vq_wait(100);
  ASSERT_TRUE(reentered);
  EXPECT_EQ(current()->world_state, WORLD_ENTERED);
  ASSERT_EQ(vq_exit(), RC_SUCCESS);
  ASSERT_EQ(vq_enter("lobby", 0), RC_SUCCESS);
  for (int slice = 0; slice < 600 && !heard_nothing; ++slice)
    vq_wait(100);
}

}  // namespace
}  // namespace vq
