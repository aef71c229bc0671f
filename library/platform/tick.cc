#include "platform/tick.h"

#include <errno.h>
#include <time.h>

#include <atomic>

namespace vq {

namespace {

// The library's own thread drives the pump while a test peer on another thread
// reads the tick, so the virtual state is shared and kept in atomics.
std::atomic<bool> virtual_active{false};
std::atomic<uint32_t> virtual_now{0};
std::atomic<int> virtual_grace{VIRTUAL_CLOCK_DEFAULT_GRACE_MS};

}  // namespace

uint32_t tick_now() {
  if (virtual_active.load()) return virtual_now.load();
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Truncating to 32 bits wraps every 2^32 ms, as the original tick does.
  const uint64_t milliseconds =
      static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(milliseconds);
}

void virtual_clock_start(uint32_t start_tick, int grace_ms) {
  virtual_now.store(start_tick);
  virtual_grace.store(grace_ms < 0 ? 0 : grace_ms);
  virtual_active.store(true);
}

void virtual_clock_stop() {
  virtual_active.store(false);
}

bool virtual_clock_active() {
  return virtual_active.load();
}

void virtual_clock_advance(uint32_t milliseconds) {
  virtual_now.fetch_add(milliseconds);
}

int virtual_clock_grace_ms() {
  return virtual_grace.load();
}

void tick_sleep(int milliseconds) {
  if (milliseconds <= 0) return;
  if (virtual_clock_active()) {
    virtual_clock_advance(static_cast<uint32_t>(milliseconds));
    return;
  }
  timespec delay{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  while (nanosleep(&delay, &delay) != 0 && errno == EINTR) {
  }
}

}  // namespace vq
