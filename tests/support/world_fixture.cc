/*
 * Each test starts with a freshly initialised library in which every event and callback handler is
 * cleared. The global handler_log points at this fixture's log, so that plain-function handlers
 * can record into it. Scripts run on the threads of the universe_ and world_ peers, while the test
 * thread drives the client: it creates the instance, logs in, can enter "Lobby", and then pumps
 * with vq_wait. TearDown terminates the library before joining the peers, so the client's
 * connections close and the peers' expect_closed calls and receive loops can return.
 */
#include "support/world_fixture.h"

#include <cstdint>

#include "support/scripts.h"
#include "vq.h"

namespace vq::testing {

std::vector<std::string>* handler_log = nullptr;

void record(const std::string& what) {
  handler_log->push_back(what);
}

void WorldFixture::SetUp() {
  handler_log = &log_;
  ASSERT_EQ(vq_init(VQ_INTERFACE_VERSION), RC_SUCCESS);
  for (int event = 0; event < VQ_EVENT_COUNT; ++event)
    vq_event_set(event, nullptr);
  for (int callback = 0; callback < VQ_CALLBACK_COUNT; ++callback) {
    vq_callback_set(callback, nullptr);
  }
}

void WorldFixture::TearDown() {
  vq_term();
  universe_.join();
  world_.join();
  handler_log = nullptr;
}

void WorldFixture::create_silent() {
  universe_.run([](ScriptedPeer& peer) {
    auto universe = peer.accept();
    if (universe) universe->expect_closed();
  });
  ASSERT_EQ(vq_create("127.0.0.1", universe_.port(), nullptr), RC_SUCCESS);
}

void WorldFixture::log_in(const UniverseScript& script) {
  // The script is captured by value because the peer thread can still run after the caller's
  // reference is gone.
  universe_.run([script](ScriptedPeer& peer) {
    auto universe = peer.accept();
    if (!universe) return;
    serve_login(*universe);
    script(*universe);
    universe->expect_closed();
  });
  create_and_log_in();
}

void WorldFixture::start(bool enter, const WorldScript& script) {
  // Captures this so the look-up reply can use world_'s address and port.
  universe_.run([this, enter](ScriptedPeer& peer) {
    auto connection = peer.accept();
    if (!connection) return;
    serve_login(*connection);
    if (enter) serve_world_lookup(*connection, "Lobby", world_, 20);
    // Keep-alives, until the client hangs up.
    while (connection->receive(10000)) {
    }
  });
  if (enter) {
    world_.run([script](ScriptedPeer& peer) {
      auto connection = peer.accept();
      if (!connection) return;
      // Expects the lower-case form of the "Lobby" entered below.
      serve_world_login(*connection, "lobby");
      if (script) script(*connection, peer);
    });
  }
  create_and_log_in();
  // A failing ASSERT inside create_and_log_in returns only from that helper, so the fatal failure
  // is checked here before entering the world.
  if (HasFatalFailure()) return;
  if (enter) {
    ASSERT_EQ(vq_enter("Lobby", 0), RC_SUCCESS);
  }
}

void WorldFixture::create_and_log_in() {
  ASSERT_EQ(vq_create("127.0.0.1", universe_.port(), nullptr), RC_SUCCESS);
  set_login_attributes();
  ASSERT_EQ(vq_login(), RC_SUCCESS);
}

void WorldFixture::pump_until(const std::function<bool()>& done) {
  uint32_t start_tick = clock_.now();
  // Unsigned subtraction keeps the ten-second bound correct across a wrap of the tick: going from
  // 4294967000 to 296 counts as 592 ms.
  while (!done() && clock_.now() - start_tick < 10000) {
    vq_wait(100);
  }
}

void WorldFixture::wait_for_log(size_t count) {
  pump_until([this, count] { return log_.size() >= count; });
}

}  // namespace vq::testing
