/*
 * Installs, reads and fires the event and callback handlers that all instances share. The exported
 * getters and setters check initialisation and the number first. fire_event and fire_callback take
 * the number as given, so callers must keep it in range. They skip a missing handler or an
 * instance marked destroyed, make the target current and count the call in running_handlers.
 */
#include "core/events.h"

#include "core/instance.h"
#include "core/library_state.h"
#include "vq.h"

namespace vq {

bool event_installed(int event) { return library.events[event] != nullptr; }

bool callback_installed(int callback) { return library.callbacks[callback] != nullptr; }

void fire_event(instance* target, int event) {
  vq_event_handler handler = library.events[event];
  if (handler == nullptr || target->destroyed) return;
  library.current_instance = target;
  // The count lets stream_release, if called from inside the handler, set streams aside instead of
  // closing them.
  ++library.running_handlers;
  handler();
  --library.running_handlers;
}

void fire_callback(instance* target, int callback, int reason) {
  vq_callback_handler handler = library.callbacks[callback];
  if (handler == nullptr || target->destroyed) return;
  library.current_instance = target;
  ++library.running_handlers;
  handler(reason);
  --library.running_handlers;
}

}  // namespace vq

using namespace vq;

extern "C" VQ_API vq_event_handler vq_event(int event) {
  // The tables survive vq_term, but before vq_init this still answers null.
  if (!library.initialised || event < 0 || event >= VQ_EVENT_COUNT) return nullptr;
  return library.events[event];
}

extern "C" VQ_API int vq_event_set(int event, vq_event_handler handler) {
  if (!library.initialised) return RC_NOT_INITIALIZED;
  // A bad number gives RC_INVALID_ATTRIBUTE, the same code the callback setter uses.
  if (event < 0 || event >= VQ_EVENT_COUNT) return RC_INVALID_ATTRIBUTE;
  library.events[event] = handler;
  return RC_SUCCESS;
}

extern "C" VQ_API vq_callback_handler vq_callback(int callback) {
  if (!library.initialised || callback < 0 || callback >= VQ_CALLBACK_COUNT) return nullptr;
  return library.callbacks[callback];
}

extern "C" VQ_API int vq_callback_set(int callback, vq_callback_handler handler) {
  if (!library.initialised) return RC_NOT_INITIALIZED;
  if (callback < 0 || callback >= VQ_CALLBACK_COUNT) return RC_INVALID_ATTRIBUTE;
  library.callbacks[callback] = handler;
  return RC_SUCCESS;
}
