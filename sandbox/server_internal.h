// What the server's modules share: the client table, the live sessions, the
// running worlds, and the helpers that queue and log. Only server.cc,
// universe.cc and world.cc include it.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "sandbox/connection.h"
#include "sandbox/server.h"
#include "sandbox/store.h"

namespace vq::sandbox {

// Universe settings carried by MSG_UNIVERSE_ATTRIBUTES, keys 0 to 8.
inline constexpr int universe_setting_count = 9;

// Longest avatar name a world hands on: what a client's avatar list holds.
inline constexpr int avatar_name_max = 18;

struct running_world {
  world record;
  int listen_socket = -1;
  int port = 0;  // host order
};

struct client {
  int socket = -1;
  server_connection* connection = nullptr;
  connection_side side = connection_side::universe;
  running_world* place = nullptr;  // the world a world client reached
  uint32_t address = 0;            // local address it reached, network order
  uint32_t last_receive = 0;       // tick
  bool closing = false;            // drop once its output has gone
  uint32_t closing_since = 0;      // tick
  bool peer_closed = false;

  // Both sides: the session and what the universe login told about it.
  bool logged_in = false;  // universe: login accepted; world: entered
  int session = 0;
  int32_t citizen = 0;
  bool administrator = false;
  char name[text_max + 1] = {};  // the login name (avatar name in a world)

  // World side: the avatar's state.
  int32_t x = 0, y = 0, z = 0;
  int rotation = 0, code_1 = 0, code_2 = 0;
};

struct session_entry {
  client* universe = nullptr;
};

struct server {
  store* db = nullptr;
  std::FILE* log = nullptr;
  uint32_t listen_address = 0;  // network order
  int universe_socket = -1;
  int universe_port = 0;
  std::vector<std::unique_ptr<running_world>> worlds;
  std::vector<std::unique_ptr<client>> clients;
  std::unordered_map<int, session_entry> sessions;
  int next_session = 1;
  std::array<std::string, universe_setting_count> universe_settings;

  // Verified logins: citizen number to a keyed hash of the password.
  unsigned char login_key[32] = {};
  std::unordered_map<int32_t, std::array<unsigned char, 32>> verified_logins;

  // Two writers, so a handler can build a notice while a reply is pending.
  // Each is about 32 KiB, so they live here rather than on the stack.
  std::unique_ptr<field_writer> reply;
  std::unique_ptr<field_writer> notice;
};

// A writer emptied for a new message.
field_writer& fresh(std::unique_ptr<field_writer>& writer);

void server_log(server* host, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Handle one message of a universe or world client. A protocol fault is
// recorded by returning a reason code: the client is then dropped.
int universe_handle(server* host, client& from, const client_message& message);
int world_handle(server* host, client& from, const client_message& message);

// Stops reading from `target` and closes it once what is queued for it has
// gone (or after a grace period).
void send_away(client& target);

// A world client leaving: its avatar is deleted at the others.
void world_client_gone(server* host, client& gone);
// A universe client leaving: its session ends.
void universe_client_gone(server* host, client& gone);

// Keyed-hash login cache.
void forget_verified_login(server* host, int32_t citizen);

// Sends `type` with the notice writer's fields to every entered client of
// `place` except `except` (may be null).
void world_broadcast(server* host, running_world* place, const client* except, int type,
                     const field_writer& fields);

// Session numbers are 1 to 65535 on the wire.
int session_allocate(server* host, client* universe);

// Lower-cases ASCII letters.
std::string lower_case(std::string_view text);

running_world* find_running_world(server* host, std::string_view lower_name);

}  // namespace vq::sandbox
