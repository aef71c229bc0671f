/*
 * Checks the wrapping 32-bit millisecond tick: tick_since and tick_reached against deadlines on
 * both sides of 2^32, tick_now against CLOCK_MONOTONIC, and the virtual clock, which holds its
 * time until advanced, wraps like the real tick and goes inactive when stopped or when a
 * testing::VirtualClock leaves scope. The real-clock test asserts that no virtual clock is active,
 * so each virtual-clock test ends with none running.
 */
#include "platform/tick.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cstdint>

#include "support/test_support.h"

namespace vq {
namespace {

// since is now minus deadline modulo 2^32, e.g. 0x10 − 0xFFFFFFF0 = 0x20; reached holds when that
// is below 2^31.
struct tick_case {
  uint32_t now;
  uint32_t deadline;
  uint32_t since;  // tick_since(now, deadline)
  bool reached;
};

// Deadlines on both sides of the 2^32 wrap.
constexpr tick_case tick_cases[] = {
    {0xFFFFFFF0u, 0xFFFFFFF0u, 0, true},
    {0xFFFFFFF0u, 0xFFFFFFFFu, 0xFFFFFFF1u, false},
    {0xFFFFFFF0u, 0x00000010u, 0xFFFFFFE0u, false},
    {0xFFFFFFFFu, 0x00000000u, 0xFFFFFFFFu, false},
    {0x00000000u, 0xFFFFFFFFu, 1, true},
    {0x00000010u, 0xFFFFFFF0u, 0x20, true},
    {0x00007530u, 0xFFFF8AD0u, 60000, true},
    {0xFFFF8AD0u, 0x00007530u, static_cast<uint32_t>(-60000), false},
    {0x7FFFFFFFu, 0x00000000u, 0x7FFFFFFFu, true},
};

TEST(TickCompare, AcrossTheWrap) {
  for (const tick_case& c : tick_cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << "now " << c.now << " deadline " << c.deadline);
    EXPECT_EQ(tick_since(c.now, c.deadline), c.since);
    EXPECT_EQ(tick_reached(c.now, c.deadline), c.reached);
  }
}

TEST(TickReal, FollowsTheMonotonicClockInMilliseconds) {
  ASSERT_FALSE(virtual_clock_active());
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const auto expected = static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                                              static_cast<uint64_t>(now.tv_nsec) / 1000000u);
  // A tick_now behind the measurement would wrap to nearly 2^32 and fail the bound.
  EXPECT_LT(tick_since(tick_now(), expected), 1000u);
}

TEST(VirtualClock, MovesOnlyWhenAdvanced) {
  {
    testing::VirtualClock clock(0xFFFFFF00u, 5);
    EXPECT_TRUE(virtual_clock_active());
    EXPECT_EQ(virtual_clock_grace_ms(), 5);
    EXPECT_EQ(tick_now(), 0xFFFFFF00u);
    EXPECT_EQ(tick_now(), 0xFFFFFF00u);
    // 0xFFFFFF00 + 0x100 carries past 2^32 and wraps to 0.
    virtual_clock_advance(0x100);
    EXPECT_EQ(tick_now(), 0u);
    virtual_clock_advance(90000);
    EXPECT_EQ(tick_now(), 90000u);
  }
  EXPECT_FALSE(virtual_clock_active());
}

TEST(VirtualClock, DefaultGraceAndRestart) {
  virtual_clock_start(42);
  EXPECT_EQ(virtual_clock_grace_ms(), VIRTUAL_CLOCK_DEFAULT_GRACE_MS);
  virtual_clock_advance(8);
  EXPECT_EQ(tick_now(), 50u);
  // A new start sets time afresh rather than carrying the old value on.
  virtual_clock_start(7, 0);
  EXPECT_EQ(tick_now(), 7u);
  EXPECT_EQ(virtual_clock_grace_ms(), 0);
  virtual_clock_stop();
  EXPECT_FALSE(virtual_clock_active());
}

}  // namespace
}  // namespace vq
