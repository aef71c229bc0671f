/*
 * Keeps a chained hash table from byte-string keys to caller-sized payloads, each entry one malloc
 * block holding a header, a padded copy of the key and an uninitialized payload. Insert, find and
 * remove all pick a bucket with hash_value modulo the bucket count, then walk that chain with
 * link_to, which yields the link pointing at the match. Because they get the link rather than the
 * entry, remove can splice an entry out without tracking the previous one. The bucket count is
 * fixed at creation and never grows, so chains lengthen as entries are added.
 */
#include "util/hash.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace vq {

// One allocation per entry: this header, then the key padded up to
// PAYLOAD_ALIGNMENT, then the payload. The chain link comes first so that an
// entry is found and unlinked without looking at its key.
struct hash_entry {
  hash_entry* next;
  int32_t key_length;
};

// The bucket array comes from calloc, so every chain starts empty; entry_count moves by one on
// each new insert and each successful remove.
struct hash_table {
  hash_entry** buckets;
  int32_t entry_count;
  int32_t bucket_count;
};

namespace {

// Payloads start on a boundary as strict as the entry's own (4 bytes on 32-bit
// machines, 8 on 64-bit), so callers may keep 32-bit numbers and pointers in them.
constexpr size_t PAYLOAD_ALIGNMENT = alignof(hash_entry);
static_assert(PAYLOAD_ALIGNMENT >= 4);
// With the header a whole number of alignment units and the key padded up to one, the payload that
// follows the key lands on the alignment boundary.
static_assert(sizeof(hash_entry) % PAYLOAD_ALIGNMENT == 0);
constexpr size_t KEY_OFFSET = sizeof(hash_entry);

// 256 distinct, well-mixed 32-bit values. The first three and the last are
// fixed; the rest came once from splitmix64 and never change, so a key always
// lands in the same bucket.
constexpr uint32_t HASH_TABLE_VALUES[256] = {
    0x7BE9C1BD, 0x088AA102, 0x3D38509B, 0xA5A3098C, 0x872BFDCD, 0x10D5F69B, 0x147A324A, 0x63674C5A,
    0x33EFAACC, 0x65B696B6, 0x864E595D, 0x5223072A, 0x4D62B857, 0x91DD0603, 0xAA9FFFC7, 0x19CAD0E1,
    0xE11A7079, 0x0D00CFF6, 0xBFDC4247, 0x0AD1D5DC, 0x5EC16C38, 0xAB2E92D5, 0xD58C165B, 0x00085830,
    0x23F96622, 0x8B10EC99, 0x5B8E9F71, 0xAC9DB6E9, 0x436CB8D8, 0xDA21356F, 0x07D6786B, 0xF07BC7A4,
    0xFB5500CE, 0x5D685F43, 0x628FDAE8, 0x0C2DED82, 0x39DD07DA, 0xBFF02545, 0x49ED8581, 0x908B33FD,
    0x076B88F0, 0x5CEAECBE, 0xE7CB4073, 0x8CA6625D, 0x750A2538, 0xC462860A, 0x9A7FD7B6, 0x51A21B7C,
    0xC60675A2, 0x0C83D872, 0x09FAC75D, 0x15AC9BC3, 0xC866DCEF, 0xC2D1E6C4, 0x391C50FB, 0x949E7803,
    0x66BAF92A, 0xF2F796B8, 0x18F9732D, 0x29BF4F26, 0xE069FE94, 0xC18620A9, 0x9A069C95, 0xD0820812,
    0xEE649373, 0xE7036473, 0xB84D7883, 0x601C9219, 0x83A86F7C, 0x299EBE25, 0xEAF8FA71, 0x770A9046,
    0x9D569124, 0x94B5129C, 0xA33A0501, 0x81AAB46D, 0x86FAAA43, 0xDBE2D0B1, 0x777BC001, 0x0AF7651D,
    0xBA55230A, 0xB5272A4A, 0xBCD266D3, 0x7D068DB7, 0xC2F2370E, 0xED575139, 0xEA5156F5, 0x06F16F13,
    0x311DD16A, 0x42C553F2, 0xF73DEBCB, 0x0A8F4E97, 0xD086ADFD, 0x7ADAD42C, 0x1162C96D, 0x390E3338,
    0xC04B9AC1, 0x75F6CDEC, 0xB3EDC134, 0x12B808BB, 0x33CE805B, 0xA23B3EEA, 0xCFDB1C90, 0x804B9BCD,
    0xCD36FBAE, 0x32D16C46, 0x562A40FC, 0x81F25303, 0x6019206C, 0x4D133CEE, 0xDEB93EE7, 0x478B5EF7,
    0x2D1D3178, 0x087824DA, 0x0FA4F51D, 0x6C089D66, 0x23796497, 0x14E9EDE5, 0xE031D26F, 0x5218EEC6,
    0xDA9A804F, 0xEDA77BA5, 0xEEEC1A25, 0x01D274BB, 0x6DC2E757, 0x94BDD5FD, 0xD22E404C, 0x750D5242,
    0xB49B839F, 0x509B84B2, 0x08499893, 0xA72935D8, 0x6F6D5CFF, 0xB6A68025, 0x386135C4, 0x907239FE,
    0x7DB9D46D, 0x3B9C8AA4, 0x9F0CCE9E, 0x2D65B8A9, 0x88E9EDE8, 0x1DF4F03F, 0x456E8D0A, 0xFD45F61B,
    0xEF24AF29, 0xD57F635B, 0x8DB21B5E, 0x1729881C, 0x312F4AD4, 0xFC20765B, 0x2A9938FB, 0x37003688,
    0x6F1127E9, 0xDECF14CB, 0x7E9BA048, 0x25057762, 0x11F2D7C2, 0xC588954B, 0x284923E3, 0xCC747D5E,
    0x18D5E040, 0x5FF5E523, 0x343F2E81, 0x2140CEB7, 0xE203A6DE, 0x7241B932, 0xA0F7DB08, 0xA28DFFC7,
    0x36E63575, 0x22737DEB, 0x44AD50CA, 0x6679AE8A, 0x90737E39, 0x727EDD0C, 0x6F9AB72D, 0xFF854D88,
    0x77AB8610, 0x20E7E652, 0x0904AE85, 0x69C56744, 0x237686BF, 0x13F4087F, 0x7C16361D, 0xDCDD0542,
    0xA6A806DB, 0x30356592, 0x3F0B3ED6, 0x6A1B281E, 0xD3D101C7, 0x70BCBF16, 0x5C700523, 0x29E95202,
    0x27C6971A, 0xD15BB3B1, 0x04DB335F, 0x35664CF9, 0x49DA2B0D, 0xC0409F75, 0x1F80B3FF, 0xCD9BDAEE,
    0x94C4F29A, 0x3415AD90, 0x2CA73E1F, 0x703A4F7E, 0xD14BAE3E, 0xA6B73427, 0x3E158800, 0x2738D69E,
    0x9E8C5867, 0x9F53A2B9, 0xD871340B, 0x9B1CFE99, 0x1E05852A, 0x163A782A, 0xAB6B6B3E, 0x6B72D9EF,
    0x11AC9CEC, 0x3C8A0D0B, 0xBF27E679, 0x427C5E03, 0x4AAA1028, 0x88BDCA46, 0xC81735C7, 0x645F47FD,
    0x1538CB56, 0xC2BA2C58, 0x3402436F, 0xBC01FBAD, 0x8E84C560, 0x386A6370, 0xD3CEAC9E, 0x8028AB73,
    0x52A0F159, 0xB5177E19, 0x39A846FD, 0xFB9678EA, 0x79FB566E, 0x257A886B, 0x09688DC2, 0x74EFED4D,
    0x1FDFEF5A, 0x83DF2A4B, 0x56AEDB43, 0xD5E06AF5, 0x9931D516, 0xA461E78A, 0x06CC0A9B, 0x5974ACA0,
    0xC518AC76, 0x56EE2F0A, 0xD6600AD6, 0x9FE6EA3F, 0x6BD71056, 0x8E7A4BE3, 0xBC7A646A, 0x5F80DC7C,
};

// Runs at compile time: 256 × 255 / 2 = 32,640 comparisons.
constexpr bool all_distinct(const uint32_t (&values)[256]) {
  for (int i = 0; i < 256; ++i) {
    for (int j = i + 1; j < 256; ++j) {
      if (values[i] == values[j]) return false;
    }
  }
  return true;
}
static_assert(all_distinct(HASH_TABLE_VALUES));
// Any edit to one of the pinned values stops the build.
static_assert(HASH_TABLE_VALUES[0] == 0x7BE9C1BD && HASH_TABLE_VALUES[1] == 0x088AA102 &&
              HASH_TABLE_VALUES[2] == 0x3D38509B && HASH_TABLE_VALUES[255] == 0x5F80DC7C);

// Rounds up to a multiple of the alignment, which as an alignof is a power of two: with 8, a key
// of 5 takes (5 + 7) & ~7 = 8 bytes, and a key of 0 takes none, so its payload follows the header
// directly.
constexpr size_t padded_key_length(int key_length) {
  return (static_cast<size_t>(key_length) + PAYLOAD_ALIGNMENT - 1) & ~(PAYLOAD_ALIGNMENT - 1);
}

unsigned char* entry_key(hash_entry* entry) {
  return reinterpret_cast<unsigned char*>(entry) + KEY_OFFSET;
}

// A usable key: a length in range and bytes to read (a zero-length key needs none).
bool key_valid(int key_length, const void* key) {
  return key_length >= 0 && key_length <= HASH_MAX_KEY_LENGTH &&
         (key != nullptr || key_length == 0);
}

// Lengths are compared first, so memcmp never reads past the shorter key, and two empty keys match
// without touching either key pointer.
bool key_equal(hash_entry* entry, int key_length, const void* key) {
  return entry->key_length == key_length &&
         (key_length == 0 || std::memcmp(entry_key(entry), key, key_length) == 0);
}

// The head link of the key's bucket.
hash_entry** bucket_of(const hash_table* table, int key_length, const void* key) {
  // A hash of 1,234 in a table of 10 buckets picks bucket 4; an empty key hashes to 0 and always
  // uses bucket 0.
  uint32_t hash = hash_value(key, key_length);
  return &table->buckets[hash % static_cast<uint32_t>(table->bucket_count)];
}

// From a bucket's head link, the link that points at the entry with an equal
// key, or at the null that ends the chain.
hash_entry** link_to(hash_entry** head, int key_length, const void* key) {
  // Stops at the first equal key, so a chain holds at most one entry per key, since insert never
  // adds a duplicate.
  hash_entry** link = head;
  while (*link != nullptr && !key_equal(*link, key_length, key))
    link = &(*link)->next;
  return link;
}

}  // namespace

// A count of 0 or less gives null; there is no upper bound beyond what calloc accepts.
hash_table* hash_create(int bucket_count) {
  if (bucket_count <= 0) return nullptr;
  auto* table = static_cast<hash_table*>(std::malloc(sizeof(hash_table)));
  if (table == nullptr) return nullptr;
  table->buckets = static_cast<hash_entry**>(std::calloc(bucket_count, sizeof(hash_entry*)));
  if (table->buckets == nullptr) {
    std::free(table);
    return nullptr;
  }
  table->entry_count = 0;
  table->bucket_count = bucket_count;
  return table;
}

void hash_destroy(hash_table* table) {
  if (table == nullptr) return;
  // Frees every entry with its payload; pointers the caller keeps inside payloads are not
  // followed.
  for (int bucket = 0; bucket < table->bucket_count; ++bucket) {
    hash_entry* entry = table->buckets[bucket];
    while (entry != nullptr) {
      hash_entry* next = entry->next;
      std::free(entry);
      entry = next;
    }
  }
  std::free(table->buckets);
  std::free(table);
}

hash_entry* hash_insert(hash_table* table, int key_length, const void* key, int payload_size,
                        int* existed) {
  if (table == nullptr || !key_valid(key_length, key) || payload_size < 0) return nullptr;
  hash_entry** head = bucket_of(table, key_length, key);
  // For a key already present the found entry is returned with its payload untouched and
  // payload_size ignored.
  if (hash_entry* found = *link_to(head, key_length, key); found != nullptr) {
    if (existed != nullptr) *existed = 1;
    return found;
  }

  size_t size = KEY_OFFSET + padded_key_length(key_length);
  // Refuses a payload whose size would wrap size_t once added to the header and padded key.
  if (static_cast<size_t>(payload_size) > SIZE_MAX - size) return nullptr;
  size += static_cast<size_t>(payload_size);
  auto* entry = static_cast<hash_entry*>(std::malloc(size));
  if (entry == nullptr) return nullptr;

  // The new entry goes at the chain's front; head still points into the same bucket array because
  // nothing in between reallocates it.
  entry->next = *head;
  entry->key_length = key_length;
  if (key_length > 0) std::memcpy(entry_key(entry), key, key_length);
  *head = entry;
  ++table->entry_count;
  if (existed != nullptr) *existed = 0;
  return entry;
}

hash_entry* hash_find(const hash_table* table, int key_length, const void* key) {
  if (table == nullptr || !key_valid(key_length, key)) return nullptr;
  return *link_to(bucket_of(table, key_length, key), key_length, key);
}

int hash_remove(hash_table* table, int key_length, const void* key) {
  if (table == nullptr || !key_valid(key_length, key)) return 0;
  hash_entry** link = link_to(bucket_of(table, key_length, key), key_length, key);
  hash_entry* entry = *link;
  if (entry == nullptr) return 0;
  *link = entry->next;
  // The key and payload go with the header, so any address hash_data gave for this entry is no
  // longer usable.
  std::free(entry);
  --table->entry_count;
  return 1;
}

void* hash_data(hash_entry* entry) {
  if (entry == nullptr) return nullptr;
  // The payload starts after the header and the padded key: a 5-byte key with 8-byte alignment
  // puts it 8 bytes past the key's start.
  return entry_key(entry) + padded_key_length(entry->key_length);
}

int hash_count(const hash_table* table) {
  return table == nullptr ? 0 : table->entry_count;
}

uint32_t hash_value(const void* key, int key_length) {
  // A null or empty key hashes to 0 without reading any byte.
  if (key == nullptr || key_length <= 0) return 0;
  const auto* bytes = static_cast<const unsigned char*>(key);
  uint32_t hash = 0;
  for (int i = 0; i < key_length; ++i) {
    // Each byte is XORed into the low 8 bits to pick a table value, and the hash shifted right 8
    // is XORed with it: from hash 0, a first byte 0x41 makes the hash HASH_TABLE_VALUES[0x41].
    hash = (hash >> 8) ^ HASH_TABLE_VALUES[(hash ^ bytes[i]) & 0xFF];
  }
  return hash;
}

}  // namespace vq
