// vq-sandbox: the local universe and world server, and its administration.
#include <csignal>
#include <cstdio>

#include "sandbox/admin.h"

namespace {

std::atomic<bool> stop_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the stop flag is set from a signal handler");

extern "C" void request_stop(int) {
  stop_requested.store(true);
}

}  // namespace

int main(int argc, char** argv) {
  struct sigaction on_stop {};
  on_stop.sa_handler = request_stop;
  sigemptyset(&on_stop.sa_mask);
  // No SA_RESTART: a signal cuts the loop's wait short, so it stops at once.
  sigaction(SIGINT, &on_stop, nullptr);
  sigaction(SIGTERM, &on_stop, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  return vq::sandbox::command_line_run(argc, argv, stdin, stdout, stderr, stop_requested);
}
