#include "core/instance.h"

#include <new>

#include "core/attributes.h"
#include "core/library_state.h"
#include "util/hash.h"

namespace vq {

instance* instance_create() {
  auto* created = new (std::nothrow) instance{};
  if (created == nullptr) return nullptr;
  created->attributes = attribute_block_create();
  created->avatar_table = hash_create(AVATAR_TABLE_BUCKETS);
  if (created->attributes == nullptr || created->avatar_table == nullptr) {
    attribute_block_destroy(created->attributes);
    if (created->avatar_table != nullptr) hash_destroy(created->avatar_table);
    delete created;
    return nullptr;
  }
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
  for (instance** link = &library.instance_list; *link != nullptr; link = &(*link)->next) {
    if (*link == doomed) {
      *link = doomed->next;
      break;
    }
  }
  attribute_block_destroy(doomed->attributes);
  hash_destroy(doomed->avatar_table);
  delete doomed;
  --library.instance_count;
  library.current_instance = library.instance_list;
}

bool instance_is_live(const void* candidate) {
  for (const instance* each = library.instance_list; each != nullptr; each = each->next) {
    if (each == candidate) return true;
  }
  return false;
}

}  // namespace vq
