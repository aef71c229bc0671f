// A chained hash table whose keys are byte strings (any bytes, no terminator)
// and whose entries carry a payload of a size the caller chooses. The table
// never looks inside a payload; callers fill it through hash_data().
#pragma once

#include <cstdint>

namespace vq {

struct hash_entry;
struct hash_table;

// Keys may be 0 to 65 524 bytes long.
inline constexpr int HASH_MAX_KEY_LENGTH = 65524;

// A table with the given number of buckets, or null when memory runs out.
hash_table* hash_create(int bucket_count);
// Frees every entry, the bucket array and the table. The table must not be null.
void hash_destroy(hash_table* table);

// Insert-or-find. An existing entry with an equal key is returned as it is and
// *existed becomes 1; otherwise a new entry (payload uninitialised) goes to the
// head of its bucket and *existed becomes 0. Null when memory runs out, with
// *existed untouched.
hash_entry* hash_insert(hash_table* table, int key_length, const void* key, int payload_size,
                        int* existed);
// The entry with an equal key, or null.
hash_entry* hash_find(const hash_table* table, int key_length, const void* key);
// 1 when an entry with an equal key was unlinked and freed, else 0.
int hash_remove(hash_table* table, int key_length, const void* key);
// The payload of an entry: 4-byte aligned, as large as asked at insertion.
void* hash_data(hash_entry* entry);
// Entries in the table.
int hash_count(const hash_table* table);

// The 32-bit hash of a key.
uint32_t hash_value(const void* key, int key_length);

}  // namespace vq
