/*
 * Validates the library and its current instance, then waits for replies by running the pump in
 * slices. Each wait first resets the instance's last message type, then pumps until message
 * handling records the awaited type. It stops early if the instance is destroyed or its connection
 * ends. vq_login sends the universe login and marks it sent before returning or waiting.
 */
#include "requests/request.h"

#include "core/attributes.h"
#include "core/events.h"
#include "core/instance.h"
#include "core/library_state.h"
#include "session/pump.h"
#include "transport/messages.h"
#include "vq.h"

namespace vq {

int request_check(instance** checked) {
  if (!library.initialised) return RC_NOT_INITIALIZED;
  instance* current = library.current_instance;
  if (current == nullptr) return RC_NO_INSTANCE;
  if (current->universe_state != UNIVERSE_LOGGED_IN) return RC_NO_CONNECTION;
  *checked = current;
  return RC_SUCCESS;
}

int wait_universe_reply(instance* waiting, int type) {
  // Reset so that a reply read before this call is not taken for the awaited one.
  waiting->last_universe_message_type = -1;
  for (;;) {
    pump_pass(PUMP_SLICE);
    if (waiting->destroyed) return RC_NO_INSTANCE;
    if (waiting->universe_state == UNIVERSE_CLOSED) return RC_UNABLE_TO_CONNECT;
    if (waiting->last_universe_message_type == type) return RC_SUCCESS;
  }
}

int wait_world_reply(instance* waiting, int type) {
  return wait_world_reply_any(waiting, type, type);
}

int wait_world_reply_any(instance* waiting, int type, int other_type) {
  waiting->last_world_message_type = -1;
  for (;;) {
    pump_pass(PUMP_SLICE);
    if (waiting->destroyed) return RC_NO_INSTANCE;
    int last = waiting->last_world_message_type;
    if (last == type || last == other_type) return RC_SUCCESS;
    // Any state other than entered means the reply can no longer come; WORLD_NONE reports the
    // stored disconnect reason, or RC_NO_CONNECTION when that reason is 0.
    switch (waiting->world_state) {
      case WORLD_ENTERED:
        continue;
      case WORLD_NONE: {
        int reason = attr_get_int(waiting->attributes, VQ_DISCONNECT_REASON);
        return reason != RC_SUCCESS ? reason : RC_NO_CONNECTION;
      }
      default:
        return RC_CONNECTION_LOST;
    }
  }
}

}  // namespace vq

using namespace vq;

extern "C" VQ_API int vq_login(void) {
  if (!library.initialised) return RC_NOT_INITIALIZED;
  instance* current = library.current_instance;
  if (current == nullptr) return RC_NO_INSTANCE;
  // Unlike request_check, a universe that is not yet logged in is accepted; only a closed one is
  // refused.
  if (current->universe_state == UNIVERSE_CLOSED) return RC_NO_CONNECTION;
  handler_scope scope;
  int result = universe_send_login(current);
  if (result != RC_SUCCESS) return result;
  current->universe_state = UNIVERSE_LOGIN_SENT;
  if (callback_installed(VQ_CALLBACK_LOGIN)) return RC_SUCCESS;
  result = wait_universe_reply(current, universe_in::MSG_LOGIN_REPLY);
  if (result != RC_SUCCESS) return result;
  // The wait only shows the reply arrived; the result is the reason that reply carried.
  return current->last_universe_reason;
}

extern "C" VQ_API int vq_session(void) {
  instance* current = nullptr;
  int result = request_check(&current);
  // On success the session number is returned in place of a result code.
  return result != RC_SUCCESS ? result : current->session_number;
}
