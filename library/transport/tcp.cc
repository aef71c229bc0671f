#include "transport/tcp.h"

#include <new>

#include "platform/tick.h"
#include "util/trace.h"
#include "vq.h"

namespace vq {

namespace {

// Most bytes one receive asks the socket for.
constexpr int RECEIVE_LIMIT = 4096;
// A socket that has taken no byte for longer than this, in milliseconds, while
// the caller still has bytes for it is taken to be dead.
constexpr uint32_t SEND_REFUSAL_TIMEOUT_MS = 20000;
// Sockets one wait watches: the size of a Winsock socket set.
constexpr int WAIT_LIMIT = 64;

constexpr uint16_t ADDRESS_FAMILY_INET = 2;

}  // namespace

struct tcp_connection {
  socket_handle socket;
  // The peer's IPv4 socket address, port and address in network byte order.
  uint16_t family;
  uint16_t port;
  uint32_t address;
  unsigned char zero[8];
  // Tick of the connect or of the last send that moved at least one byte. The
  // refusal time-out runs from here: a peer that reads slowly keeps taking
  // bytes and is not refusing, even if the caller's queue never quite empties.
  uint32_t last_send_time;
};

int tcp_create(uint32_t address, uint16_t port, tcp_connection** result) {
  if (trace_on()) trace("tcp_create");
  if (result == nullptr) return RC_NULL_POINTER;
  tcp_connection* connection = new (std::nothrow) tcp_connection{};
  if (connection == nullptr) return RC_OUT_OF_MEMORY;
  connection->socket = net_socket();
  if (connection->socket == NET_INVALID_SOCKET) {
    delete connection;
    return RC_UNABLE_TO_CREATE_SOCKET;
  }
  connection->family = ADDRESS_FAMILY_INET;
  connection->port = port;
  connection->address = address;
  if (net_connect(connection->socket, address, port) != 0) {
    net_close(connection->socket);
    delete connection;
    return RC_UNABLE_TO_CONNECT;
  }
  if (net_set_nonblocking(connection->socket) != 0) {
    net_close(connection->socket);
    delete connection;
    return RC_UNABLE_TO_SET_OPTION;
  }
  connection->last_send_time = tick_now();
  *result = connection;
  return RC_SUCCESS;
}

int tcp_destroy(tcp_connection* connection) {
  if (trace_on()) trace("tcp_destroy");
  if (connection == nullptr) return RC_SUCCESS;
  int result = RC_SUCCESS;
  if (net_close(connection->socket) != 0) result = net_last_error();
  delete connection;
  return result;
}

int tcp_receive(tcp_connection* connection, void* destination, int wanted, int* received) {
  if (trace_on()) trace("tcp_receive");
  if (received != nullptr) *received = 0;
  if (connection == nullptr || destination == nullptr) return RC_NULL_POINTER;
  // Asking the socket for nothing would read as the peer having closed.
  if (wanted <= 0) return RC_SUCCESS;
  int count =
      net_recv(connection->socket, destination, wanted < RECEIVE_LIMIT ? wanted : RECEIVE_LIMIT);
  if (count == 0) return RC_RECEIVE_FAILED;
  if (count < 0) {
    int error = net_last_error();
    if (error == WSAEWOULDBLOCK || error == WSAENOTCONN) return RC_SUCCESS;
    return error;
  }
  if (received != nullptr) *received = count;
  return RC_SUCCESS;
}

int tcp_send(tcp_connection* connection, const void* bytes, int count, int* sent) {
  if (trace_on()) trace("tcp_send");
  if (sent != nullptr) *sent = 0;
  if (connection == nullptr) return RC_NULL_POINTER;
  if (count <= 0) return RC_SUCCESS;
  if (bytes == nullptr) return RC_NULL_POINTER;
  int taken = net_send(connection->socket, bytes, count);
  if (taken < 0) {
    int error = net_last_error();
    if (error == WSAEWOULDBLOCK || error == WSAENOTCONN) {
      uint32_t refused_for = tick_since(tick_now(), connection->last_send_time);
      return refused_for > SEND_REFUSAL_TIMEOUT_MS ? RC_TIMEOUT : RC_NOT_YET;
    }
    return error;
  }
  if (sent != nullptr) *sent = taken;
  if (taken > 0) connection->last_send_time = tick_now();
  return taken < count ? RC_NOT_YET : RC_SUCCESS;
}

tcp_connection* tcp_wait(int count, tcp_connection* const* connections, int timeout_ms) {
  if (trace_on()) trace("tcp_wait");
  if (connections == nullptr) return nullptr;
  socket_handle sockets[WAIT_LIMIT];
  tcp_connection* watched[WAIT_LIMIT];
  int watched_count = 0;
  for (int k = 0; k < count && watched_count < WAIT_LIMIT; ++k) {
    if (connections[k] == nullptr) continue;
    sockets[watched_count] = connections[k]->socket;
    watched[watched_count] = connections[k];
    ++watched_count;
  }
  // With nothing to watch a wait would only sleep, or never return.
  if (watched_count == 0) return nullptr;
  int ready = net_wait_readable(sockets, watched_count, timeout_ms);
  if (ready < 0 || ready >= watched_count) return nullptr;
  return watched[ready];
}

socket_handle tcp_socket(const tcp_connection* connection) {
  return connection == nullptr ? NET_INVALID_SOCKET : connection->socket;
}

}  // namespace vq
