// The library's one pseudo-random generator: MT19937 in its 1998 reference form,
// seeded by the linear-congruential rule with multiplier 69069. Shared by all
// instances; seeded by vq_init, read by vq_random and the object requests.
#pragma once

#include <cstdint>

namespace vq {

void random_seed(uint32_t seed);
uint32_t random_next();

}  // namespace vq
