// An instance: one bot session with its universe connection, at most one
// world connection, and its attributes. The library owns every instance and
// keeps them in library.instance_list, newest first.
#pragma once

#include <cstdint>

namespace vq {

struct attribute_block;
struct hash_table;

// Buckets of each instance's avatar table.
inline constexpr int AVATAR_TABLE_BUCKETS = 101;

struct instance {
  instance* next;  // the next older instance of the list
  uint16_t session_number;
  attribute_block* attributes;
  // 2-byte session number of an avatar in the world -> its entry.
  hash_table* avatar_table;
};

// A zero-filled instance with its attribute block and avatar table, not yet
// in the list; null when memory runs out (nothing is left behind).
instance* instance_create();
// Puts a created instance at the head of the list and makes it current.
void instance_link(instance* created);
// Unlinks the current instance, releases it and everything it owns, and makes
// the head of the list (the newest remaining instance) current.
void instance_destroy_current();
// Whether `candidate` is one of the live instances.
bool instance_is_live(const void* candidate);

}  // namespace vq
