/*
 * Generates the keystream of the stream cipher. rc4_init builds a permuted table of 0 to 255 from
 * the key. rc4_next, rc4_skip and rc4_crypt each step that table and its two indices forward. A
 * state therefore produces one keystream only, so whatever sequence of those calls is made on it
 * decides every later byte.
 */
#include "transport/rc4.h"

#include <cstdint>
#include <new>

namespace vq {

// The table stays a permutation of 0 to 255 because every step only swaps two of its entries.
struct rc4_state {
  // Both indices stay within 0 to 255.
  int32_t i;
  int32_t j;
  unsigned char table[256];
};

rc4_state* rc4_init(const unsigned char* key, int key_length) {
  if (key == nullptr || key_length <= 0 || key_length > 256) return nullptr;
  rc4_state* state = new (std::nothrow) rc4_state;
  if (state == nullptr) return nullptr;
  unsigned char* table = state->table;
  for (int k = 0; k < 256; ++k)
    table[k] = static_cast<unsigned char>(k);
  unsigned int t = 0;
  for (int k = 0; k < 256; ++k) {
    // The key is reused cyclically: with key_length 5, position 7 mixes in key[2]; the mask keeps
    // t a valid table index.
    t = (t + table[k] + key[k % key_length]) & 0xFF;
    unsigned char swap = table[k];
    table[k] = table[t];
    table[t] = swap;
  }
  state->i = 0;
  state->j = 0;
  return state;
}

void rc4_destroy(rc4_state* state) {
  delete state;
}

unsigned char rc4_next(rc4_state* state) {
  if (state == nullptr) return 0;
  unsigned char* table = state->table;
  // i is advanced before use, so the first byte after init comes from the swap at table[1].
  unsigned int i = (static_cast<unsigned int>(state->i) + 1) & 0xFF;
  unsigned int j = (static_cast<unsigned int>(state->j) + table[i]) & 0xFF;
  unsigned char swap = table[i];
  table[i] = table[j];
  table[j] = swap;
  state->i = static_cast<int32_t>(i);
  state->j = static_cast<int32_t>(j);
  return table[(table[i] + table[j]) & 0xFF];
}

void rc4_skip(rc4_state* state, unsigned int count) {
  if (state == nullptr) return;
  // For a count of 70000 only 4464 bytes are discarded.
  unsigned int discard = count & 0xFFFF;
  unsigned char* table = state->table;
  unsigned int i = static_cast<unsigned int>(state->i);
  unsigned int j = static_cast<unsigned int>(state->j);
  // Each round makes the same swap as rc4_next but computes no output byte, leaving the state as
  // after that many rc4_next calls.
  for (unsigned int n = 0; n < discard; ++n) {
    i = (i + 1) & 0xFF;
    unsigned char a = table[i];
    j = (j + a) & 0xFF;
    table[i] = table[j];
    table[j] = a;
  }
  state->i = static_cast<int32_t>(i);
  state->j = static_cast<int32_t>(j);
}

unsigned char rc4_crypt_byte(rc4_state* state, unsigned char byte) {
  return static_cast<unsigned char>(byte ^ rc4_next(state));
}

void rc4_crypt(rc4_state* state, unsigned char* buffer, int length) {
  if (state == nullptr || buffer == nullptr || length <= 0) return;
  // Indices and table live in locals for the whole loop: kept in the record
  // they would be reloaded and stored for every byte, which makes the loop
  // several times slower.
  unsigned char* __restrict table = state->table;
  unsigned char* __restrict bytes = buffer;
  unsigned int i = static_cast<unsigned int>(state->i);
  unsigned int j = static_cast<unsigned int>(state->j);
  int n = 0;
  // Two keystream bytes per round, applied together: the second step's table
  // reads need not wait for the first byte's store (about 15% faster).
  for (; n + 1 < length; n += 2) {
    i = (i + 1) & 0xFF;
    unsigned int a = table[i];
    j = (j + a) & 0xFF;
    unsigned int b = table[j];
    table[i] = static_cast<unsigned char>(b);
    table[j] = static_cast<unsigned char>(a);
    // a and b are the values swapped into table[j] and table[i], so this is the byte rc4_next
    // would return.
    unsigned char first = table[(a + b) & 0xFF];
    i = (i + 1) & 0xFF;
    a = table[i];
    j = (j + a) & 0xFF;
    b = table[j];
    table[i] = static_cast<unsigned char>(b);
    table[j] = static_cast<unsigned char>(a);
    unsigned char second = table[(a + b) & 0xFF];
    bytes[n] ^= first;
    bytes[n + 1] ^= second;
  }
  if (n < length) {
    i = (i + 1) & 0xFF;
    unsigned int a = table[i];
    j = (j + a) & 0xFF;
    unsigned int b = table[j];
    table[i] = static_cast<unsigned char>(b);
    table[j] = static_cast<unsigned char>(a);
    bytes[n] ^= table[(a + b) & 0xFF];
  }
  // Storing the indices back lets the next call continue the same keystream.
  state->i = static_cast<int32_t>(i);
  state->j = static_cast<int32_t>(j);
}

}  // namespace vq
