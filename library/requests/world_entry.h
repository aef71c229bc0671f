// Entering a world: the look-up of its address, the connection and the world
// login, and the wait for the world's answer.
#pragma once

namespace vq {

struct instance;

// The second half of an entry, once the world's address is known: connects,
// sends the world login and, unless VQ_CALLBACK_ENTER is installed, pumps
// until the world has answered.
int world_enter_continue(instance* entering);

}  // namespace vq
