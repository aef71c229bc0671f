// Loopback plumbing for the transport tests: a listener on 127.0.0.1 with a
// port of the system's choosing, and the server ends of the connections the
// library makes, written to and read from with plain POSIX calls so that the
// bytes on the wire are exactly the bytes a test writes down. Every wait is
// bounded in real time, so a test whose client misbehaves fails instead of
// hanging.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <vector>

namespace vq::testing {

using Bytes = std::vector<uint8_t>;

// Sets a socket's send or receive buffer size (SO_SNDBUF / SO_RCVBUF). Small
// buffers make the socket push back after a few kilobytes.
inline void set_buffer_size(int socket, int option, int bytes) {
  ASSERT_EQ(setsockopt(socket, SOL_SOCKET, option, &bytes, sizeof bytes), 0);
}

// Waits up to `timeout_ms` of real time for `events` on `socket`.
inline bool poll_for(int socket, short events, int timeout_ms) {
  pollfd entry{socket, events, 0};
  int ready;
  do {
    ready = poll(&entry, 1, timeout_ms);
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

// Bytes waiting to be read on `socket`.
inline int pending_bytes(int socket) {
  int count = 0;
  if (ioctl(socket, FIONREAD, &count) != 0) return -1;
  return count;
}

// Waits until at least `count` bytes are waiting on `socket` (real time).
inline bool wait_for_pending(int socket, int count, int timeout_ms = 5000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (pending_bytes(socket) < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    poll_for(socket, POLLIN, 1);
    usleep(200);
  }
  return true;
}

// The server end of one connection.
class PeerSocket {
 public:
  PeerSocket() = default;
  explicit PeerSocket(int socket) : socket_(socket) {}
  ~PeerSocket() { close(); }
  PeerSocket(PeerSocket&& other) noexcept : socket_(other.socket_) { other.socket_ = -1; }
  PeerSocket& operator=(PeerSocket&& other) noexcept {
    if (this != &other) {
      close();
      socket_ = other.socket_;
      other.socket_ = -1;
    }
    return *this;
  }

  int fd() const { return socket_; }
  bool valid() const { return socket_ >= 0; }

  void close() {
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
  }

  // Writes all of `bytes` (blocking).
  void send(const Bytes& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t sent = ::send(socket_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      ASSERT_GT(sent, 0) << "peer send failed, errno " << errno;
      done += static_cast<size_t>(sent);
    }
  }

  // Reads exactly `count` bytes, or fails the test after `timeout_ms`.
  Bytes read_exactly(size_t count, int timeout_ms = 5000) {
    Bytes bytes(count);
    size_t done = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (done < count) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "peer expected " << count << " bytes, got " << done;
        bytes.resize(done);
        return bytes;
      }
      if (!poll_for(socket_, POLLIN, 10)) continue;
      ssize_t got = ::recv(socket_, bytes.data() + done, count - done, 0);
      if (got == 0) {
        ADD_FAILURE() << "client closed after " << done << " of " << count << " bytes";
        bytes.resize(done);
        return bytes;
      }
      if (got > 0) done += static_cast<size_t>(got);
    }
    return bytes;
  }

  // Reads at most `limit` bytes that are there already, without waiting.
  Bytes read_available(size_t limit) {
    Bytes bytes(limit);
    ssize_t got = ::recv(socket_, bytes.data(), limit, MSG_DONTWAIT);
    bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return bytes;
  }

  // True when no byte arrives within `timeout_ms` of real time.
  bool silent_for(int timeout_ms) { return !poll_for(socket_, POLLIN, timeout_ms); }

 private:
  int socket_ = -1;
};

// A listening socket on 127.0.0.1, port chosen by the system.
class Listener {
 public:
  // `receive_buffer` > 0 shrinks SO_RCVBUF of every accepted connection.
  explicit Listener(int receive_buffer = 0) {
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_GE(socket_, 0);
    int reuse = 1;
    setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    // Set before listening, so that accepted connections inherit it and the
    // window is negotiated for it.
    if (receive_buffer > 0) set_buffer_size(socket_, SO_RCVBUF, receive_buffer);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    local.sin_port = 0;
    EXPECT_EQ(bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    EXPECT_EQ(listen(socket_, 128), 0);
    socklen_t length = sizeof local;
    EXPECT_EQ(getsockname(socket_, reinterpret_cast<sockaddr*>(&local), &length), 0);
    port_ = local.sin_port;
  }
  ~Listener() { close(); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // 127.0.0.1 and the port, network byte order, as tcp_create takes them.
  uint32_t address() const { return htonl(INADDR_LOOPBACK); }
  uint16_t port() const { return port_; }

  // The server end of the next connection (invalid after a failure).
  PeerSocket accept(int timeout_ms = 5000) {
    if (!poll_for(socket_, POLLIN, timeout_ms)) {
      ADD_FAILURE() << "no connection to accept";
      return PeerSocket();
    }
    int accepted = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
    EXPECT_GE(accepted, 0);
    return PeerSocket(accepted);
  }

  // Stops listening; later connects to the port are refused.
  void close() {
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
  }

 private:
  int socket_ = -1;
  uint16_t port_ = 0;
};

}  // namespace vq::testing
