/*
 * Creates, links, destroys and looks up instances, and holds back freeing anything that code
 * further up the stack may still use. Exported calls that run handlers hold a handler_scope. While
 * its depth is above zero, destroying an instance marks it and queues it on destroyed_list instead
 * of freeing it. stream_release queues streams while running_handlers is above zero. The outermost
 * scope's destructor, or release_deferred_if_outermost at depth 1, frees the queued instances,
 * streams and cache. vq_create resolves the host, then vq_create_resolved builds the instance,
 * connects it and only then links it.
 */
#include "core/instance.h"

#include <new>

#include "core/attributes.h"
#include "build_config.h"
#include "core/library_state.h"
#include "platform/net.h"
#include "transport/stream.h"
#include "util/hash.h"

namespace vq {

void instance_release(instance* doomed) {
  attribute_block_destroy(doomed->attributes);
  stream_destroy(doomed->world_stream);
  stream_destroy(doomed->universe_stream);
  hash_destroy(doomed->avatar_table);
  delete doomed;
}

namespace {

void release_deferred() {
  // Each instance is taken off the head before it is released, so the list never reaches freed
  // memory.
  while (library.destroyed_list != nullptr) {
    instance* doomed = library.destroyed_list;
    library.destroyed_list = doomed->next_destroyed;
    instance_release(doomed);
  }
  if (library.destroyed_cache != nullptr) {
    hash_destroy(library.destroyed_cache);
    library.destroyed_cache = nullptr;
  }
  if (library.destroyed_streams != nullptr) {
    for (stream* doomed : *library.destroyed_streams) stream_destroy(doomed);
    delete library.destroyed_streams;
    library.destroyed_streams = nullptr;
  }
}

}  // namespace

instance* instance_create() {
  // Value-initialisation zeroes every field: streams are null, destroyed is false and the world
  // state is WORLD_NONE.
  auto* created = new (std::nothrow) instance{};
  if (created == nullptr) return nullptr;
  created->attributes = attribute_block_create();
  created->avatar_table = hash_create(AVATAR_TABLE_BUCKETS);
  // Either allocation may fail alone. The other is released so nothing is left behind;
  // hash_destroy is called only on a table that exists.
  if (created->attributes == nullptr || created->avatar_table == nullptr) {
    attribute_block_destroy(created->attributes);
    if (created->avatar_table != nullptr) hash_destroy(created->avatar_table);
    delete created;
    return nullptr;
  }
  // The caller opens the universe stream before linking, so the instance starts as connected
  // without a login.
  created->universe_state = UNIVERSE_CONNECTED;
  created->world_state = WORLD_NONE;
  return created;
}

void instance_link(instance* created) {
  created->next = library.instance_list;
  library.instance_list = created;
  library.current_instance = created;
  ++library.instance_count;
}

void instance_destroy_current() {
  instance* doomed = library.current_instance;
  if (doomed == nullptr) return;
  // Walking pointers to links unlinks the head and an inner node the same way.
  for (instance** link = &library.instance_list; *link != nullptr; link = &(*link)->next) {
    if (*link == doomed) {
      *link = doomed->next;
      break;
    }
  }
  --library.instance_count;
  // The newest remaining instance becomes current, or null once the list is empty.
  library.current_instance = library.instance_list;
  if (handlers_may_be_running()) {
    // Keep `next` as it was: a pass over the list that stood on this
    // instance can still step from it to the rest.
    doomed->destroyed = true;
    // The queue uses its own link, next_destroyed, so the kept next stays valid for a pass over
    // the list.
    doomed->next_destroyed = library.destroyed_list;
    library.destroyed_list = doomed;
  } else {
    instance_release(doomed);
  }
}

bool instance_is_live(const void* candidate) {
  // Only addresses are compared and candidate is never read, so null or any foreign pointer gives
  // false.
  for (const instance* each = library.instance_list; each != nullptr; each = each->next) {
    if (each == candidate) return true;
  }
  return false;
}

handler_scope::handler_scope() { ++library.handler_scope_depth; }

handler_scope::~handler_scope() {
  // Nested scopes, such as a request made inside a handler, leave the release to the outermost
  // one.
  if (--library.handler_scope_depth == 0) release_deferred();
}

bool handlers_may_be_running() { return library.handler_scope_depth > 0; }

void release_deferred_if_outermost() {
  // A depth of 1 means the caller's own scope is the only one on the stack.
  if (library.handler_scope_depth == 1) release_deferred();
}

void stream_release(stream* doomed) {
  if (doomed == nullptr) return;
  // Only the code that fired a running handler can still be reading this
  // stream's message; without one, close at once.
  if (library.running_handlers > 0) {
    // Both the allocation and push_back can throw bad_alloc; the catch falls through to closing
    // the stream at once.
    try {
      if (library.destroyed_streams == nullptr) library.destroyed_streams = new std::vector<stream*>;
      library.destroyed_streams->push_back(doomed);
      return;
    } catch (const std::bad_alloc&) {
      // Out of memory: closing now is the lesser risk.
    }
  }
  stream_destroy(doomed);
}

void defer_release_of_cache(hash_table* cache) {
  // vq_term runs at most once per vq_init, so at most one cache waits; a
  // second one would come from a vq_init and vq_term inside the same handler.
  if (library.destroyed_cache != nullptr) hash_destroy(library.destroyed_cache);
  library.destroyed_cache = cache;
}

}  // namespace vq

using namespace vq;

extern "C" VQ_API int vq_create(const char* host, int port, void** instance_out) {
  if (!library.initialised) return RC_NOT_INITIALIZED;
  if (host == nullptr) host = build_config::default_universe_host;
  uint32_t address = net_inet_addr(host);
  if (address == NET_INADDR_NONE) {
    // The platform's error number goes back as it stands.
    int error = net_resolve(host, &address);
    if (error != 0) return error;
  }
  return vq_create_resolved(address, port, instance_out);
}

extern "C" VQ_API int vq_create_resolved(unsigned long address, int port, void** instance_out) {
  if (!library.initialised) return RC_NOT_INITIALIZED;
  // Port 0 becomes 5670, and 65535 is accepted. Port 70000 or -1 is refused before anything is
  // allocated.
  if (port == 0) port = DEFAULT_UNIVERSE_PORT;
  // Not a port at all: refuse rather than connect somewhere else.
  if (port < 0 || port > 0xFFFF) return RC_UNABLE_TO_CONNECT;
  instance* created = instance_create();
  if (created == nullptr) return RC_OUT_OF_MEMORY;
  created->universe_address = static_cast<uint32_t>(address);
  created->universe_port = net_htons(static_cast<uint16_t>(port));
  // This connect blocks. On failure the instance was never linked, so it is released directly.
  int result = stream_create(created->universe_address, created->universe_port,
                             &created->universe_stream);
  if (result != RC_SUCCESS) {
    instance_release(created);
    return result;
  }
  // The handle is written only on success.
  if (instance_out != nullptr) *instance_out = created;
  instance_link(created);
  return RC_SUCCESS;
}

extern "C" VQ_API int vq_destroy(void) {
  if (!library.initialised) return RC_NOT_INITIALIZED;
  if (library.current_instance == nullptr) return RC_NO_INSTANCE;
  instance_destroy_current();
  return RC_SUCCESS;
}

// There is no initialisation check, so this answers before vq_init.
extern "C" VQ_API void* vq_instance(void) { return library.current_instance; }

extern "C" VQ_API int vq_instance_set(void* candidate) {
  // Before vq_init, and after vq_term, the list is empty, so every candidate is refused.
  if (!instance_is_live(candidate)) return RC_INVALID_INSTANCE;
  library.current_instance = static_cast<instance*>(candidate);
  return RC_SUCCESS;
}
