// Reading what a universe server sends: one complete message per call, its
// header recorded in the instance, its handler run.
#pragma once

#include <cstdint>

namespace vq {

struct instance;

// Payload of a world_address_cache entry; the key is the lower-cased world name.
struct world_address_entry {
  uint32_t address;  // network byte order
  uint16_t port;     // network byte order
  uint32_t stored_at;  // tick
  int32_t build;
};

// 0 when a message was handled and the connection is healthy; RC_NOT_YET
// (401) when no complete message is waiting; any other code when the stream
// failed or a message could not be read (the pump then drops the connection).
int universe_dispatch(instance* target);

}  // namespace vq
