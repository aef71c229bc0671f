#include "core/library_state.h"

#include "core/instance.h"
#include "platform/net.h"
#include "platform/tick.h"
#include "util/hash.h"
#include "util/random.h"

namespace vq {

library_state library = {};

}  // namespace vq

using namespace vq;

extern "C" VQ_API int vq_init(int version) {
  // The version test comes first, so it applies to an initialised library too.
  if (version != VQ_INTERFACE_VERSION) return RC_VERSION_MISMATCH;
  if (library.initialised) return RC_SUCCESS;
  if (net_startup(NET_VERSION_1_1) != 0) return RC_UNABLE_TO_INITIALIZE_NETWORK;
  random_seed(tick_now());
  library.world_address_cache = hash_create(WORLD_ADDRESS_CACHE_BUCKETS);
  if (library.world_address_cache == nullptr) {
    // Without its cache no world could be entered: refuse to start rather
    // than fail later.
    net_cleanup();
    return RC_OUT_OF_MEMORY;
  }
  library.initialised = true;
  return RC_SUCCESS;
}

extern "C" VQ_API int vq_term(void) {
  while (library.instance_list != nullptr) {
    library.current_instance = library.instance_list;
    instance_destroy_current();
  }
  if (library.world_address_cache != nullptr) {
    // A handler that calls vq_term may have been fired by code that still
    // reads the cache once the handler returns.
    if (handlers_may_be_running()) {
      defer_release_of_cache(library.world_address_cache);
    } else {
      hash_destroy(library.world_address_cache);
    }
    library.world_address_cache = nullptr;
  }
  int result = net_cleanup();
  // Pass the socket interface's error number on rather than its bare -1, so
  // the result reads like every other code of the library.
  if (result == NET_SOCKET_ERROR) result = net_last_error();
  library.initialised = false;
  return result;
}
