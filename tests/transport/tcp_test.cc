// The TCP layer over real loopback connections.
#include "transport/tcp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/net.h"
#include "platform/tick.h"
#include "support/test_support.h"
#include "transport/loopback.h"
#include "vq.h"

namespace vq {
namespace {

using testing::Bytes;
using testing::Listener;
using testing::PeerSocket;

// Socket buffer size that makes a connection push back after a few kilobytes.
constexpr int SMALL_BUFFER = 4096;

class TcpTest : public ::testing::Test {
 protected:
  // Every test runs with the socket interface started, and TearDown stops it again; a test that
  // stops it itself must start it again before it ends so that the two calls stay balanced.
  void SetUp() override { ASSERT_EQ(net_startup(NET_VERSION_1_1), 0); }
  void TearDown() override {
    // Connections recorded by connect() are destroyed here, before net_cleanup, so each destroy
    // runs while the socket interface is still up.
    for (tcp_connection* connection : connections_)
      tcp_destroy(connection);
    net_cleanup();
  }

  // A new connection to `listener`, and its server end.
  tcp_connection* connect(Listener& listener, PeerSocket* peer) {
    tcp_connection* connection = nullptr;
    // EXPECT is used rather than ASSERT because gtest's ASSERT macros can only be used in
    // functions that return void; a failed create is still reported.
    EXPECT_EQ(tcp_create(listener.address(), listener.port(), &connection), 0);
    // Only non-null connections are recorded, so a failed create leaves nothing for TearDown to
    // destroy.
    if (connection != nullptr) connections_.push_back(connection);
    *peer = listener.accept();
    return connection;
  }

  // Sends until the socket refuses a byte; returns the bytes it took.
  static size_t fill_until_refused(tcp_connection* connection) {
    // A single 64 KiB chunk is shared by all calls. It is much larger than SMALL_BUFFER, so each
    // call can offer more than the socket will hold.
    static const Bytes chunk(65536, 0x5a);
    size_t total = 0;
    for (;;) {
      int sent = 0;
      int result = tcp_send(connection, chunk.data(), static_cast<int>(chunk.size()), &sent);
      total += static_cast<size_t>(sent);
      // A refusal is RC_NOT_YET with zero bytes taken. RC_NOT_YET with some bytes taken is a
      // partial send, so the loop offers the chunk again.
      if (result == RC_NOT_YET && sent == 0) return total;
      EXPECT_TRUE(result == RC_SUCCESS || result == RC_NOT_YET) << result;
      // Any other result ends the loop, so a failing connection cannot make the fill spin forever.
      if (result != RC_SUCCESS && result != RC_NOT_YET) return total;
    }
  }

  // This listener is built with SMALL_BUFFER and is the one that connect() dials in most tests.
  Listener listener_{SMALL_BUFFER};
  std::vector<tcp_connection*> connections_;
};

TEST_F(TcpTest, CreateWithoutListenerIsUnableToConnect) {
  // The listener binds a port that is then closed, so nothing is listening on it when tcp_create
  // dials, and the out pointer must stay null.
  Listener closed;
  uint16_t port = closed.port();
  closed.close();
  tcp_connection* connection = nullptr;
  EXPECT_EQ(tcp_create(closed.address(), port, &connection), RC_UNABLE_TO_CONNECT);
  EXPECT_EQ(connection, nullptr);
}

TEST_F(TcpTest, CreateWithoutSocketInterfaceIsUnableToCreateSocket) {
  // Stopping the socket interface first makes socket creation itself fail, before any connect is
  // tried.
  net_cleanup();
  tcp_connection* connection = nullptr;
  EXPECT_EQ(tcp_create(listener_.address(), listener_.port(), &connection),
            RC_UNABLE_TO_CREATE_SOCKET);
  EXPECT_EQ(connection, nullptr);
  ASSERT_EQ(net_startup(NET_VERSION_1_1), 0);
}

TEST_F(TcpTest, ReceiveWithNothingYetIsZeroBytesAndNoError) {
  PeerSocket peer;
  tcp_connection* connection = connect(listener_, &peer);
  unsigned char buffer[16];
  int received = -1;
  // No data is pending, so the receive must succeed with zero bytes rather than report an error.
  EXPECT_EQ(tcp_receive(connection, buffer, sizeof buffer, &received), 0);
  EXPECT_EQ(received, 0);
}

TEST_F(TcpTest, ReceiveTakesAtMost4096BytesPerCall) {
  PeerSocket peer;
  tcp_connection* connection = connect(listener_, &peer);
  Bytes sent(10000);
  for (size_t k = 0; k < sent.size(); ++k)
    sent[k] = static_cast<uint8_t>(k % 251);
  peer.send(sent);
  // The test waits until bytes are pending, so the first receive sees data and its 4096 cap can be
  // observed.
  ASSERT_TRUE(testing::wait_for_pending(tcp_socket(connection), 10000));

  Bytes got(10000);
  int received = 0;
  ASSERT_EQ(tcp_receive(connection, got.data(), 10000, &received), 0);
  // The first call asks for 10000 bytes but gets 4096, so at least three calls are needed: 4096 +
  // 4096 + 1808.
  EXPECT_EQ(received, 4096);
  int total = received;
  while (total < 10000) {
    ASSERT_EQ(tcp_receive(connection, got.data() + total, 10000 - total, &received), 0);
    // This guards the loop: a zero-byte return would otherwise repeat forever.
    ASSERT_GT(received, 0);
    EXPECT_LE(received, 4096);
    total += received;
  }
  EXPECT_EQ(got, sent);
}

TEST_F(TcpTest, ReceiveAfterPeerClosedIs416) {
  PeerSocket peer;
  tcp_connection* connection = connect(listener_, &peer);
  peer.send({1, 2, 3});
  peer.close();
  // POLLIN is reported both for the three bytes and for the close.
  ASSERT_TRUE(testing::poll_for(tcp_socket(connection), POLLIN, 5000));
  unsigned char buffer[16];
  int received = -1;
  ASSERT_EQ(tcp_receive(connection, buffer, sizeof buffer, &received), 0);
  EXPECT_EQ(received, 3);
  // The bytes sent before the close are delivered first. The next call reports the close as
  // RC_RECEIVE_FAILED and resets received to 0.
  EXPECT_EQ(tcp_receive(connection, buffer, sizeof buffer, &received), RC_RECEIVE_FAILED);
  EXPECT_EQ(received, 0);
}

TEST_F(TcpTest, NullConnectionIs403) {
  unsigned char buffer[4] = {};
  int count = -1;
  EXPECT_EQ(tcp_send(nullptr, buffer, 4, &count), RC_NULL_POINTER);
  // The count is zeroed even when the connection is null.
  EXPECT_EQ(count, 0);
  EXPECT_EQ(tcp_receive(nullptr, buffer, 4, &count), RC_NULL_POINTER);
  EXPECT_EQ(tcp_destroy(nullptr), 0);
}

TEST_F(TcpTest, SendTakenWholeArrives) {
  PeerSocket peer;
  tcp_connection* connection = connect(listener_, &peer);
  Bytes bytes = {9, 8, 7, 6, 5};
  int sent = 0;
  EXPECT_EQ(tcp_send(connection, bytes.data(), 5, &sent), 0);
  EXPECT_EQ(sent, 5);
  EXPECT_EQ(peer.read_exactly(5), bytes);
}

TEST_F(TcpTest, PartialSendIsBackPressureAndTheRestFollowsInOrder) {
  PeerSocket peer;
  tcp_connection* connection = connect(listener_, &peer);
  // Shrinking the send buffer makes sure the 1 MiB send below cannot be taken whole.
  testing::set_buffer_size(tcp_socket(connection), SO_SNDBUF, SMALL_BUFFER);
  Bytes bytes(1 << 20);
  for (size_t k = 0; k < bytes.size(); ++k)
    bytes[k] = static_cast<uint8_t>((k * 31) >> 8);

  int sent = 0;
  // A partial send is reported as RC_NOT_YET, with sent strictly between 0 and the size offered.
  EXPECT_EQ(tcp_send(connection, bytes.data(), static_cast<int>(bytes.size()), &sent), RC_NOT_YET);
  EXPECT_GT(sent, 0);
  EXPECT_LT(sent, static_cast<int>(bytes.size()));

  // The caller offers the rest again while the peer reads slowly.
  size_t offset = static_cast<size_t>(sent);
  Bytes arrived;
  while (arrived.size() < bytes.size()) {
    // Once everything has been offered, later rounds only drain the peer.
    if (offset < bytes.size()) {
      int result = tcp_send(connection, bytes.data() + offset,
                            static_cast<int>(bytes.size() - offset), &sent);
      ASSERT_TRUE(result == RC_SUCCESS || result == RC_NOT_YET) << result;
      offset += static_cast<size_t>(sent);
    }
    // Each round waits for the peer to become readable and then takes at most 3000 bytes.
    ASSERT_TRUE(testing::poll_for(peer.fd(), POLLIN, 5000));
    Bytes piece = peer.read_available(3000);
    arrived.insert(arrived.end(), piece.begin(), piece.end());
  }
  // Equality shows that advancing the offset by each sent count resumed at exactly the right byte.
  EXPECT_TRUE(arrived == bytes) << "bytes lost or out of order";
}

TEST_F(TcpTest, FirstRefusalMoreThan20000MsAfterLastSendIs402) {
  testing::VirtualClock clock;
  PeerSocket peer;
  tcp_connection* connection = connect(listener_, &peer);
  testing::set_buffer_size(tcp_socket(connection), SO_SNDBUF, SMALL_BUFFER);
  // The fill leaves the socket refusing; the last bytes it took mark the start of the refusal
  // clock.
  fill_until_refused(connection);

  unsigned char byte = 1;
  int sent = -1;
  // Refusals do not move the clock on: only bytes taken do.
  clock.advance(10000);
  EXPECT_EQ(tcp_send(connection, &byte, 1, &sent), RC_NOT_YET);
  EXPECT_EQ(sent, 0);
  clock.advance(10000);
  // Exactly 20000 ms is still RC_NOT_YET; one more millisecond gives RC_TIMEOUT with sent left at
  // 0.
  EXPECT_EQ(tcp_send(connection, &byte, 1, &sent), RC_NOT_YET) << "20,000 ms is not more";
  clock.advance(1);
  EXPECT_EQ(tcp_send(connection, &byte, 1, &sent), RC_TIMEOUT);
  EXPECT_EQ(sent, 0);
}

TEST_F(TcpTest, BytesTakenRestartTheRefusalClock) {
  // A peer that reads slowly keeps taking bytes: it is not refusing, even when
  // no send has been taken whole for a long time.
  testing::VirtualClock clock;
  PeerSocket peer;
  tcp_connection* connection = connect(listener_, &peer);
  testing::set_buffer_size(tcp_socket(connection), SO_SNDBUF, SMALL_BUFFER);
  fill_until_refused(connection);
  // 15000 ms pass while the socket is full.
  clock.advance(15000);

  // The peer reads a little; the next large send is taken only in part.
  size_t drained = 0;
  // The peer drains 8192 bytes to make room, and the sender then waits until its socket is
  // writable.
  while (drained < 8192) {
    ASSERT_TRUE(testing::poll_for(peer.fd(), POLLIN, 5000));
    drained += peer.read_available(8192 - drained).size();
  }
  ASSERT_TRUE(testing::poll_for(tcp_socket(connection), POLLOUT, 5000));
  Bytes large(1 << 20, 0x33);
  int sent = 0;
  // Bytes taken here restart the clock, even though the send was only partial.
  ASSERT_EQ(tcp_send(connection, large.data(), static_cast<int>(large.size()), &sent), RC_NOT_YET);
  ASSERT_GT(sent, 0);
  // The socket is full again, so the sends below are refusals.
  fill_until_refused(connection);

  clock.advance(15000);  // 30,000 ms since the last send taken whole
  unsigned char byte = 1;
  EXPECT_EQ(tcp_send(connection, &byte, 1, &sent), RC_NOT_YET);
  clock.advance(5001);  // 20,001 ms since bytes last moved
  EXPECT_EQ(tcp_send(connection, &byte, 1, &sent), RC_TIMEOUT);
}

TEST_F(TcpTest, WaitOverAllNullEntriesReturnsNullAtOnce) {
  testing::VirtualClock clock;
  tcp_connection* entries[3] = {nullptr, nullptr, nullptr};
  uint32_t before = clock.now();
  EXPECT_EQ(tcp_wait(3, entries, 5000), nullptr);
  // With only null entries, or a count of 0, tcp_wait returns null at once; the unchanged clock
  // shows it did not wait.
  EXPECT_EQ(tcp_wait(3, entries, 0), nullptr) << "a wait without limit must not start";
  EXPECT_EQ(tcp_wait(0, entries, 5000), nullptr);
  EXPECT_EQ(clock.now(), before) << "no time passes";
}

TEST_F(TcpTest, WaitReturnsFirstReadyInArrayOrder) {
  PeerSocket peers[3];
  tcp_connection* first = connect(listener_, &peers[0]);
  tcp_connection* second = connect(listener_, &peers[1]);
  tcp_connection* third = connect(listener_, &peers[2]);
  // Null entries are mixed into the array and are skipped.
  tcp_connection* entries[5] = {nullptr, first, nullptr, second, third};

  testing::VirtualClock clock;
  uint32_t before = clock.now();
  EXPECT_EQ(tcp_wait(5, entries, 3000), nullptr) << "nothing to read";
  // Nothing is ready, so the wait uses its whole 3000 ms limit on the virtual clock.
  EXPECT_EQ(clock.now() - before, 3000u);

  peers[2].send({1});
  peers[1].send({1});
  ASSERT_TRUE(testing::wait_for_pending(tcp_socket(third), 1));
  ASSERT_TRUE(testing::wait_for_pending(tcp_socket(second), 1));
  // Both third and second are ready; second comes earlier in the array, so it is returned.
  EXPECT_EQ(tcp_wait(5, entries, 3000), second);

  peers[0].close();  // a closed peer counts as readable
  ASSERT_TRUE(testing::poll_for(tcp_socket(first), POLLIN, 5000));
  // tcp_wait does not consume second's byte, yet first wins because it sits earlier in the array.
  EXPECT_EQ(tcp_wait(5, entries, 3000), first);
}

TEST_F(TcpTest, WaitWatchesOnlyTheFirst64NonNullEntries) {
  constexpr int CONNECTIONS = 70;
  std::vector<PeerSocket> peers(CONNECTIONS);
  std::vector<tcp_connection*> entries;
  std::vector<tcp_connection*> watched_order;
  for (int k = 0; k < CONNECTIONS; ++k) {
    // A null goes before k = 0, 10, …, 60, which makes 7 nulls and 77 entries in all.
    if (k % 10 == 0) entries.push_back(nullptr);  // null entries do not count
    tcp_connection* connection = connect(listener_, &peers[static_cast<size_t>(k)]);
    ASSERT_NE(connection, nullptr);
    entries.push_back(connection);
    watched_order.push_back(connection);
  }
  testing::VirtualClock clock;
  const int count = static_cast<int>(entries.size());

  // Only the 65th non-null entry has something to read: it is not watched.
  peers[64].send({1});
  ASSERT_TRUE(testing::wait_for_pending(tcp_socket(watched_order[64]), 1));
  // The 65th connection, watched_order[64], sits at array index 71 and is beyond the watched 64,
  // so the wait times out with null.
  EXPECT_EQ(tcp_wait(count, entries.data(), 1000), nullptr);

  // The 64th is.
  peers[63].send({1});
  ASSERT_TRUE(testing::wait_for_pending(tcp_socket(watched_order[63]), 1));
  // The 64th connection, at index 70, is watched; it is returned even though the 65th still has
  // its byte pending.
  EXPECT_EQ(tcp_wait(count, entries.data(), 1000), watched_order[63]);
}

}  // namespace
}  // namespace vq
