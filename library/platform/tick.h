// The millisecond tick (the library's GetTickCount) and the virtual clock that
// tests put in its place.
//
// The tick is an unsigned 32-bit count of milliseconds that wraps every
// 2^32 ms (about 49.7 days). Every timer of the library reads it through
// tick_now() and compares ticks only through the helpers below, so comparisons
// stay right across the wrap.
//
// Virtual clock: once a test calls virtual_clock_start(), tick_now() returns
// virtual time, which moves only through virtual_clock_advance() and through
// waits. A readability wait (net_wait_readable) that finds nothing ready within
// a short real grace period advances virtual time by its whole time-out and
// returns at once, so a 90 000 ms time-out runs in milliseconds of real time and
// always at the same virtual instants. The grace period lets a peer on another
// thread deliver what it is about to send before virtual time jumps.
#pragma once

#include <cstdint>

namespace vq {

uint32_t tick_now();

// Milliseconds from `earlier` to `later`, modulo 2^32.
constexpr uint32_t tick_since(uint32_t later, uint32_t earlier) { return later - earlier; }
// Whether `now` is at or past `deadline`, for a deadline less than 2^31 ms away.
constexpr bool tick_reached(uint32_t now, uint32_t deadline) {
  return static_cast<int32_t>(now - deadline) >= 0;
}

// Whether more than `interval` ms have passed from `since` to `now`. A `since`
// stamped after `now` was read (a send during the same pass) counts as no time
// passed, not as a wrapped, enormous interval.
constexpr bool tick_expired(uint32_t now, uint32_t since, uint32_t interval) {
  return static_cast<int32_t>(now - since) > static_cast<int32_t>(interval);
}

// Sleeps for `milliseconds` (under the virtual clock: advances it instead).
void tick_sleep(int milliseconds);

// Real grace period of a virtual wait, in milliseconds, unless the test names one.
inline constexpr int VIRTUAL_CLOCK_DEFAULT_GRACE_MS = 20;

void virtual_clock_start(uint32_t start_tick, int grace_ms = VIRTUAL_CLOCK_DEFAULT_GRACE_MS);
void virtual_clock_stop();
bool virtual_clock_active();
void virtual_clock_advance(uint32_t milliseconds);
int virtual_clock_grace_ms();

}  // namespace vq
