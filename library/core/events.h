// Firing event handlers and callbacks. The tables live in library_state and
// are shared by all instances; handlers run on the caller's thread, inside
// library calls, and may call the library again.
#pragma once

namespace vq {

struct instance;

// If the handler is installed: make `target` current, then call it. The
// previous current instance is not restored. Nothing is called for an
// instance that the application has destroyed while a handler ran.
void fire_event(instance* target, int event);
void fire_callback(instance* target, int callback, int reason);

// Whether a handler is installed.
bool event_installed(int event);
bool callback_installed(int callback);

}  // namespace vq
