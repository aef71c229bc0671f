/*
 * Runs every instance's connections without a thread of its own. Each pump pass steps the universe
 * and world state machines of every live instance. A step serves input that is ready, opens
 * connections whose reconnect time has come, and drops those whose login or silence timeout has
 * run out. When a pass handled nothing, wait_for_input blocks on all open streams for the rest of
 * the wait, and keepalives then go out on idle connections. The *_connection_lost, world_reset and
 * world_end functions move connection state back, and handlers elsewhere call them too. vq_wait
 * repeats passes in slices of PUMP_SLICE and calls release_deferred_if_outermost after each one.
 */
#include "session/pump.h"

#include <algorithm>

#include "core/attributes.h"
#include "core/events.h"
#include "core/instance.h"
#include "core/library_state.h"
#include "platform/tick.h"
#include "requests/world.h"
#include "session/universe.h"
#include "transport/codec.h"
#include "transport/messages.h"
#include "transport/stream.h"

namespace vq {
namespace {

// Streams the input wait watches: the transport watches no more than this.
constexpr int WAIT_STREAM_LIMIT = 64;

// Serves the universe connection of an instance whose state says it is live.
bool serve_universe(instance* target) {
  // A stream that has already failed is dropped before any read. universe_connection_lost then
  // either schedules a reconnect or gives up, depending on logged_in.
  if (stream_status(target->universe_stream) != RC_SUCCESS) {
    universe_connection_lost(target);
    return false;
  }
  // The readiness hint gathered by stream_check_input in pump_pass spares a receive on idle
  // streams. False here means nothing was handled, not that anything failed.
  if (!stream_may_have_input(target->universe_stream)) return false;
  int result = universe_dispatch(target);
  if (result == RC_SUCCESS) return true;
  // RC_NOT_YET means no complete message is waiting yet, so the connection stays. Any other
  // failure drops it.
  if (result != RC_NOT_YET) universe_connection_lost(target);
  return false;
}

// Works like serve_universe, but also drops a world that has been silent for
// WORLD_SILENCE_TIMEOUT, even right after a message handled in this call. It still returns true in
// that case. A zero last_world_message_time, as world_reset leaves it, keeps the silence check
// off.
bool serve_world(instance* target, uint32_t now) {
  bool handled = false;
  if (stream_status(target->world_stream) != RC_SUCCESS) {
    world_connection_lost(target);
    return false;
  }
  // With no readiness hint the result counts as RC_NOT_YET, so the silence check below still runs
  // on an idle stream.
  int result = stream_may_have_input(target->world_stream) ? world_dispatch(target) : RC_NOT_YET;
  if (result == RC_SUCCESS) {
    handled = true;
  } else if (result != RC_NOT_YET) {
    world_connection_lost(target);
    return false;
  }
  // The handler may have ended or replaced the connection.
  if (target->world_stream != nullptr && target->last_world_message_time != 0 &&
      tick_expired(now, target->last_world_message_time, WORLD_SILENCE_TIMEOUT)) {
    world_connection_lost(target);
  }
  return handled;
}

// A login that has had no reply within LOGIN_TIMEOUT of login_sent_time is dropped. States outside
// the three listed, such as UNIVERSE_CLOSED, are left alone.
bool supervise_universe(instance* target, uint32_t now) {
  switch (target->universe_state) {
    case UNIVERSE_RECONNECT_WAIT:
      if (!tick_reached(now, target->universe_reconnect_time)) return false;
      // The || short-circuits, so no login is sent after a failed connect. Either failure goes
      // through universe_connection_lost, which closes an instance that was never logged in and
      // reports RC_UNABLE_TO_CONNECT instead of retrying.
      if (universe_connect(target) != RC_SUCCESS || universe_send_login(target) != RC_SUCCESS) {
        universe_connection_lost(target);
      } else {
        target->universe_state = UNIVERSE_LOGIN_SENT;
      }
      // Returns false even on success, because sending a login is not a handled message.
      return false;
    case UNIVERSE_LOGIN_SENT:
      if (tick_expired(now, target->login_sent_time, LOGIN_TIMEOUT)) {
        universe_connection_lost(target);
        return false;
      }
      return serve_universe(target);
    case UNIVERSE_LOGGED_IN:
      return serve_universe(target);
    default:
      return false;
  }
}

bool supervise_world(instance* target, uint32_t now) {
  switch (target->world_state) {
    case WORLD_RECONNECT_WAIT:
      // A world only reconnects while the universe is logged in. The world login carries
      // session_number, which the universe login reply sets.
      if (target->universe_state != UNIVERSE_LOGGED_IN ||
          !tick_reached(now, target->world_reconnect_time)) {
        return false;
      }
      // On success world_send_login itself moves the state to WORLD_LOGIN_SENT. On failure
      // world_connection_lost sends the world back to WORLD_RECONNECT_WAIT for another delay.
      if (world_connect(target) != RC_SUCCESS || world_send_login(target) != RC_SUCCESS) {
        world_connection_lost(target);
      }
      return false;
    case WORLD_LOGIN_SENT:
      if (tick_expired(now, target->world_login_sent_time, LOGIN_TIMEOUT)) {
        world_connection_lost(target);
        return false;
      }
      return serve_world(target, now);
    case WORLD_ENTERED:
      return serve_world(target, now);
    default:
      return false;
  }
}

// Waits up to `wait` ms for input on any stream and serves the first one
// that became readable.
bool wait_for_input(int wait) {
  // Each instance adds up to two streams, world first, so 32 instances fill the array. Instances
  // past the limit are not watched in this wait, but supervise_* still serves them on later
  // passes.
  stream* streams[WAIT_STREAM_LIMIT];
  int count = 0;
  for (instance* each = library.instance_list; each != nullptr && count < WAIT_STREAM_LIMIT;
       each = each->next) {
    if (each->world_stream != nullptr) streams[count++] = each->world_stream;
    // This check matters when the world stream took the last slot: count 63 became 64, and the
    // universe stream must not be written past the end.
    if (each->universe_stream != nullptr && count < WAIT_STREAM_LIMIT) {
      streams[count++] = each->universe_stream;
    }
  }
  if (count == 0) {
    // Every connection is waiting to be reopened: sleep instead of spinning.
    tick_sleep(wait);
    return false;
  }
  // A null result ends the wait with nothing handled.
  stream* ready = stream_wait(count, streams, wait);
  if (ready == nullptr) return false;
  // The ready stream is matched back to its owner by pointer. Only that one message is served;
  // anything else waits for the next pass.
  for (instance* each = library.instance_list; each != nullptr; each = each->next) {
    if (each->universe_stream == ready) {
      int result = universe_dispatch(each);
      if (result == RC_SUCCESS) return true;
      if (result != RC_NOT_YET) universe_connection_lost(each);
      return false;
    }
    if (each->world_stream == ready) {
      int result = world_dispatch(each);
      if (result == RC_SUCCESS) return true;
      if (result != RC_NOT_YET) world_connection_lost(each);
      return false;
    }
  }
  return false;
}

// A fresh tick_now, not the pass's timestamp, counts the time spent waiting for input. A keepalive
// goes out on each logged-in universe or entered world connection whose last send is older than
// its interval. A failed send drops the connection just as a failed read does.
void send_keepalives() {
  uint32_t now = tick_now();
  for (instance* each = library.instance_list; each != nullptr; each = each->next) {
    if (each->universe_state == UNIVERSE_LOGGED_IN &&
        tick_expired(now, stream_last_send_time(each->universe_stream),
                     UNIVERSE_KEEPALIVE_INTERVAL)) {
      if (stream_send(each->universe_stream, FT_BEGIN, universe_out::MSG_UNIVERSE_KEEPALIVE,
                      FT_FINISH) != RC_SUCCESS) {
        universe_connection_lost(each);
      }
    }
    if (each->world_state == WORLD_ENTERED &&
        tick_expired(now, stream_last_send_time(each->world_stream), WORLD_KEEPALIVE_INTERVAL)) {
      if (stream_send(each->world_stream, FT_BEGIN, world_out::MSG_WORLD_KEEPALIVE, FT_FINISH) !=
          RC_SUCCESS) {
        world_connection_lost(each);
      }
    }
  }
}

}  // namespace

bool pump_pass(int wait) {
  if (!library.initialised || library.instance_list == nullptr) return false;
  bool handled = false;
  // One timestamp serves the whole pass, so every instance is judged against the same now.
  uint32_t now = tick_now();
  // With many bots most connections are idle in any one pass: one look at
  // the watch set costs less than a receive on each that finds nothing.
  stream_check_input();
  instance* next = nullptr;
  for (instance* each = library.instance_list; each != nullptr; each = next) {
    // A handler may destroy instances; destroyed ones keep their links
    // until the outermost call returns, so stepping on stays safe.
    next = each->next;
    if (each->destroyed) continue;
    handled |= supervise_universe(each, now);
    // supervise_universe can destroy the instance through a callback, so its world side is then
    // skipped.
    if (each->destroyed) continue;
    handled |= supervise_world(each, now);
  }
  // A handler may have terminated the library. Nothing more is done then.
  if (!library.initialised) return handled;
  // The pass blocks only when it found nothing ready, so a busy pass returns at once and the
  // caller can pump again.
  if (!handled && wait > 0) handled = wait_for_input(wait);
  if (!library.initialised) return handled;
  send_keepalives();
  return handled;
}

int universe_connect(instance* target) {
  return stream_create(target->universe_address, target->universe_port, &target->universe_stream);
}

// login_sent_time is stamped before the send, so LOGIN_TIMEOUT counts from the attempt.
int universe_send_login(instance* target) {
  target->login_sent_time = tick_now();
  const attribute_block* attributes = target->attributes;
  // The fields come from the instance's attributes, so a silent reconnect repeats the caller's
  // original login.
  return stream_send(target->universe_stream, FT_BEGIN_SEALED, universe_out::MSG_LOGIN, FT_INT,
                     VQ_INTERFACE_VERSION, FT_STRING, attr_get_string(attributes, VQ_LOGIN_NAME),
                     FT_INT, attr_get_int(attributes, VQ_LOGIN_CITIZEN), FT_STRING,
                     attr_get_string(attributes, VQ_LOGIN_PRIVILEGE_PASSWORD), FT_STRING,
                     attr_get_string(attributes, VQ_LOGIN_APPLICATION), FT_FINISH);
}

// logged_in is set by the first login reply. It chooses between a silent retry after
// RECONNECT_DELAY and giving up with a VQ_CALLBACK_LOGIN failure.
void universe_connection_lost(instance* target) {
  stream_release(target->universe_stream);
  target->universe_stream = nullptr;
  if (target->logged_in) {
    // Repaired silently: the pump logs in again with the same attributes.
    target->universe_state = UNIVERSE_RECONNECT_WAIT;
    // For example, tick_now() of 5000 gives a retry time of 6000, which supervise_universe tests
    // with tick_reached.
    target->universe_reconnect_time = tick_now() + RECONNECT_DELAY;
  } else {
    target->universe_state = UNIVERSE_CLOSED;
    fire_callback(target, VQ_CALLBACK_LOGIN, RC_UNABLE_TO_CONNECT);
  }
}

int world_connect(instance* target) {
  return stream_create(target->world_address, target->world_port, &target->world_stream);
}

int world_send_login(instance* target) {
  stream* world = target->world_stream;
  int result;
  // world_build chooses the login form. Build 20 and above also sends the world name, and builds
  // 17 to 19 send the session number and entry argument. Both seal the message only while the
  // stream has no keys. Older builds use the unframed form with a trailing zero integer.
  if (target->world_build >= 20) {
    // Before the world has sent its keys the login protects itself by sealing.
    result = stream_keys_set(world)
                 ? stream_send(world, FT_BEGIN, world_out::MSG_WORLD_LOGIN_NAMED, FT_STRING,
                               target->world_name, FT_SHORT, target->session_number, FT_BYTE,
                               target->enter_argument, FT_FINISH)
                 : stream_send(world, FT_BEGIN_SEALED, world_out::MSG_WORLD_LOGIN_NAMED, FT_STRING,
                               target->world_name, FT_SHORT, target->session_number, FT_BYTE,
                               target->enter_argument, FT_FINISH);
  } else if (target->world_build >= 17) {
    result = stream_keys_set(world)
                 ? stream_send(world, FT_BEGIN, world_out::MSG_WORLD_LOGIN_SHORT, FT_SHORT,
                               target->session_number, FT_BYTE, target->enter_argument, FT_FINISH)
                 : stream_send(world, FT_BEGIN_SEALED, world_out::MSG_WORLD_LOGIN_SHORT, FT_SHORT,
                               target->session_number, FT_BYTE, target->enter_argument, FT_FINISH);
  } else {
    result =
        stream_send(world, FT_BEGIN, world_out::MSG_WORLD_LOGIN_UNFRAMED, FT_SHORT,
                    target->session_number, FT_BYTE, target->enter_argument, FT_INT, 0, FT_FINISH);
  }
  // State and time move only after a successful send. A caller that checks the result drops the
  // connection on failure.
  if (result != RC_SUCCESS) return result;
  target->world_login_sent_time = tick_now();
  target->world_state = WORLD_LOGIN_SENT;
  return RC_SUCCESS;
}

// Returns the world to WORLD_RECONNECT_WAIT without reporting anything, and supervise_world
// reopens it once RECONNECT_DELAY has passed and the universe is logged in. Clearing
// last_world_message_time keeps the silence check off until a new message is stamped.
void world_reset(instance* target) {
  stream_release(target->world_stream);
  target->world_stream = nullptr;
  target->world_state = WORLD_RECONNECT_WAIT;
  target->query_in_progress = false;
  target->world_reconnect_time = tick_now() + RECONNECT_DELAY;
  target->last_world_message_time = 0;
}

void world_connection_lost(instance* target) {
  // Only an entered world is reported, through world_end. The WORLD_NONE that world_end leaves is
  // replaced at once by world_reset, so a lost entered world is reopened rather than ended.
  if (target->world_state == WORLD_ENTERED) world_end(target, RC_CONNECTION_LOST);
  world_reset(target);
}

// Unlike world_reset, this leaves the state at WORLD_NONE, which supervise_world ignores, so no
// reconnect follows. The reason goes into VQ_DISCONNECT_REASON before anything is fired.
void world_end(instance* target, int reason) {
  stream_release(target->world_stream);
  target->world_stream = nullptr;
  world_connection_state old_state = target->world_state;
  target->world_state = WORLD_NONE;
  attr_set_int(target->attributes, VQ_DISCONNECT_REASON, reason);
  // An entered world, or the re-login of one (world_entered still set), gets
  // VQ_EVENT_WORLD_DISCONNECT. An entry that never succeeded gets VQ_CALLBACK_ENTER with the
  // reason. A world that had been entered but was in neither state fires nothing.
  if (old_state == WORLD_ENTERED || (old_state == WORLD_LOGIN_SENT && target->world_entered)) {
    fire_event(target, VQ_EVENT_WORLD_DISCONNECT);
  } else if (!target->world_entered) {
    fire_callback(target, VQ_CALLBACK_ENTER, reason);
  }
}

}  // namespace vq

using namespace vq;

extern "C" VQ_API int vq_wait(int milliseconds) {
  if (!library.initialised) return RC_NOT_INITIALIZED;
  if (library.instance_list == nullptr) return RC_NO_INSTANCE;
  handler_scope scope;
  // A negative value runs until no instance or no library is left. Zero drains only what is ready
  // now. A positive value runs for about that many milliseconds.
  if (milliseconds < 0) {
    // Runs for as long as there is anything to run: a handler that destroys
    // the last instance or terminates the library ends the wait instead of
    // leaving it spinning on nothing.
    while (library.initialised && library.instance_list != nullptr) {
      pump_pass(PUMP_SLICE);
      release_deferred_if_outermost();
    }
    // The loop ends only when one of its two conditions fails, and this tells which one.
    return library.initialised ? RC_NO_INSTANCE : RC_NOT_INITIALIZED;
  }
  if (milliseconds == 0) {
    // pump_pass(0) never blocks. The loop stops at the first pass that handled nothing, and
    // deferred releases run after each pass and once more at the end.
    while (pump_pass(0))
      release_deferred_if_outermost();
    release_deferred_if_outermost();
    return RC_SUCCESS;
  }
  int remaining = milliseconds;
  // A handler may destroy the last instance or terminate the library: then
  // there is nothing left to wait for.
  while (remaining > 0 && library.initialised && library.instance_list != nullptr) {
    uint32_t start = tick_now();
    // No single pass blocks longer than PUMP_SLICE, so a 2500 ms wait is served in passes of at
    // most 1000 ms each.
    pump_pass(std::min(remaining, PUMP_SLICE));
    release_deferred_if_outermost();
    // Elapsed time is capped at remaining, so remaining never drops below zero. For example,
    // remaining 300 with a pass measured at 320 ms subtracts 300 and ends the loop.
    remaining -= static_cast<int>(
        std::min<uint32_t>(tick_since(tick_now(), start), static_cast<uint32_t>(remaining)));
  }
  return RC_SUCCESS;
}
