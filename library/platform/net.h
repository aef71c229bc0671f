// The socket calls the library is written against: a small stand-in for the
// Winsock 1.1 interface, on POSIX sockets.
//
// Rules the rest of the library relies on:
// - Failures set the calling thread's last error (net_last_error) to a Winsock
//   error number (WSAE*, 10000 and up) and return NET_SOCKET_ERROR, or
//   NET_INVALID_SOCKET for net_socket, as the originals do.
// - Sends never raise SIGPIPE: a peer that has gone is an error number.
// - The readability wait uses poll(), so descriptors of any value work.
// - Addresses and ports are in network byte order everywhere.
#pragma once

#include <cstdint>

namespace vq {

using socket_handle = int;
inline constexpr socket_handle NET_INVALID_SOCKET = -1;
inline constexpr int NET_SOCKET_ERROR = -1;
// What net_inet_addr returns for a text that is not a dotted address.
inline constexpr uint32_t NET_INADDR_NONE = 0xFFFFFFFFu;
// The version word the library asks for: 1.1, minor version in the high byte.
inline constexpr uint16_t NET_VERSION_1_1 = 0x0101;

// Winsock error numbers, as they travel in the reason-code channel.
enum winsock_error : int {
  WSAEINTR = 10004,
  WSAEBADF = 10009,
  WSAEACCES = 10013,
  WSAEFAULT = 10014,
  WSAEINVAL = 10022,
  WSAEMFILE = 10024,
  WSAEWOULDBLOCK = 10035,
  WSAEINPROGRESS = 10036,
  WSAEALREADY = 10037,
  WSAENOTSOCK = 10038,
  WSAEDESTADDRREQ = 10039,
  WSAEMSGSIZE = 10040,
  WSAEPROTOTYPE = 10041,
  WSAENOPROTOOPT = 10042,
  WSAEPROTONOSUPPORT = 10043,
  WSAESOCKTNOSUPPORT = 10044,
  WSAEOPNOTSUPP = 10045,
  WSAEPFNOSUPPORT = 10046,
  WSAEAFNOSUPPORT = 10047,
  WSAEADDRINUSE = 10048,
  WSAEADDRNOTAVAIL = 10049,
  WSAENETDOWN = 10050,
  WSAENETUNREACH = 10051,
  WSAENETRESET = 10052,
  WSAECONNABORTED = 10053,
  WSAECONNRESET = 10054,
  WSAENOBUFS = 10055,
  WSAEISCONN = 10056,
  WSAENOTCONN = 10057,
  WSAESHUTDOWN = 10058,
  WSAETOOMANYREFS = 10059,
  WSAETIMEDOUT = 10060,
  WSAECONNREFUSED = 10061,
  WSAELOOP = 10062,
  WSAENAMETOOLONG = 10063,
  WSAEHOSTDOWN = 10064,
  WSAEHOSTUNREACH = 10065,
  WSAVERNOTSUPPORTED = 10092,
  WSANOTINITIALISED = 10093,
  WSASYSCALLFAILURE = 10107,
  WSAHOST_NOT_FOUND = 11001,
  WSATRY_AGAIN = 11002,
  WSANO_RECOVERY = 11003,
  WSANO_DATA = 11004,
};

// Start-up and clean-up of the socket interface, counted like WSAStartup and
// WSACleanup: every successful start-up needs one clean-up. Start-up returns 0
// or an error number (WSAVERNOTSUPPORTED for a version below 1.1); clean-up
// returns 0, or NET_SOCKET_ERROR with WSANOTINITIALISED when nothing was started.
int net_startup(uint16_t version);
int net_cleanup();
// Successful start-ups not yet matched by a clean-up.
int net_startup_count();

// Dotted-decimal IPv4 text to an address in network byte order, or
// NET_INADDR_NONE. Only the four-part form a.b.c.d is accepted.
uint32_t net_inet_addr(const char* text);
// Looks a host name up (IPv4 only). Returns 0 and stores the first address, or
// returns a Winsock error number (WSAHOST_NOT_FOUND, WSATRY_AGAIN, ...) and also
// makes it the last error.
int net_resolve(const char* host, uint32_t* address);

// A TCP socket over IPv4, blocking, closed on exec.
socket_handle net_socket();
// Blocking connect to address:port (both network byte order). 0 or NET_SOCKET_ERROR.
int net_connect(socket_handle socket, uint32_t address, uint16_t port);
// Switches the socket to non-blocking mode (ioctlsocket FIONBIO 1). 0 or NET_SOCKET_ERROR.
int net_set_nonblocking(socket_handle socket);
// Byte counts as recv/send: bytes moved, 0 from net_recv when the peer has
// closed, NET_SOCKET_ERROR on failure (WSAEWOULDBLOCK when nothing can move yet).
int net_recv(socket_handle socket, void* buffer, int length);
int net_send(socket_handle socket, const void* bytes, int length);
// 0 or NET_SOCKET_ERROR.
int net_close(socket_handle socket);

// Waits until one of the sockets is readable (data, or the peer has closed).
// Entries equal to NET_INVALID_SOCKET are not watched. A time-out of 0 or less
// waits without limit. Returns the index of the first readable entry in array
// order, or -1 on time-out or failure (the last error tells which: 0 for a
// time-out). Under the virtual clock (tick.h) a wait that finds nothing ready
// moves virtual time on by the time-out instead of sleeping through it.
int net_wait_readable(const socket_handle* sockets, int count, int timeout_ms);

// The watch set: sockets whose readiness can be asked for all at once, at a
// cost that grows with the sockets that are ready rather than with all of
// them. Each watched socket carries the caller's pointer. The set is one per
// process; it is dropped when the socket interface is cleaned up for the last
// time, so every watched socket must be unwatched (or closed) before that.
// net_watch: 0, or -1 with the last error. net_unwatch: must come before the
// socket is closed.
int net_watch(socket_handle socket, void* cookie);
void net_unwatch(socket_handle socket);
// Stores the pointers of up to `capacity` readable watched sockets (data, a
// closed peer, an error), at once. Returns how many, or -1 on failure (the
// last error says why). Never moves the virtual clock.
int net_ready(void** cookies, int capacity);

// The calling thread's last error (WSAGetLastError).
int net_last_error();
void net_set_last_error(int error);
// Maps an errno value to its Winsock error number.
int net_error_from_errno(int error);

uint32_t net_htonl(uint32_t host_value);
uint16_t net_htons(uint16_t host_value);
uint32_t net_ntohl(uint32_t network_value);
uint16_t net_ntohs(uint16_t network_value);

}  // namespace vq
