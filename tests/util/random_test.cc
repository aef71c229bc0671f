#include "util/random.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "vq.h"

namespace vq {
namespace {

// Taken while the program starts, before any test can seed the generator: an
// unseeded generator gives 0, and keeps giving 0 through two regenerations.
std::vector<int> take_unseeded_numbers() {
  std::vector<int> numbers;
  for (int i = 0; i < 1300; ++i)
    numbers.push_back(vq_random());
  return numbers;
}
const std::vector<int> unseeded_numbers = take_unseeded_numbers();

TEST(Random, UnseededGeneratorGivesZeroAgainAndAgain) {
  for (size_t i = 0; i < unseeded_numbers.size(); ++i) {
    ASSERT_EQ(unseeded_numbers[i], 0) << "number " << i + 1;
  }
}

// A straightforward MT19937 with the modulo indexing of its description, to
// compare the library's against far past the first regeneration.
class ReferenceTwister {
 public:
  explicit ReferenceTwister(uint32_t seed) {
    words_[0] = seed;
    for (int i = 1; i < 624; ++i)
      words_[i] = 69069u * words_[i - 1];
  }

  uint32_t next() {
    if (index_ == 624) {
      for (int k = 0; k < 624; ++k) {
        uint32_t y = (words_[k] & 0x80000000u) | (words_[(k + 1) % 624] & 0x7FFFFFFFu);
        words_[k] = words_[(k + 397) % 624] ^ (y >> 1) ^ ((y % 2 == 1) ? 0x9908B0DFu : 0u);
      }
      index_ = 0;
    }
    uint32_t y = words_[index_++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9D2C5680u;
    y ^= (y << 15) & 0xEFC60000u;
    y ^= y >> 18;
    return y;
  }

 private:
  uint32_t words_[624] = {};
  int index_ = 624;
};

struct KnownStartCase {
  uint32_t seed;
  std::vector<uint32_t> first_numbers;
};

void PrintTo(const KnownStartCase& c, std::ostream* out) {
  *out << "seed " << c.seed;
}

class RandomKnownStartTest : public ::testing::TestWithParam<KnownStartCase> {};

TEST_P(RandomKnownStartTest, StartsTheReferenceSequence) {
  const KnownStartCase& c = GetParam();
  random_seed(c.seed);
  for (size_t i = 0; i < c.first_numbers.size(); ++i) {
    EXPECT_EQ(random_next(), c.first_numbers[i]) << "number " << i + 1;
  }
  // The test's own reference agrees, so it can stand in for the rest.
  ReferenceTwister reference(c.seed);
  for (uint32_t expected : c.first_numbers)
    EXPECT_EQ(reference.next(), expected);
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomKnownStartTest,
                         ::testing::Values(KnownStartCase{4357,
                                                          {3510405877u, 4290933890u, 2191955339u}},
                                           KnownStartCase{1, {3796174982u}}),
                         [](const ::testing::TestParamInfo<KnownStartCase>& info) {
                           return "Seed" + std::to_string(info.param.seed);
                         });

// Numbers 625 to 1248 come from the second regeneration and 1249 on from the
// third; each regeneration reads words the previous step already rewrote.
TEST(Random, FollowsTheReferenceAcrossRegenerations) {
  for (uint32_t seed : {4357u, 0u, 0xFFFFFFFFu, 19650218u}) {
    random_seed(seed);
    ReferenceTwister reference(seed);
    for (int i = 1; i <= 2000; ++i) {
      ASSERT_EQ(random_next(), reference.next()) << "seed " << seed << ", number " << i;
    }
  }
}

TEST(Random, SameSeedGivesSameSequence) {
  random_seed(20231);
  std::vector<uint32_t> first;
  for (int i = 0; i < 700; ++i)
    first.push_back(random_next());
  random_seed(20231);
  for (int i = 0; i < 700; ++i)
    ASSERT_EQ(random_next(), first[i]) << "number " << i + 1;
}

// A reseed in the middle of a run starts the sequence over.
TEST(Random, ReseedMidwayRestarts) {
  random_seed(4357);
  for (int i = 0; i < 100; ++i)
    random_next();
  random_seed(4357);
  EXPECT_EQ(random_next(), 3510405877u);
}

// vq_random hands out the same numbers, those of 0x80000000 and above negative.
TEST(Random, VqRandomIsTheSignedNumber) {
  random_seed(4357);
  EXPECT_EQ(vq_random(), -784561419);   // 3510405877 - 2^32
  EXPECT_EQ(vq_random(), -4033406);     // 4290933890 - 2^32
  EXPECT_EQ(vq_random(), -2103011957);  // 2191955339 - 2^32
}

}  // namespace
}  // namespace vq
