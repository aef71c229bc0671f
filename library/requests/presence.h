// Presence and chat: the requests that let an instance in a world act there.
// None has a reply; each sends one world message and returns the send's result.
#pragma once

namespace vq {

struct instance;

// Sends the avatar state (VQ_SELF_X .. VQ_SELF_CODE_2) of `sender` to its
// world and marks it sent, so that it is sent again each time the world
// accepts the instance anew. RC_NO_CONNECTION when the world is not entered
// (nothing is sent, the mark is left alone); otherwise the send's result.
int state_change_send(instance* sender);

}  // namespace vq
