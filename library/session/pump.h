// The event pump and the supervision of every connection. The library has no
// thread of its own: all network input is read, and every connection is
// reopened, timed out and kept alive, by passes of the pump that run inside
// vq_wait and inside the requests that wait for their reply.
#pragma once

#include <cstdint>

namespace vq {

struct instance;

// Milliseconds of the tick.
inline constexpr uint32_t RECONNECT_DELAY = 1000;
inline constexpr uint32_t LOGIN_TIMEOUT = 30000;  // universe and world logins
inline constexpr uint32_t WORLD_SILENCE_TIMEOUT = 90000;
inline constexpr uint32_t UNIVERSE_KEEPALIVE_INTERVAL = 60000;
inline constexpr uint32_t WORLD_KEEPALIVE_INTERVAL = 45000;
// Longest wait of one pass inside vq_wait and the request waits.
inline constexpr int PUMP_SLICE = 1000;

// One pass over all instances; waits up to `wait` ms for input when nothing
// was ready. Returns whether any message was handled.
bool pump_pass(int wait);

int universe_connect(instance* target);
// Records the login sent time and sends the login message.
int universe_send_login(instance* target);
// Drops the universe connection: a logged-in instance reconnects a second
// later; one that never had a login reply is given up and told so through
// VQ_CALLBACK_LOGIN.
void universe_connection_lost(instance* target);

int world_connect(instance* target);
// Sends the world login that suits the world's build; on success records the
// time and moves to WORLD_LOGIN_SENT.
int world_send_login(instance* target);
// Closes the world connection and schedules a reconnection a second later.
void world_reset(instance* target);
// Reports the loss of an entered world, then resets.
void world_connection_lost(instance* target);
// Closes the world connection for good and reports why.
void world_end(instance* target, int reason);

}  // namespace vq
