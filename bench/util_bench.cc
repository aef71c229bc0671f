/*
 * Times the library's random number generator, its hash of one 8-byte key, and its hash table
 * holding 1000 keys in 101 buckets, reporting items or bytes per second. Each benchmark builds its
 * own table or seed before the timed loop and releases it afterwards.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "util/hash.h"
#include "util/random.h"

namespace {

void BM_RandomNext(benchmark::State& state) {
  // A fixed seed makes every run draw the same sequence, so results from separate runs compare.
  vq::random_seed(4357);
  for (auto _ : state)
    benchmark::DoNotOptimize(vq::random_next());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RandomNext);

void BM_HashValue8Bytes(benchmark::State& state) {
  const char key[8] = {'w', 'o', 'r', 'l', 'd', '0', '0', '7'};
  for (auto _ : state) {
    // Marking the key as used on every pass stops the compiler from hashing the constant once
    // outside the loop.
    benchmark::DoNotOptimize(key);
    benchmark::DoNotOptimize(vq::hash_value(key, sizeof key));
  }
  state.SetBytesProcessed(state.iterations() * sizeof key);
}
BENCHMARK(BM_HashValue8Bytes);

std::vector<std::string> thousand_keys() {
  std::vector<std::string> keys;
  for (int i = 0; i < 1000; ++i)
    keys.push_back("world" + std::to_string(i));
  return keys;
}

// Fills a 101-bucket table (the size the library uses) with 1000 keys and
// empties it again.
void BM_HashInsertRemove(benchmark::State& state) {
  const std::vector<std::string> keys = thousand_keys();
  vq::hash_table* table = vq::hash_create(101);
  for (auto _ : state) {
    for (const std::string& key : keys) {
      int existed;
      benchmark::DoNotOptimize(
          vq::hash_insert(table, static_cast<int>(key.size()), key.data(), 14, &existed));
    }
    // Every key is removed again in the same pass, so each iteration starts from an empty table
    // and all 1000 inserts add new entries.
    for (const std::string& key : keys) {
      vq::hash_remove(table, static_cast<int>(key.size()), key.data());
    }
  }
  vq::hash_destroy(table);
  state.SetItemsProcessed(state.iterations() * keys.size());
}
BENCHMARK(BM_HashInsertRemove);

void BM_HashFind(benchmark::State& state) {
  const std::vector<std::string> keys = thousand_keys();
  vq::hash_table* table = vq::hash_create(101);
  for (const std::string& key : keys) {
    // The table is filled once before timing, so the loop measures lookups alone, and every lookup
    // finds a present key.
    vq::hash_insert(table, static_cast<int>(key.size()), key.data(), 14, nullptr);
  }
  for (auto _ : state) {
    for (const std::string& key : keys) {
      benchmark::DoNotOptimize(vq::hash_find(table, static_cast<int>(key.size()), key.data()));
    }
  }
  vq::hash_destroy(table);
  state.SetItemsProcessed(state.iterations() * keys.size());
}
BENCHMARK(BM_HashFind);

}  // namespace
