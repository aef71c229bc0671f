// The frame every request follows: check the library and the current
// instance, send one message, then either return at once (the request's
// callback is installed) or run the pump until the reply has been processed.
#pragma once

namespace vq {

struct instance;

// 0 with the current instance in *checked, or RC_NOT_INITIALIZED,
// RC_NO_INSTANCE, RC_NO_CONNECTION (universe not logged in). The request keeps
// this instance for the rest of the call, whatever handlers make current.
int request_check(instance** checked);

// Pumps until a universe message of `type` has been read for the instance.
// RC_UNABLE_TO_CONNECT when the universe connection is given up meanwhile,
// RC_NO_INSTANCE when a handler destroyed the instance.
int wait_universe_reply(instance* waiting, int type);

// Pumps until a world message of `type` has been read for the instance. Gives
// up as soon as the world connection can no longer bring the reply: with the
// reason the world ended it with, RC_CONNECTION_LOST when it was lost (the
// pump reconnects in the background), RC_NO_CONNECTION when it was closed,
// RC_NO_INSTANCE when a handler destroyed the instance.
int wait_world_reply(instance* waiting, int type);
// The same for a reply that comes as either of two types (a query ends with
// one of two messages).
int wait_world_reply_any(instance* waiting, int type, int other_type);

}  // namespace vq
