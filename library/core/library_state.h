// The library's process-wide state: one record, zero when the library is
// loaded, brought up by vq_init and taken down by vq_term.
#pragma once

#include "vq.h"

namespace vq {

struct hash_table;
struct instance;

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
};

extern library_state library;

}  // namespace vq
