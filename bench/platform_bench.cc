#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "platform/net.h"
#include "platform/tick.h"

namespace {

void BM_TickNow(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(vq::tick_now());
}
BENCHMARK(BM_TickNow);

// One wait over many idle sockets of which only the last has data: the cost
// the pump pays per pass for the number of connections it watches.
void BM_WaitReadableLastOfMany(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  std::vector<int> pairs;
  std::vector<vq::socket_handle> sockets;
  for (int i = 0; i < count; ++i) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
      state.SkipWithError("socketpair failed");
      break;
    }
    pairs.push_back(pair[0]);
    pairs.push_back(pair[1]);
    sockets.push_back(pair[0]);
  }
  if (static_cast<int>(sockets.size()) == count && count > 0) {
    if (write(pairs.back(), "x", 1) != 1) state.SkipWithError("write failed");
    for (auto _ : state) {
      benchmark::DoNotOptimize(vq::net_wait_readable(sockets.data(), count, 1000));
    }
  }
  for (int descriptor : pairs)
    close(descriptor);
}
BENCHMARK(BM_WaitReadableLastOfMany)->Arg(1)->Arg(64)->Arg(1000);

}  // namespace
