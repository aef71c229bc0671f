#include "requests/world_entry.h"

#include "core/attributes.h"
#include "core/events.h"
#include "core/instance.h"
#include "session/pump.h"
#include "vq.h"

namespace vq {

int world_enter_continue(instance* entering) {
  // The universe's reason for the look-up, or 0 when the address was cached.
  int result = entering->last_universe_reason;
  if (result == RC_SUCCESS) result = world_connect(entering);
  if (result == RC_SUCCESS) result = world_send_login(entering);
  if (result != RC_SUCCESS) {
    fire_callback(entering, VQ_CALLBACK_ENTER, result);
    return result;
  }
  if (callback_installed(VQ_CALLBACK_ENTER)) return RC_SUCCESS;
  while (entering->world_state == WORLD_LOGIN_SENT && !entering->destroyed) pump_pass(PUMP_SLICE);
  if (entering->destroyed) return RC_NO_INSTANCE;
  if (entering->world_state == WORLD_ENTERED) return RC_SUCCESS;
  return attr_get_int(entering->attributes, VQ_DISCONNECT_REASON);
}

}  // namespace vq
