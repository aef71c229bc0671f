// The lowest layer of the transport: one tcp_connection per TCP connection to
// a universe or world server. It connects (blocking), then moves bytes in and
// out without ever blocking, and waits until any of several connections has
// something to read. It knows nothing of messages; the stream is its only user.
//
// Results are reason codes (RC_*), or a Winsock error number (10000 and up)
// passed through unchanged where the socket reports an error this layer does
// not map. Addresses and ports are in network byte order (net_htonl and
// net_htons in platform/net.h convert them).
//
// When the transport trace is on, every operation first writes its own name as
// a trace line.
#pragma once

#include <cstdint>

#include "platform/net.h"

namespace vq {

struct tcp_connection;

// Connects to address:port and switches the socket to non-blocking mode.
//   RC_OUT_OF_MEMORY (400), RC_UNABLE_TO_CREATE_SOCKET (428),
//   RC_UNABLE_TO_CONNECT (429), RC_UNABLE_TO_SET_OPTION (430): nothing is left
//   behind; RC_NULL_POINTER (403) when `result` is null; 0 and *result set.
int tcp_create(uint32_t address, uint16_t port, tcp_connection** result);

// Closes the socket and frees the record, always both; null does nothing.
// Returns 0, or the Winsock error number when closing the socket failed.
int tcp_destroy(tcp_connection* connection);

// Takes at most min(wanted, 4096) bytes into `destination`; *received (may be
// null) is the number taken, 0 whenever the result is not 0.
//   0 with *received 0: nothing has arrived yet (or `wanted` is 0 or less);
//   RC_RECEIVE_FAILED (416): the peer has closed the connection;
//   RC_NULL_POINTER (403): null connection or destination;
//   a Winsock error number for any other socket failure.
int tcp_receive(tcp_connection* connection, void* destination, int wanted, int* received);

// Hands `count` bytes to the socket in one call; *sent (may be null) is the
// number it took. A socket that takes only part of them is pushing back, not
// failing: the caller keeps the rest and offers it again later.
//   0: every byte taken;
//   RC_NOT_YET (401): some or none taken; come back later;
//   RC_TIMEOUT (402): none taken, and no send has moved a byte for more than
//     20,000 ms;
//   RC_NULL_POINTER (403): null connection, or null bytes with a count;
//   a Winsock error number for any other socket failure.
int tcp_send(tcp_connection* connection, const void* bytes, int count, int* sent);

// Waits until one of the connections has bytes to read or its peer has closed.
// Null entries are skipped; only the first 64 non-null entries are watched. A
// time-out of 0 or less waits without limit. Returns the first ready
// connection in array order, or null on time-out or failure, and at once when
// no entry is watched.
tcp_connection* tcp_wait(int count, tcp_connection* const* connections, int timeout_ms);

// The connection's socket, for tests that need to tune it.
socket_handle tcp_socket(const tcp_connection* connection);

}  // namespace vq
