// An instance: one bot session with its universe connection, at most one
// world connection, and its attributes. The library owns every instance and
// keeps them in library.instance_list, newest first.
//
// Destroying an instance from inside an event handler or callback is safe:
// the instance leaves the list at once and is marked destroyed (no handler is
// called for it any more, and a request waiting on it gives up), but its
// memory and connections are released only when the outermost library call
// that runs handlers returns, because the code that called the handler is
// still using it.
#pragma once

#include <cstdint>

namespace vq {

struct attribute_block;
struct hash_table;
struct stream;

// Buckets of each instance's avatar table.
inline constexpr int AVATAR_TABLE_BUCKETS = 101;
// Port of a universe server unless the application names another.
inline constexpr int DEFAULT_UNIVERSE_PORT = 5670;
// Longest world name.
inline constexpr int WORLD_NAME_MAX_LENGTH = 8;

enum universe_connection_state : int32_t {
  UNIVERSE_CLOSED = 0,          // no connection, given up
  UNIVERSE_RECONNECT_WAIT = 1,  // no connection, reopening at the reconnect time
  UNIVERSE_CONNECTED = 2,       // connected, no login sent yet
  UNIVERSE_LOGIN_SENT = 3,      // login sent, reply expected
  UNIVERSE_LOGGED_IN = 4,       // the login reply has been read
};

enum world_connection_state : int32_t {
  WORLD_NONE = 0,            // no world connection
  WORLD_RECONNECT_WAIT = 1,  // reopening at the world reconnect time
  WORLD_LOGIN_SENT = 3,      // connected, world login sent, reply expected
  WORLD_ENTERED = 4,         // the world has accepted the instance
};

struct instance {
  instance* next;  // the next older instance of the list
  uint16_t session_number;
  attribute_block* attributes;
  // 2-byte session number of an avatar in the world -> its entry.
  hash_table* avatar_table;

  stream* universe_stream;  // null while disconnected
  uint32_t universe_address;  // network byte order
  uint16_t universe_port;     // network byte order
  universe_connection_state universe_state;
  // Type of the last universe message read; -1 while a request waits.
  int32_t last_universe_message_type;
  int32_t last_universe_reason;
  uint32_t login_sent_time;
  uint32_t universe_reconnect_time;
  // Set by the first login reply and never cleared: from then on a lost
  // universe connection is reopened instead of given up.
  bool logged_in;

  stream* world_stream;  // null when there is none
  uint32_t world_address;  // network byte order
  uint16_t world_port;     // network byte order
  world_connection_state world_state;
  int32_t world_build;
  int32_t world_object_result;
  int32_t enter_argument;
  bool avatar_state_sent;
  // Set when the world first accepts the instance after vq_enter; decides
  // between the enter callback and the world disconnect event.
  bool world_entered;
  // Type of the last world message read; -1 while a request waits.
  int32_t last_world_message_type;
  // When the last message of the current world connection was read; 0 until
  // one has been read.
  uint32_t last_world_message_time;
  bool query_in_progress;
  uint32_t world_login_sent_time;
  uint32_t world_reconnect_time;
  int32_t world_name_length;
  char world_name[WORLD_NAME_MAX_LENGTH + 1];  // lower-cased

  // Destroyed by the application while a handler ran; released later.
  bool destroyed;
  instance* next_destroyed;
};

// A zero-filled instance with its attribute block and avatar table, not yet
// in the list and without connections; null when memory runs out (nothing is
// left behind).
instance* instance_create();
// Releases an instance that is not in the list and everything it owns.
void instance_release(instance* doomed);
// Puts a created instance at the head of the list and makes it current.
void instance_link(instance* created);
// Takes the current instance out of the list and destroys it (or, while
// handlers may be running, marks it for release), then makes the head of the
// list current.
void instance_destroy_current();
// Whether `candidate` is one of the live instances.
bool instance_is_live(const void* candidate);

// Held by every exported call that can run handlers. When the outermost one
// ends, instances destroyed meanwhile are released.
class handler_scope {
 public:
  handler_scope();
  ~handler_scope();
  handler_scope(const handler_scope&) = delete;
  handler_scope& operator=(const handler_scope&) = delete;
};

// Whether destruction must be deferred now.
bool handlers_may_be_running();
// Closes a connection's stream - or, while an application handler is
// running, sets it aside until the outermost call returns: the code that fired
// the handler may still be reading the message the stream holds.
void stream_release(stream* doomed);
// Releases what was set aside, when no handler or request is on the stack
// above the caller (vq_wait between passes).
void release_deferred_if_outermost();
// Puts memory that code up the stack may still use aside until the outermost
// handler_scope ends (used by vq_term for the world address cache).
void defer_release_of_cache(hash_table* cache);

}  // namespace vq
