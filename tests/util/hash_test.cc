#include "util/hash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace vq {
namespace {

// The hash of one byte b is T[b], so one-byte keys read the fixed rows of T.
// Two-byte keys chosen so that the second step lands on a fixed row check
// the shift and the XOR of the update.
struct HashValueCase {
  std::vector<unsigned char> key;
  uint32_t expected;
};

void PrintTo(const HashValueCase& c, std::ostream* out) {
  *out << ::testing::PrintToString(c.key);
}

class HashValueTest : public ::testing::TestWithParam<HashValueCase> {};

TEST_P(HashValueTest, MatchesTheFixedRows) {
  const HashValueCase& c = GetParam();
  EXPECT_EQ(hash_value(c.key.data(), static_cast<int>(c.key.size())), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, HashValueTest,
                         ::testing::Values(HashValueCase{{0x00}, 0x7BE9C1BD},
                                           HashValueCase{{0x01}, 0x088AA102},
                                           HashValueCase{{0x02}, 0x3D38509B},
                                           HashValueCase{{0xFF}, 0x5F80DC7C},
                                           // T[0] = 0x7BE9C1BD; 0xBD ^ 0xBD picks T[0] again.
                                           HashValueCase{{0x00, 0xBD}, 0x007BE9C1 ^ 0x7BE9C1BD},
                                           // T[0] low byte 0xBD ^ 0x42 = 0xFF picks T[255].
                                           HashValueCase{{0x00, 0x42}, 0x007BE9C1 ^ 0x5F80DC7C},
                                           // T[255] low byte 0x7C ^ 0x7E = 0x02 picks T[2].
                                           HashValueCase{{0xFF, 0x7E}, 0x005F80DC ^ 0x3D38509B}),
                         [](const ::testing::TestParamInfo<HashValueCase>& info) {
                           std::string name = "Key";
                           for (unsigned char byte : info.param.key)
                             name += "_" + std::to_string(byte);
                           return name;
                         });

TEST(HashValue, EmptyKeyHashesToZero) {
  EXPECT_EQ(hash_value("", 0), 0u);
  EXPECT_EQ(hash_value(nullptr, 0), 0u);
}

// Every payload in these tests is this size: the avatar table's.
constexpr int PAYLOAD_SIZE = 19;

class HashTableTest : public ::testing::Test {
 protected:
  void SetUp() override { table_ = hash_create(101); }
  void TearDown() override { hash_destroy(table_); }

  hash_entry* insert(const std::string& key, int* existed = nullptr) {
    int ignored = -1;
    return hash_insert(table_, static_cast<int>(key.size()), key.data(), PAYLOAD_SIZE,
                       existed != nullptr ? existed : &ignored);
  }
  hash_entry* find(const std::string& key) {
    return hash_find(table_, static_cast<int>(key.size()), key.data());
  }
  int remove(const std::string& key) {
    return hash_remove(table_, static_cast<int>(key.size()), key.data());
  }

  hash_table* table_ = nullptr;
};

TEST_F(HashTableTest, SameKeyTwiceGivesTheSameEntryAndCountsOnce) {
  int existed = -1;
  hash_entry* first = insert("lobby", &existed);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(existed, 0);
  std::memset(hash_data(first), 0x5A, PAYLOAD_SIZE);

  hash_entry* second = insert("lobby", &existed);
  EXPECT_EQ(second, first);
  EXPECT_EQ(existed, 1);
  EXPECT_EQ(hash_count(table_), 1);
  // The payload of an existing entry is left as it was.
  const auto* payload = static_cast<const unsigned char*>(hash_data(second));
  for (int i = 0; i < PAYLOAD_SIZE; ++i)
    EXPECT_EQ(payload[i], 0x5A) << "byte " << i;
}

TEST_F(HashTableTest, RemoveAbsentKeyChangesNothing) {
  insert("kept");
  EXPECT_EQ(remove("absent"), 0);
  EXPECT_EQ(hash_count(table_), 1);
  EXPECT_NE(find("kept"), nullptr);

  EXPECT_EQ(remove("kept"), 1);
  EXPECT_EQ(find("kept"), nullptr);
  EXPECT_EQ(hash_count(table_), 0);
  EXPECT_EQ(remove("kept"), 0);
}

TEST_F(HashTableTest, KeyAndItsPrefixAreDistinct) {
  const std::vector<std::string> keys = {"", "a", "ab", "abc"};
  std::vector<hash_entry*> entries;
  for (const std::string& key : keys) {
    int existed = -1;
    entries.push_back(insert(key, &existed));
    ASSERT_NE(entries.back(), nullptr);
    EXPECT_EQ(existed, 0) << "key \"" << key << "\"";
  }
  EXPECT_EQ(hash_count(table_), 4);
  for (size_t i = 0; i < keys.size(); ++i)
    EXPECT_EQ(find(keys[i]), entries[i]);

  EXPECT_EQ(remove("ab"), 1);
  EXPECT_EQ(find("ab"), nullptr);
  EXPECT_EQ(find("abc"), entries[3]);
  EXPECT_EQ(find("a"), entries[1]);
}

TEST_F(HashTableTest, ZeroLengthKeysAreOneKey) {
  int existed = -1;
  hash_entry* entry = hash_insert(table_, 0, "first", PAYLOAD_SIZE, &existed);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(existed, 0);
  EXPECT_EQ(hash_insert(table_, 0, "second", PAYLOAD_SIZE, &existed), entry);
  EXPECT_EQ(existed, 1);
  EXPECT_EQ(hash_find(table_, 0, nullptr), entry);
  EXPECT_EQ(hash_count(table_), 1);
  EXPECT_EQ(hash_remove(table_, 0, "third"), 1);
  EXPECT_EQ(hash_count(table_), 0);
}

// A signed modulo would send a hash with its top bit set to a negative bucket.
TEST(HashTable, KeysWithTopBitSetLandInAValidBucket) {
  std::vector<uint16_t> keys;
  for (uint32_t n = 0; n < 65536 && keys.size() < 20; ++n) {
    auto key = static_cast<uint16_t>(n);
    if (hash_value(&key, sizeof key) & 0x80000000u) keys.push_back(key);
  }
  ASSERT_EQ(keys.size(), 20u);

  for (int bucket_count : {1, 7, 101, 1000003}) {
    hash_table* table = hash_create(bucket_count);
    ASSERT_NE(table, nullptr);
    for (uint16_t key : keys) {
      hash_entry* entry = hash_insert(table, sizeof key, &key, PAYLOAD_SIZE, nullptr);
      ASSERT_NE(entry, nullptr);
      EXPECT_EQ(hash_find(table, sizeof key, &key), entry);
    }
    EXPECT_EQ(hash_count(table), static_cast<int>(keys.size()));
    hash_destroy(table);
  }
}

// With one bucket every key shares a chain: unlinking the newest (head), a
// middle entry and the oldest (tail) must leave the others reachable. The
// table is destroyed with the rest of the chain still in it.
TEST(HashTable, OneChainSurvivesRemovalsAnywhere) {
  hash_table* table = hash_create(1);
  ASSERT_NE(table, nullptr);
  std::vector<std::string> keys;
  for (int i = 0; i < 10; ++i)
    keys.push_back("avatar " + std::to_string(i));
  for (const std::string& key : keys) {
    ASSERT_NE(hash_insert(table, static_cast<int>(key.size()), key.data(), 4, nullptr), nullptr);
  }
  for (int removed : {9, 5, 0}) {
    const std::string& key = keys[removed];
    EXPECT_EQ(hash_remove(table, static_cast<int>(key.size()), key.data()), 1) << key;
  }
  EXPECT_EQ(hash_count(table), 7);
  for (int i = 0; i < 10; ++i) {
    bool gone = i == 9 || i == 5 || i == 0;
    const std::string& key = keys[i];
    EXPECT_EQ(hash_find(table, static_cast<int>(key.size()), key.data()) == nullptr, gone) << key;
  }
  hash_destroy(table);
}

// Chains in many buckets, all freed by the destroy in TearDown (the sanitizer
// build reports a leak otherwise).
TEST_F(HashTableTest, ManyKeysAllFoundThenDestroyedWithChains) {
  for (int i = 0; i < 1000; ++i)
    ASSERT_NE(insert("world" + std::to_string(i)), nullptr);
  EXPECT_EQ(hash_count(table_), 1000);
  for (int i = 0; i < 1000; i += 2)
    EXPECT_EQ(remove("world" + std::to_string(i)), 1);
  EXPECT_EQ(hash_count(table_), 500);
  for (int i = 0; i < 1000; ++i) {
    EXPECT_EQ(find("world" + std::to_string(i)) == nullptr, i % 2 == 0) << i;
  }
}

// Writing the whole payload must neither run past the entry nor touch the key,
// whatever the key's length; the payload is aligned for pointers.
TEST_F(HashTableTest, PayloadIsAlignedAndApartFromTheKey) {
  const std::string long_key(HASH_MAX_KEY_LENGTH, 'k');
  std::vector<std::string> keys = {long_key};
  for (int length = 0; length <= 9; ++length)
    keys.push_back(std::string(length, 'k'));
  for (const std::string& key : keys) {
    hash_entry* entry = insert(key);
    ASSERT_NE(entry, nullptr) << key.size();
    void* payload = hash_data(entry);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(payload) % alignof(void*), 0u) << key.size();
    std::memset(payload, 0xEE, PAYLOAD_SIZE);
  }
  for (const std::string& key : keys)
    EXPECT_NE(find(key), nullptr) << key.size();
}

TEST_F(HashTableTest, ZeroSizedPayloadIsAllowed) {
  int existed = -1;
  EXPECT_NE(hash_insert(table_, 3, "abc", 0, &existed), nullptr);
  EXPECT_EQ(existed, 0);
}

// Bad arguments come back as null or 0 with the table and the existed flag
// untouched.
struct BadInsertCase {
  const char* name;
  int key_length;
  const void* key;
  int payload_size;
};

void PrintTo(const BadInsertCase& c, std::ostream* out) {
  *out << c.name;
}

class HashBadInputTest : public ::testing::TestWithParam<BadInsertCase> {};

TEST_P(HashBadInputTest, RefusedWithoutHarm) {
  const BadInsertCase& c = GetParam();
  hash_table* table = hash_create(101);
  ASSERT_NE(table, nullptr);
  int existed = -1;
  EXPECT_EQ(hash_insert(table, c.key_length, c.key, c.payload_size, &existed), nullptr);
  EXPECT_EQ(existed, -1);
  EXPECT_EQ(hash_count(table), 0);
  EXPECT_EQ(hash_find(table, c.key_length, c.key), nullptr);
  EXPECT_EQ(hash_remove(table, c.key_length, c.key), 0);
  hash_destroy(table);
}

const char KEY_BYTES[8] = "abcdefg";

INSTANTIATE_TEST_SUITE_P(
    Cases, HashBadInputTest,
    ::testing::Values(BadInsertCase{"NegativeKeyLength", -1, KEY_BYTES, 4},
                      BadInsertCase{"KeyLengthPastMaximum", HASH_MAX_KEY_LENGTH + 1, KEY_BYTES, 4},
                      BadInsertCase{"NullKeyWithLength", 3, nullptr, 4},
                      BadInsertCase{"NegativePayload", 3, KEY_BYTES, -1}),
    [](const ::testing::TestParamInfo<BadInsertCase>& info) { return info.param.name; });

TEST(HashTable, NullTableAndBadBucketCounts) {
  int existed = -1;
  EXPECT_EQ(hash_insert(nullptr, 3, "abc", 4, &existed), nullptr);
  EXPECT_EQ(existed, -1);
  EXPECT_EQ(hash_find(nullptr, 3, "abc"), nullptr);
  EXPECT_EQ(hash_remove(nullptr, 3, "abc"), 0);
  EXPECT_EQ(hash_count(nullptr), 0);
  EXPECT_EQ(hash_data(nullptr), nullptr);
  EXPECT_EQ(hash_create(0), nullptr);
  EXPECT_EQ(hash_create(-5), nullptr);
}

}  // namespace
}  // namespace vq
