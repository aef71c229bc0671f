// The sandbox server: one universe and every running world of a store, served
// from one thread by one poll() loop.
//
// Rules of use:
// - server_create opens the store, listens on the universe port and on one
//   port per running world (the oldest world login names no world, so a world
//   is told apart by the port it was reached on), and writes the listening
//   lines to the log. Nothing throws; failures are reason codes.
// - server_pass serves whatever has arrived; server_run repeats it until the
//   stop flag is set (by a signal handler, or by a test on another thread).
// - A client that breaks the protocol or leaves too much unread is logged and
//   dropped; the other clients are not affected.
// - Passwords are never logged; a verified login is remembered only as a keyed
//   hash, forgotten when the citizen is changed or deleted.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

namespace vq::sandbox {

struct server;

struct server_options {
  // The database file; null or empty keeps everything in memory.
  const char* database = nullptr;
  // Dotted IPv4 address to listen on.
  const char* listen_address = "127.0.0.1";
  // Universe port; 0 takes any free port. A running world listens on the
  // port it had last time (kept in the database) when that is free, since
  // clients remember a world's address for a while; otherwise, with a fixed
  // port, on the ports after it in name order, and with 0 on any free port.
  int port = 5670;
  // Where log lines go; null means standard error.
  std::FILE* log = nullptr;
};

// Returns 0 and the running server; RC_NULL_POINTER (403), RC_OUT_OF_MEMORY
// (400), store_failed for a database that cannot be opened,
// RC_UNABLE_TO_CREATE_SOCKET (428) or RC_UNABLE_TO_CONNECT (429) when a port
// cannot be bound or listened on (the reason is logged).
int server_create(const server_options& options, server** result);
// Closes every connection and the store; null is allowed.
void server_destroy(server* host);

// The universe port, and the port of a running world (0 for none), host order.
int server_universe_port(const server* host);
int server_world_port(const server* host, const char* world_name);

// One pass: waits up to `wait_ms` for input, serves what came, sends what is
// queued, drops the clients that failed. Returns 0, or a reason code when the
// loop itself cannot go on (poll failed).
int server_pass(server* host, int wait_ms);
// Passes until `stop` becomes true (a lock-free atomic, so a signal handler
// may set it); then returns 0.
int server_run(server* host, const std::atomic<bool>& stop);

// Connections open now (universe and world), for tests.
int server_client_count(const server* host);

}  // namespace vq::sandbox
