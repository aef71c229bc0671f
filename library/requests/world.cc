#include "requests/world.h"

#include "core/instance.h"
#include "platform/tick.h"
#include "transport/codec.h"
#include "transport/messages.h"
#include "transport/stream.h"

namespace vq {

int world_dispatch(instance* target) {
  stream* from = target->world_stream;
  int result = stream_receive_message(from);
  if (result != RC_SUCCESS) return result;
  uint8_t type = 0;
  int remaining = 0;
  result = stream_receive(from, FT_BYTE, &type, FT_REMAINING, &remaining, FT_END);
  if (result != RC_SUCCESS) return result;
  target->last_world_message_type = type;
  target->last_world_message_time = tick_now();
  // Types without a handler are read past whole, so the framing and the
  // cipher stay in step.
  stream_receive(from, FT_SKIP, remaining, FT_FINISH);
  if (target->world_stream != from) return RC_SUCCESS;
  return stream_status(from);
}

}  // namespace vq
