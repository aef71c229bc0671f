#include "requests/world_entry.h"

#include <cstring>

#include "core/attributes.h"
#include "core/events.h"
#include "core/instance.h"
#include "core/library_state.h"
#include "platform/tick.h"
#include "requests/request.h"
#include "session/pump.h"
#include "session/universe.h"
#include "transport/codec.h"
#include "transport/messages.h"
#include "transport/stream.h"
#include "util/hash.h"
#include "vq.h"

namespace vq {
namespace {

// A cached world address is used for 30 minutes after the universe gave it.
constexpr uint32_t WORLD_ADDRESS_FRESHNESS = 1800000;
constexpr int DEFAULT_ENTER_ARGUMENT = 50;

// Closes the world connection and forgets a pending reconnection, so that
// the instance owns no world stream and the pump opens none behind the
// caller's back.
void leave_world(instance* leaving) {
  stream_release(leaving->world_stream);
  leaving->world_stream = nullptr;
  leaving->world_state = WORLD_NONE;
  leaving->avatar_state_sent = false;
}

// Uses a fresh cache entry for the world being entered, if there is one.
void use_cached_address(instance* entering) {
  hash_entry* entry =
      hash_find(library.world_address_cache, entering->world_name_length, entering->world_name);
  if (entry == nullptr) return;
  const auto* cached = static_cast<const world_address_entry*>(hash_data(entry));
  if (tick_since(tick_now(), cached->stored_at) >= WORLD_ADDRESS_FRESHNESS) return;
  entering->world_address = cached->address;
  entering->world_port = cached->port;
  entering->world_build = cached->build;
  entering->last_universe_reason = RC_SUCCESS;
}

}  // namespace

int world_enter_continue(instance* entering) {
  // The universe's reason for the look-up, or 0 when the address was cached.
  int result = entering->last_universe_reason;
  if (result == RC_SUCCESS) {
    // A stream the pump may have opened meanwhile is not kept alongside.
    stream_release(entering->world_stream);
    entering->world_stream = nullptr;
    result = world_connect(entering);
  }
  if (result == RC_SUCCESS) result = world_send_login(entering);
  if (result != RC_SUCCESS) {
    if (entering->world_stream != nullptr) leave_world(entering);
    fire_callback(entering, VQ_CALLBACK_ENTER, result);
    return result;
  }
  if (callback_installed(VQ_CALLBACK_ENTER)) return RC_SUCCESS;
  while (entering->world_state == WORLD_LOGIN_SENT && !entering->destroyed) pump_pass(PUMP_SLICE);
  if (entering->destroyed) return RC_NO_INSTANCE;
  switch (entering->world_state) {
    case WORLD_ENTERED:
      return RC_SUCCESS;
    case WORLD_NONE:
      // The world refused or ended the session: world_end stored why.
      return attr_get_int(entering->attributes, VQ_DISCONNECT_REASON);
    default: {
      // The login timed out or the connection failed before the world
      // answered. The caller is told that this attempt failed, so no
      // re-entry may go on in the background.
      int reason = tick_expired(tick_now(), entering->world_login_sent_time, LOGIN_TIMEOUT)
                       ? RC_TIMEOUT
                       : RC_CONNECTION_LOST;
      leave_world(entering);
      attr_set_int(entering->attributes, VQ_DISCONNECT_REASON, reason);
      return reason;
    }
  }
}

}  // namespace vq

using namespace vq;

extern "C" VQ_API int vq_enter(const char* world, int enter_argument) {
  instance* entering = nullptr;
  int result = request_check(&entering);
  if (result != RC_SUCCESS) return result;
  if (world == nullptr) return RC_NULL_POINTER;
  handler_scope scope;
  leave_world(entering);
  entering->enter_argument = enter_argument != 0 ? enter_argument : DEFAULT_ENTER_ARGUMENT;
  size_t length = strnlen(world, WORLD_NAME_MAX_LENGTH + 1);
  if (length > WORLD_NAME_MAX_LENGTH) return RC_INVALID_WORLD_NAME;
  for (size_t i = 0; i < length; ++i) {
    char c = world[i];
    entering->world_name[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  entering->world_name[length] = '\0';
  entering->world_name_length = static_cast<int32_t>(length);
  attr_set_string(entering->attributes, VQ_WORLD_NAME, entering->world_name);
  entering->world_address = 0;
  entering->query_in_progress = false;
  entering->last_world_message_time = 0;
  use_cached_address(entering);
  entering->world_entered = false;
  if (entering->world_address == 0) {
    // The universe gets the name as the application typed it.
    result = stream_send(entering->universe_stream, FT_BEGIN, universe_out::MSG_WORLD_LOOKUP,
                         FT_STRING, world, FT_FINISH);
    if (result != RC_SUCCESS) return result;
    if (callback_installed(VQ_CALLBACK_ENTER)) return RC_SUCCESS;
    result = wait_universe_reply(entering, universe_in::MSG_WORLD_ADDRESS);
    if (result != RC_SUCCESS) return result;
  }
  return world_enter_continue(entering);
}

extern "C" VQ_API int vq_exit(void) {
  instance* leaving = nullptr;
  int result = request_check(&leaving);
  if (result != RC_SUCCESS) return result;
  // Without a stream nothing changes, also while a reconnection is pending.
  if (leaving->world_stream != nullptr) leave_world(leaving);
  return RC_SUCCESS;
}
