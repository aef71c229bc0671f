// Many bots in one process against the real local server (vq-sandbox, run by
// the tests' harness on a fresh database):
//   BM_BotsEnterAndBuild/N  N bots log in as one citizen, enter one world and
//                           each add an object; ms_per_bot is the mean cost.
//   BM_IdlePass/N           one vq_wait(0) with N entered bots and nothing
//                           to read: what every pass of the pump costs a
//                           program that runs N bots (us_per_pass).
// Each bot holds two connections in this process and two in the server's, so
// the descriptor limit is raised for both before the server starts.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/sandbox_process.h"
#include "vq.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kPassword = "benchmark password";

void raise_descriptor_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? 65536 : limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

// A started server with one citizen and one world, and `count` bots in it.
struct Crowd {
  vq::testing::SandboxProcess server;
  int citizen = 0;
  std::vector<void*> bots;

  bool start() {
    raise_descriptor_limit();
    citizen = server.AddCitizen("Crowd", kPassword);
    return citizen > 0 && server.AddWorld("crowd") && server.Start();
  }
  bool enter(int count, bool build) {
    for (int i = 0; i < count; ++i) {
      void* bot = nullptr;
      if (vq_create("127.0.0.1", server.universe_port(), &bot) != 0) return false;
      std::string name = "Bot" + std::to_string(i);
      vq_int_set(VQ_LOGIN_CITIZEN, citizen);
      vq_string_set(VQ_LOGIN_PRIVILEGE_PASSWORD, kPassword);
      vq_string_set(VQ_LOGIN_NAME, name.c_str());
      if (vq_login() != 0) return false;
      vq_instance_set(bot);
      if (vq_enter("crowd", 0) != 0) return false;
      bots.push_back(bot);
      if (!build) continue;
      vq_instance_set(bot);
      vq_int_set(VQ_OBJECT_X, (i % 50) * 1000 + 500);
      vq_int_set(VQ_OBJECT_Z, (i / 50) * 1000 + 500);
      vq_string_set(VQ_OBJECT_NAME, "stone.rwx");
      if (vq_object_add() != 0) return false;
    }
    return true;
  }
};

void BM_BotsEnterAndBuild(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    vq_init(VQ_INTERFACE_VERSION);
    Crowd crowd;
    if (!crowd.start()) {
      state.SkipWithError("the server did not start");
      vq_term();
      return;
    }
    auto start = Clock::now();
    bool done = crowd.enter(count, true);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    vq_term();
    if (!done) {
      state.SkipWithError("a bot failed");
      return;
    }
    state.SetIterationTime(seconds);
    state.counters["ms_per_bot"] = seconds * 1000 / count;
  }
}
BENCHMARK(BM_BotsEnterAndBuild)
    ->Arg(200)
    ->Arg(1000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_IdlePass(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  vq_init(VQ_INTERFACE_VERSION);
  Crowd crowd;
  if (!crowd.start() || !crowd.enter(count, false)) {
    state.SkipWithError("the bots did not enter");
    vq_term();
    return;
  }
  // Let the avatar announcements settle first.
  for (int i = 0; i < 50; ++i)
    vq_wait(10);
  for (auto _ : state)
    vq_wait(0);
  state.counters["us_per_pass"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 1e-6,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  vq_term();
}
BENCHMARK(BM_IdlePass)->Arg(10)->Arg(200)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
