// Reading what a world server sends: one complete message per call, its type
// and arrival time recorded in the instance, its handler run.
#pragma once

namespace vq {

struct instance;

// 0 when a message was handled (also when its handler ended the world
// connection); RC_NOT_YET (401) when no complete message is waiting; any other
// code when the stream failed or a message could not be read.
int world_dispatch(instance* target);

}  // namespace vq
