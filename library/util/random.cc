#include "util/random.h"

#include "vq.h"

namespace vq {
namespace {

constexpr int STATE_WORDS = 624;
constexpr int SHIFT_DISTANCE = 397;
constexpr uint32_t MATRIX_A = 0x9908B0DF;
constexpr uint32_t UPPER_BIT = 0x80000000;
constexpr uint32_t LOWER_BITS = 0x7FFFFFFF;

// One generator for the whole library. Until the first seeding every word is 0
// and the index says "used up", so an unseeded generator regenerates an
// all-zero state and gives 0 for ever.
uint32_t random_state[STATE_WORDS];
int32_t random_index = STATE_WORDS;

inline uint32_t twist(uint32_t current, uint32_t next, uint32_t far) {
  uint32_t y = (current & UPPER_BIT) | (next & LOWER_BITS);
  return far ^ (y >> 1) ^ ((0u - (y & 1u)) & MATRIX_A);
}

// Regenerates the state in place, in increasing order, so that the words past
// 624 - 397 read words already regenerated. Split in three runs to keep the
// index arithmetic free of modulo.
void regenerate(uint32_t* words) {
  int k = 0;
  for (; k < STATE_WORDS - SHIFT_DISTANCE; ++k) {
    words[k] = twist(words[k], words[k + 1], words[k + SHIFT_DISTANCE]);
  }
  for (; k < STATE_WORDS - 1; ++k) {
    words[k] = twist(words[k], words[k + 1], words[k + SHIFT_DISTANCE - STATE_WORDS]);
  }
  words[STATE_WORDS - 1] = twist(words[STATE_WORDS - 1], words[0], words[SHIFT_DISTANCE - 1]);
}

}  // namespace

void random_seed(uint32_t seed) {
  uint32_t* words = random_state;
  uint32_t word = seed;
  words[0] = word;
  for (int i = 1; i < STATE_WORDS; ++i) {
    word *= 69069u;
    words[i] = word;
  }
  random_index = STATE_WORDS;
}

uint32_t random_next() {
  int32_t index = random_index;
  if (index >= STATE_WORDS || index < 0) {
    regenerate(random_state);
    index = 0;
  }
  uint32_t y = random_state[index];
  random_index = index + 1;
  y ^= y >> 11;
  y ^= (y << 7) & 0x9D2C5680u;
  y ^= (y << 15) & 0xEFC60000u;
  y ^= y >> 18;
  return y;
}

}  // namespace vq

// Numbers of 0x80000000 and above come out negative.
extern "C" VQ_API int vq_random(void) {
  return static_cast<int>(vq::random_next());
}
