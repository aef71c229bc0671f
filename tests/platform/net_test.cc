/*
 * Exercises the platform network layer: startup counting, strict dotted-quad parsing, the errno to
 * Winsock-code table and name resolution. Real loopback traffic then covers connect, send and
 * receive, and the rules of the readiness wait: index order, invalid entries, large arrays, high
 * descriptors, empty sets and the virtual clock. It ends with the watch set. Started brackets each
 * test with a startup and a cleanup that must balance. Connected adds one loopback pair, with the
 * client end made through the layer and the server end accepted with plain sockets.
 */
#include "platform/net.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/tick.h"
#include "support/test_support.h"

namespace vq {
namespace {

uint32_t address_of(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  // The bytes are copied in memory order, so the result is already in network byte order. For
  // example, 127, 0, 0, 1 equals htonl(0x7f000001).
  const uint8_t bytes[4] = {a, b, c, d};
  uint32_t address;
  std::memcpy(&address, bytes, sizeof address);
  return address;
}

const uint32_t loopback = address_of(127, 0, 0, 1);

// A listening socket on 127.0.0.1 with a port of the system's choosing.
// Returns the descriptor and stores the port (network byte order).
int listen_on_loopback(uint16_t* port) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = loopback;
  socklen_t length = sizeof address;
  // The zeroed address asks for a system-chosen port, which getsockname reads back. Any failing
  // step closes the socket and returns -1. A backlog of 8 leaves room for the second connections
  // the tests make.
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(listener, 8) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ADD_FAILURE() << "cannot listen on loopback: " << std::strerror(errno);
    if (listener >= 0) close(listener);
    return -1;
  }
  *port = address.sin_port;
  return listener;
}

class Started : public ::testing::Test {
 protected:
  // Every test on this fixture starts version 1.1 once, and TearDown expects the matching cleanup
  // to succeed.
  void SetUp() override { ASSERT_EQ(net_startup(NET_VERSION_1_1), 0); }
  void TearDown() override { EXPECT_EQ(net_cleanup(), 0); }
};

// One loopback connection: `client` made through the platform layer, `server`
// the accepted end.
class Connected : public Started {
 protected:
  void SetUp() override {
    Started::SetUp();
    uint16_t port = 0;
    listener = listen_on_loopback(&port);
    ASSERT_GE(listener, 0);
    client = net_socket();
    ASSERT_NE(client, NET_INVALID_SOCKET);
    ASSERT_EQ(net_connect(client, loopback, port), 0) << net_last_error();
    // This blocking accept returns at once, because net_connect has already completed the
    // connection.
    server = accept(listener, nullptr, nullptr);
    ASSERT_GE(server, 0);
  }
  void TearDown() override {
    // Each end is closed only if it was opened and not already taken over by a test, which sets it
    // to -1. The layer's cleanup then comes last.
    if (client != NET_INVALID_SOCKET) net_close(client);
    if (server >= 0) close(server);
    if (listener >= 0) close(listener);
    Started::TearDown();
  }

  // A second connection to the same listener.
  void connect_another(socket_handle* client_end, int* server_end) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    // The listener's port is read back rather than stored, and a second accept takes the new
    // connection.
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    *client_end = net_socket();
    ASSERT_EQ(net_connect(*client_end, loopback, address.sin_port), 0);
    *server_end = accept(listener, nullptr, nullptr);
    ASSERT_GE(*server_end, 0);
  }

  int listener = -1;
  socket_handle client = NET_INVALID_SOCKET;
  int server = -1;
};

TEST(NetStartup, CountedLikeTheOriginal) {
  // The test assumes no startup is still active. Calls made before startup must fail with
  // WSANOTINITIALISED, and a cleanup must fail as well.
  ASSERT_EQ(net_startup_count(), 0);
  EXPECT_EQ(net_socket(), NET_INVALID_SOCKET);
  EXPECT_EQ(net_last_error(), WSANOTINITIALISED);
  uint32_t address = 0;
  EXPECT_EQ(net_resolve("localhost", &address), WSANOTINITIALISED);
  EXPECT_EQ(net_cleanup(), NET_SOCKET_ERROR);
  EXPECT_EQ(net_last_error(), WSANOTINITIALISED);

  // Minor version in the high byte: 0x0001 is 1.0, 0x0100 is 0.1.
  for (uint16_t version : {0x0000, 0x0001, 0x0100, 0xFF00}) {
    EXPECT_EQ(net_startup(version), WSAVERNOTSUPPORTED) << std::hex << version;
  }
  EXPECT_EQ(net_startup_count(), 0);

  EXPECT_EQ(net_startup(NET_VERSION_1_1), 0);
  // Two successful startups need two cleanups. After the first cleanup sockets can still be made,
  // and a third cleanup fails.
  EXPECT_EQ(net_startup(0x0202), 0);
  EXPECT_EQ(net_startup_count(), 2);
  EXPECT_EQ(net_cleanup(), 0);
  const socket_handle still_started = net_socket();
  EXPECT_NE(still_started, NET_INVALID_SOCKET);
  net_close(still_started);
  EXPECT_EQ(net_cleanup(), 0);
  EXPECT_EQ(net_cleanup(), NET_SOCKET_ERROR);
  EXPECT_EQ(net_last_error(), WSANOTINITIALISED);
  EXPECT_EQ(net_startup_count(), 0);
}

struct address_case {
  const char* text;
  bool valid;
  uint8_t bytes[4];
};

// The table rejects every form other than four plain decimal parts of 0 to 255. That includes
// leading zeros, hex, short forms, a whole number, whitespace and signs.
constexpr address_case address_cases[] = {
    {"127.0.0.1", true, {127, 0, 0, 1}},
    {"0.0.0.0", true, {0, 0, 0, 0}},
    {"10.200.3.45", true, {10, 200, 3, 45}},
    {"255.255.255.254", true, {255, 255, 255, 254}},
    // The broadcast address is the same number as the failure value.
    {"255.255.255.255", true, {255, 255, 255, 255}},
    {nullptr, false, {}},
    {"", false, {}},
    {"localhost", false, {}},
    {"1.2.3", false, {}},
    {"1.2.3.4.5", false, {}},
    {"1.2.3.4.", false, {}},
    {".1.2.3", false, {}},
    {"1..2.3", false, {}},
    {"256.0.0.1", false, {}},
    {"1.2.3.1000", false, {}},
    {"1.2.3.0256", false, {}},
    {"01.2.3.4", false, {}},
    {"0x7f.0.0.1", false, {}},
    {"127.1", false, {}},
    {"2130706433", false, {}},
    {" 1.2.3.4", false, {}},
    {"1.2.3.4 ", false, {}},
    {"1.2.-3.4", false, {}},
    {"1.2.+3.4", false, {}},
};

TEST(NetInetAddr, OnlyStrictDottedQuads) {
  for (const address_case& c : address_cases) {
    SCOPED_TRACE(c.text == nullptr ? "(null)" : c.text);
    // Invalid text expects NET_INADDR_NONE, the same value the valid broadcast case gives, so the
    // return alone cannot tell the two apart.
    const uint32_t expected =
        c.valid ? address_of(c.bytes[0], c.bytes[1], c.bytes[2], c.bytes[3]) : NET_INADDR_NONE;
    EXPECT_EQ(net_inet_addr(c.text), expected);
  }
}

TEST(NetErrors, ErrnoToWinsock) {
  const struct {
    int errno_value;
    int expected;
  } cases[] = {
      {EWOULDBLOCK, WSAEWOULDBLOCK},   {EAGAIN, WSAEWOULDBLOCK},
      {ENOTCONN, WSAENOTCONN},         {ECONNREFUSED, WSAECONNREFUSED},
      {ECONNRESET, WSAECONNRESET},     {EPIPE, WSAECONNRESET},
      {ETIMEDOUT, WSAETIMEDOUT},       {EINPROGRESS, WSAEINPROGRESS},
      {EHOSTUNREACH, WSAEHOSTUNREACH}, {ENOTSOCK, WSAENOTSOCK},
      {EDOM, WSASYSCALLFAILURE},       {0, WSASYSCALLFAILURE},
  };
  for (const auto& c : cases) {
    // EDOM and 0 show that a value outside the mapped ones becomes WSASYSCALLFAILURE. EPIPE maps
    // to a reset, like ECONNRESET.
    EXPECT_EQ(net_error_from_errno(c.errno_value), c.expected) << std::strerror(c.errno_value);
  }
}

using NetResolve = Started;

TEST_F(NetResolve, LoopbackNameAndNamesThatCannotExist) {
  uint32_t address = 0;
  ASSERT_EQ(net_resolve("localhost", &address), 0);
  // Only the 127/8 network is required for localhost, not exactly 127.0.0.1.
  EXPECT_EQ(address & address_of(255, 0, 0, 0), address_of(127, 0, 0, 0));
  ASSERT_EQ(net_resolve("127.0.0.1", &address), 0);
  EXPECT_EQ(address, loopback);

  // Names under the reserved ".invalid" are answered without asking the network.
  for (const char* host :
       {"no-such-host.invalid", "A.B.INVALID.", "invalid", "", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(host == nullptr ? "(null)" : host);
    // The last error is cleared first, so the check below proves the failure set it. Presetting
    // the address shows that a failure leaves it untouched, even for null or empty names.
    net_set_last_error(0);
    address = 0x12345678;
    EXPECT_EQ(net_resolve(host, &address), WSAHOST_NOT_FOUND);
    EXPECT_EQ(net_last_error(), WSAHOST_NOT_FOUND);
    EXPECT_EQ(address, 0x12345678u);
  }
}

using NetConnect = Started;

TEST_F(NetConnect, ClosedPortIsRefused) {
  uint16_t port = 0;
  const int listener = listen_on_loopback(&port);
  ASSERT_GE(listener, 0);
  // The port was bound and then closed, so a connect to it is expected to be refused.
  close(listener);
  const socket_handle client = net_socket();
  ASSERT_NE(client, NET_INVALID_SOCKET);
  EXPECT_EQ(net_connect(client, loopback, port), NET_SOCKET_ERROR);
  EXPECT_EQ(net_last_error(), WSAECONNREFUSED);
  EXPECT_EQ(net_close(client), 0);
}

TEST_F(Connected, BytesBothWays) {
  ASSERT_EQ(net_send(client, "ping", 4), 4);
  char buffer[8] = {};
  ASSERT_EQ(recv(server, buffer, sizeof buffer, 0), 4);
  EXPECT_STREQ(buffer, "ping");
  ASSERT_EQ(send(server, "pong!", 5, 0), 5);
  // With one entry, the ready socket's index is 0.
  ASSERT_EQ(net_wait_readable(&client, 1, 5000), 0);
  EXPECT_EQ(net_recv(client, buffer, sizeof buffer), 5);
  EXPECT_EQ(std::memcmp(buffer, "pong!", 5), 0);
}

TEST_F(Connected, WouldBlockReceiveGivesNoBytes) {
  // A fresh connection has nothing queued, so a non-blocking receive fails with would-block rather
  // than returning 0.
  ASSERT_EQ(net_set_nonblocking(client), 0);
  char buffer[16];
  EXPECT_EQ(net_recv(client, buffer, sizeof buffer), NET_SOCKET_ERROR);
  EXPECT_EQ(net_last_error(), WSAEWOULDBLOCK);
}

TEST_F(Connected, ClosedPeerIsReadableAndReceivesZero) {
  ASSERT_EQ(net_set_nonblocking(client), 0);
  close(server);
  server = -1;
  // A closed peer counts as readable, and the receive that follows returns 0 bytes.
  EXPECT_EQ(net_wait_readable(&client, 1, 5000), 0);
  char buffer[16];
  EXPECT_EQ(net_recv(client, buffer, sizeof buffer), 0);
}

// Without MSG_NOSIGNAL the first of these sends would end the test program.
TEST_F(Connected, SendToAGonePeerIsAnErrorNotASignal) {
  // The test runs twice: once with a plainly closed peer, and once with a second connection whose
  // peer resets on close because its linger time is 0. Both must end in WSACONNRESET.
  for (const bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "closed");
    socket_handle sender = client;
    int peer = server;
    if (reset) {
      connect_another(&sender, &peer);
      const linger abort_on_close{1, 0};
      ASSERT_EQ(setsockopt(peer, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close), 0);
    } else {
      // In the closed case the fixture's server end is closed here, and setting it to -1 keeps
      // TearDown from closing it again.
      server = -1;
    }
    close(peer);
    int result = 0;
    // Up to 50 sends, each followed by a wait of up to 100 ms, give the reset time to come back
    // and fail a later send.
    for (int attempt = 0; attempt < 50 && result != NET_SOCKET_ERROR; ++attempt) {
      result = net_send(sender, "data", 4);
      // The peer's reset comes back after the first send to a closed socket.
      if (result != NET_SOCKET_ERROR) net_wait_readable(&sender, 1, 100);
    }
    EXPECT_EQ(result, NET_SOCKET_ERROR);
    EXPECT_EQ(net_last_error(), WSAECONNRESET);
    if (reset) net_close(sender);
  }
}

TEST_F(Connected, FirstReadyEntryInArrayOrder) {
  socket_handle other = NET_INVALID_SOCKET;
  int other_server = -1;
  connect_another(&other, &other_server);
  ASSERT_EQ(send(other_server, "x", 1, 0), 1);
  // The invalid first entry is skipped. At first only `other` is ready, giving index 2. Once
  // `client` is ready too, the earlier index 1 wins.
  const socket_handle sockets[] = {NET_INVALID_SOCKET, client, other};
  EXPECT_EQ(net_wait_readable(sockets, 3, 5000), 2);
  ASSERT_EQ(send(server, "y", 1, 0), 1);
  EXPECT_EQ(net_wait_readable(sockets, 3, 5000), 1);
  net_close(other);
  close(other_server);
}

// Beyond the entries kept on the stack, the wait allocates its own.
TEST_F(Connected, ManyEntries) {
  std::vector<socket_handle> sockets(300, NET_INVALID_SOCKET);
  sockets[100] = client;
  sockets[250] = client;
  ASSERT_EQ(send(server, "z", 1, 0), 1);
  // The same socket sits at two indexes, and the lower one, 100, is reported.
  EXPECT_EQ(net_wait_readable(sockets.data(), static_cast<int>(sockets.size()), 5000), 100);
}

TEST_F(Connected, DescriptorAbove1023) {
  constexpr int high = 1500;
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  const rlimit saved = limit;
  // The soft limit is raised to 1501 when needed so descriptor 1500 can exist. The test is skipped
  // only if the hard limit forbids that. The saved limit is restored at the end.
  if (limit.rlim_cur <= high) {
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= high) {
      GTEST_SKIP() << "descriptor limit " << limit.rlim_max << " too low";
    }
    limit.rlim_cur = high + 1;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  }
  ASSERT_EQ(dup2(client, high), high);
  const socket_handle sockets[] = {server, high};
  ASSERT_EQ(send(server, "w", 1, 0), 1);
  // The index returned is that of the duplicate at 1500, which shares the client's connection.
  EXPECT_EQ(net_wait_readable(sockets, 2, 5000), 1);
  net_close(high);
  setrlimit(RLIMIT_NOFILE, &saved);
}

TEST_F(Connected, NothingToWatchReturnsAtOnce) {
  const socket_handle none[] = {NET_INVALID_SOCKET, NET_INVALID_SOCKET};
  for (const int timeout : {60000, 0, -1}) {
    // The preset error shows that an empty watch clears the last error to 0. Both forms of an
    // empty watch return -1 at once for every timeout tried.
    net_set_last_error(WSAEINVAL);
    EXPECT_EQ(net_wait_readable(none, 2, timeout), -1);
    EXPECT_EQ(net_last_error(), 0);
    EXPECT_EQ(net_wait_readable(nullptr, 0, timeout), -1);
  }
}

TEST_F(Connected, VirtualWaitMovesTimeInsteadOfSleeping) {
  const uint32_t start = 0xFFFFFFFFu - 1000;  // the wait crosses the wrap
  testing::VirtualClock clock(start);
  const auto real_start = std::chrono::steady_clock::now();
  net_set_last_error(WSAEINVAL);
  EXPECT_EQ(net_wait_readable(&client, 1, 60000), -1);
  EXPECT_EQ(net_last_error(), 0);
  // The start is 1001 ticks before the counter wraps. After 60000 virtual milliseconds tick_now
  // reads 58999, and tick_since still gives 60000. The 10-second limit on real time shows the wait
  // did not sleep.
  EXPECT_EQ(tick_since(tick_now(), start), 60000u);
  EXPECT_LT(std::chrono::steady_clock::now() - real_start, std::chrono::seconds(10));

  // Time-outs are added whole, one wait after another.
  EXPECT_EQ(net_wait_readable(&client, 1, 1), -1);
  EXPECT_EQ(tick_since(tick_now(), start), 60001u);

  // With nothing to watch the time-out still passes.
  const socket_handle none = NET_INVALID_SOCKET;
  EXPECT_EQ(net_wait_readable(&none, 1, 30000), -1);
  EXPECT_EQ(tick_since(tick_now(), start), 90001u);
}

TEST_F(Connected, VirtualWaitReturnsReadyDataWithoutMovingTime) {
  testing::VirtualClock clock(5000);
  ASSERT_EQ(send(server, "v", 1, 0), 1);
  const socket_handle sockets[] = {NET_INVALID_SOCKET, client};
  // Data already queued returns index 1 at once, and the virtual clock stays at 5000.
  EXPECT_EQ(net_wait_readable(sockets, 2, 90000), 1);
  EXPECT_EQ(tick_now(), 5000u);
}

// The check that spares a receive on each idle connection: the watched
// sockets that are readable, each by its pointer, at once, without moving
// time; an unwatched socket is not reported.
TEST_F(Connected, WatchSetTellsTheReadableSocketsWithoutWaiting) {
  testing::VirtualClock clock(7000);
  socket_handle other = NET_INVALID_SOCKET;
  int other_server = -1;
  connect_another(&other, &other_server);
  int client_tag = 1;
  int other_tag = 2;
  // Each watched socket is registered with a pointer, and net_ready reports those pointers, not
  // the sockets.
  ASSERT_EQ(net_watch(client, &client_tag), 0);
  ASSERT_EQ(net_watch(other, &other_tag), 0);
  void* ready[4] = {};
  EXPECT_EQ(net_ready(ready, 4), 0);

  ASSERT_EQ(send(other_server, "x", 1, 0), 1);
  close(server);  // a closed peer is readable too: the receive reports it
  server = -1;
  int count = 0;
  // The check itself never waits, so real time is given, up to 100 polls of 10 ms, for both
  // sockets to turn readable.
  for (int attempt = 0; attempt < 100 && (count = net_ready(ready, 4)) < 2; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(count, 2);
  // Either order of the two pointers is accepted.
  EXPECT_TRUE((ready[0] == &client_tag && ready[1] == &other_tag) ||
              (ready[0] == &other_tag && ready[1] == &client_tag));
  EXPECT_EQ(clock.now(), 7000u);

  net_unwatch(client);
  // After unwatching, `client` is no longer reported even though it is still readable.
  EXPECT_EQ(net_ready(ready, 4), 1);
  EXPECT_EQ(ready[0], &other_tag);
  // A null output array is refused with -1 and WSAEINVAL.
  EXPECT_EQ(net_ready(nullptr, 4), -1);
  EXPECT_EQ(net_last_error(), WSAEINVAL);
  net_unwatch(other);
  net_close(other);
  close(other_server);
}

}  // namespace
}  // namespace vq
