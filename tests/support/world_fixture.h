// A test fixture for requests against a scripted universe and world over
// loopback, on the virtual clock: a fresh library with no handlers, an
// instance logged in (and, if asked, in world "Lobby"), and a log of the
// handler calls a test wants to see.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "core/instance.h"
#include "support/peer.h"
#include "support/test_support.h"
#include "vq.h"

namespace vq::testing {

// The running fixture's log. Handlers are plain function pointers, so this is
// how they reach it; null outside a fixture's test.
extern std::vector<std::string>* handler_log;

// Adds `what` to the running fixture's log.
void record(const std::string& what);

// The universe's side after the login.
using UniverseScript = std::function<void(PeerConnection&)>;
// The world's side once it has admitted the instance; the peer is there to
// take a reconnection.
using WorldScript = std::function<void(PeerConnection&, ScriptedPeer&)>;

class WorldFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Creates an instance on the universe peer without logging in; the peer
  // fails the test if the client sends anything at all before it hangs up.
  void create_silent();

  // Serves the login and then `script`; the client must send nothing more on
  // the universe connection until it closes.
  void log_in(const UniverseScript& script);

  // An instance logged into the universe, which then answers keep-alives
  // until the client hangs up.
  void log_in_only() { start(false, nullptr); }

  // log_in_only(), and also in world "Lobby", where `script` then plays the
  // world's part until the client hangs up.
  void enter_world(const WorldScript& script) { start(true, script); }

  // Pumps until `done`, for at most 10 s of virtual time.
  void pump_until(const std::function<bool()>& done);
  // Pumps until `count` entries are in the log, for at most 10 s of virtual time.
  void wait_for_log(size_t count);

  instance* current() { return static_cast<instance*>(vq_instance()); }

  VirtualClock clock_;
  ScriptedPeer universe_;
  ScriptedPeer world_;
  std::vector<std::string> log_;

 private:
  void start(bool enter, const WorldScript& script);
  void create_and_log_in();
};

}  // namespace vq::testing
