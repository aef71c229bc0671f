// The library's process-wide state: one record, zero when the library is
// loaded, brought up by vq_init and taken down by vq_term.
#pragma once

#include <vector>

#include "vq.h"

namespace vq {

struct hash_table;
struct instance;
struct stream;

// Buckets of the world address cache.
inline constexpr int WORLD_ADDRESS_CACHE_BUCKETS = 101;

struct library_state {
  // Shared by all instances; owned by the application, so vq_term keeps them.
  vq_callback_handler callbacks[VQ_CALLBACK_COUNT];
  // Lower-cased world name -> world_address_entry. Created by vq_init.
  hash_table* world_address_cache;
  int instance_count;
  vq_event_handler events[VQ_EVENT_COUNT];
  bool initialised;
  // The instance that exported calls act on, or null.
  instance* current_instance;
  // Newest first, linked through instance::next.
  instance* instance_list;

  // Exported calls that can run handlers, currently on the stack.
  int handler_scope_depth;
  // Application handlers currently running (nested handlers count each).
  int running_handlers;
  // Instances destroyed while handlers may run, linked through
  // instance::next_destroyed, and a world address cache that vq_term took
  // down meanwhile: released when the outermost of those calls returns.
  instance* destroyed_list;
  hash_table* destroyed_cache;
  // Streams closed meanwhile (see stream_release).
  std::vector<stream*>* destroyed_streams;
};

extern library_state library;

}  // namespace vq
