#include "platform/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/tick.h"

namespace vq {

namespace {

// Start-ups not yet matched by a clean-up. Test peers on other threads start
// and stop the interface too, so the count is atomic.
std::atomic<int> startup_count{0};

thread_local int last_error = 0;

bool started() {
  return startup_count.load() > 0;
}

int fail(int error) {
  last_error = error;
  return NET_SOCKET_ERROR;
}

int fail_errno() {
  return fail(net_error_from_errno(errno));
}

struct errno_mapping {
  int errno_value;
  int winsock_error;
};

// EAGAIN and EWOULDBLOCK, EOPNOTSUPP and ENOTSUP may be one number or two;
// the first match wins either way.
constexpr errno_mapping errno_mappings[] = {
    {EWOULDBLOCK, WSAEWOULDBLOCK},
    {EAGAIN, WSAEWOULDBLOCK},
    {EINTR, WSAEINTR},
    {EBADF, WSAEBADF},
    {EACCES, WSAEACCES},
    {EPERM, WSAEACCES},
    {EFAULT, WSAEFAULT},
    {EINVAL, WSAEINVAL},
    {EMFILE, WSAEMFILE},
    {ENFILE, WSAEMFILE},
    {EINPROGRESS, WSAEINPROGRESS},
    {EALREADY, WSAEALREADY},
    {ENOTSOCK, WSAENOTSOCK},
    {EDESTADDRREQ, WSAEDESTADDRREQ},
    {EMSGSIZE, WSAEMSGSIZE},
    {EPROTOTYPE, WSAEPROTOTYPE},
    {ENOPROTOOPT, WSAENOPROTOOPT},
    {EPROTONOSUPPORT, WSAEPROTONOSUPPORT},
    {ESOCKTNOSUPPORT, WSAESOCKTNOSUPPORT},
    {EOPNOTSUPP, WSAEOPNOTSUPP},
    {ENOTSUP, WSAEOPNOTSUPP},
    {EPFNOSUPPORT, WSAEPFNOSUPPORT},
    {EAFNOSUPPORT, WSAEAFNOSUPPORT},
    {EADDRINUSE, WSAEADDRINUSE},
    {EADDRNOTAVAIL, WSAEADDRNOTAVAIL},
    {ENETDOWN, WSAENETDOWN},
    {ENETUNREACH, WSAENETUNREACH},
    {ENETRESET, WSAENETRESET},
    {ECONNABORTED, WSAECONNABORTED},
    {ECONNRESET, WSAECONNRESET},
    // A send to a peer that has gone: the original reports the reset.
    {EPIPE, WSAECONNRESET},
    {ENOBUFS, WSAENOBUFS},
    {ENOMEM, WSAENOBUFS},
    {EISCONN, WSAEISCONN},
    {ENOTCONN, WSAENOTCONN},
    {ESHUTDOWN, WSAESHUTDOWN},
    {ETOOMANYREFS, WSAETOOMANYREFS},
    {ETIMEDOUT, WSAETIMEDOUT},
    {ECONNREFUSED, WSAECONNREFUSED},
    {ELOOP, WSAELOOP},
    {ENAMETOOLONG, WSAENAMETOOLONG},
    {EHOSTDOWN, WSAEHOSTDOWN},
    {EHOSTUNREACH, WSAEHOSTUNREACH},
};

int resolve_error(int eai_error) {
  switch (eai_error) {
    case EAI_NONAME:
      return WSAHOST_NOT_FOUND;
    case EAI_AGAIN:
      return WSATRY_AGAIN;
#ifdef EAI_NODATA
    case EAI_NODATA:
      return WSANO_DATA;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
      return WSANO_DATA;
#endif
    case EAI_MEMORY:
      return WSAENOBUFS;
    case EAI_SYSTEM:
      return net_error_from_errno(errno);
    default:
      return WSANO_RECOVERY;
  }
}

bool ascii_equal_ignoring_case(const char* text, const char* lower, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// Names under the reserved top-level domain "invalid" never exist; answering
// them here keeps such a look-up off the network.
bool reserved_invalid_name(const char* host) {
  size_t length = std::strlen(host);
  if (length > 0 && host[length - 1] == '.') --length;
  constexpr char suffix[] = "invalid";
  constexpr size_t suffix_length = sizeof suffix - 1;
  if (length < suffix_length) return false;
  if (!ascii_equal_ignoring_case(host + length - suffix_length, suffix, suffix_length)) {
    return false;
  }
  return length == suffix_length || host[length - suffix_length - 1] == '.';
}

int64_t monotonic_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// poll() for up to timeout_ms real milliseconds (negative: no limit), going on
// after a signal with whatever time is left. Returns poll's result.
int poll_retrying(pollfd* entries, nfds_t count, int timeout_ms) {
  const int64_t deadline = monotonic_ms() + (timeout_ms > 0 ? timeout_ms : 0);
  int remaining = timeout_ms;
  for (;;) {
    const int result = poll(entries, count, remaining);
    if (result >= 0 || errno != EINTR) return result;
    if (timeout_ms >= 0) {
      const int64_t left = deadline - monotonic_ms();
      remaining = left > 0 ? static_cast<int>(left) : 0;
    }
  }
}

struct free_deleter {
  void operator()(void* block) const { std::free(block); }
};

// Up to this many entries the wait needs no allocation.
constexpr int WAIT_STACK_ENTRIES = 64;

}  // namespace

int net_startup(uint16_t version) {
  // Major version in the low byte, minor in the high byte.
  const int major = version & 0xFF;
  const int minor = version >> 8;
  if (major < 1 || (major == 1 && minor < 1)) return WSAVERNOTSUPPORTED;
  startup_count.fetch_add(1);
  return 0;
}

namespace {

// The epoll descriptor behind net_watch, made on first use; -1 while none.
std::atomic<int> watch_set{-1};

int watch_set_descriptor() {
  int set = watch_set.load();
  if (set >= 0) return set;
  int made = epoll_create1(EPOLL_CLOEXEC);
  if (made < 0) return -1;
  if (!watch_set.compare_exchange_strong(set, made)) {
    close(made);
    return set;
  }
  return made;
}

}  // namespace

int net_cleanup() {
  int count = startup_count.load();
  do {
    if (count <= 0) return fail(WSANOTINITIALISED);
  } while (!startup_count.compare_exchange_weak(count, count - 1));
  if (count == 1) {
    int set = watch_set.exchange(-1);
    if (set >= 0) close(set);
  }
  return 0;
}

int net_startup_count() {
  return startup_count.load();
}

uint32_t net_inet_addr(const char* text) {
  if (text == nullptr) return NET_INADDR_NONE;
  uint8_t parts[4];
  const char* position = text;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (*position != '.') return NET_INADDR_NONE;
      ++position;
    }
    int value = 0;
    int digits = 0;
    while (*position >= '0' && *position <= '9') {
      if (digits == 3) return NET_INADDR_NONE;
      value = value * 10 + (*position - '0');
      ++digits;
      ++position;
    }
    // A leading zero would read as octal elsewhere; such a text is not taken
    // as an address here.
    if (digits == 0 || value > 255 || (digits > 1 && position[-digits] == '0')) {
      return NET_INADDR_NONE;
    }
    parts[part] = static_cast<uint8_t>(value);
  }
  if (*position != '\0') return NET_INADDR_NONE;
  uint32_t address;
  std::memcpy(&address, parts, sizeof address);
  return address;
}

int net_resolve(const char* host, uint32_t* address) {
  int error = 0;
  if (!started()) {
    error = WSANOTINITIALISED;
  } else if (address == nullptr) {
    error = WSAEFAULT;
  } else if (host == nullptr || host[0] == '\0' || reserved_invalid_name(host)) {
    error = WSAHOST_NOT_FOUND;
  } else {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* results = nullptr;
    const int result = getaddrinfo(host, nullptr, &hints, &results);
    if (result != 0) {
      error = resolve_error(result);
    } else {
      error = WSANO_DATA;
      for (const addrinfo* entry = results; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && entry->ai_addr != nullptr &&
            entry->ai_addrlen >= sizeof(sockaddr_in)) {
          sockaddr_in peer;
          std::memcpy(&peer, entry->ai_addr, sizeof peer);
          *address = peer.sin_addr.s_addr;
          error = 0;
          break;
        }
      }
      freeaddrinfo(results);
    }
  }
  if (error != 0) last_error = error;
  return error;
}

socket_handle net_socket() {
  if (!started()) {
    last_error = WSANOTINITIALISED;
    return NET_INVALID_SOCKET;
  }
  const int handle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (handle < 0) {
    last_error = net_error_from_errno(errno);
    return NET_INVALID_SOCKET;
  }
  return handle;
}

int net_connect(socket_handle socket, uint32_t address, uint16_t port) {
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = port;
  peer.sin_addr.s_addr = address;
  if (connect(socket, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0) return 0;
  if (errno != EINTR) return fail_errno();
  // Interrupted, the connect goes on in the background: wait until it is
  // decided and take its outcome from the socket.
  pollfd entry{socket, POLLOUT, 0};
  if (poll_retrying(&entry, 1, -1) < 0) return fail_errno();
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return fail_errno();
  if (error != 0) return fail(net_error_from_errno(error));
  return 0;
}

int net_set_nonblocking(socket_handle socket) {
  const int flags = fcntl(socket, F_GETFL);
  if (flags < 0) return fail_errno();
  if ((flags & O_NONBLOCK) == 0 && fcntl(socket, F_SETFL, flags | O_NONBLOCK) != 0) {
    return fail_errno();
  }
  return 0;
}

int net_recv(socket_handle socket, void* buffer, int length) {
  if (length < 0) return fail(WSAEINVAL);
  if (buffer == nullptr && length > 0) return fail(WSAEFAULT);
  for (;;) {
    const ssize_t received = recv(socket, buffer, static_cast<size_t>(length), 0);
    if (received >= 0) return static_cast<int>(received);
    if (errno != EINTR) return fail_errno();
  }
}

int net_send(socket_handle socket, const void* bytes, int length) {
  if (length < 0) return fail(WSAEINVAL);
  if (bytes == nullptr && length > 0) return fail(WSAEFAULT);
  for (;;) {
    const ssize_t sent = send(socket, bytes, static_cast<size_t>(length), MSG_NOSIGNAL);
    if (sent >= 0) return static_cast<int>(sent);
    if (errno != EINTR) return fail_errno();
  }
}

int net_close(socket_handle socket) {
  // After an interrupted close the descriptor is gone all the same; closing it
  // again could close a descriptor another thread has just opened.
  if (close(socket) != 0 && errno != EINTR) return fail_errno();
  return 0;
}

int net_wait_readable(const socket_handle* sockets, int count, int timeout_ms) {
  if (count < 0) {
    last_error = WSAEINVAL;
    return -1;
  }
  if (count > 0 && sockets == nullptr) {
    last_error = WSAEFAULT;
    return -1;
  }

  // poll() skips entries with a negative descriptor, so the entries keep the
  // caller's indices and the first ready one in array order is found directly.
  pollfd stack_entries[WAIT_STACK_ENTRIES];
  std::unique_ptr<pollfd, free_deleter> heap_entries;
  pollfd* entries = stack_entries;
  if (count > WAIT_STACK_ENTRIES) {
    heap_entries.reset(static_cast<pollfd*>(std::malloc(sizeof(pollfd) * count)));
    if (heap_entries == nullptr) {
      last_error = WSAENOBUFS;
      return -1;
    }
    entries = heap_entries.get();
  }
  int watched = 0;
  for (int i = 0; i < count; ++i) {
    entries[i].fd = sockets[i] < 0 ? -1 : sockets[i];
    entries[i].events = POLLIN;
    entries[i].revents = 0;
    if (sockets[i] >= 0) ++watched;
  }

  const bool virtual_time = virtual_clock_active();
  if (watched == 0) {
    // Nothing to wait for: back at once. On virtual time the time-out still
    // passes, or a caller waiting for a deadline would never reach it.
    if (virtual_time && timeout_ms > 0) virtual_clock_advance(static_cast<uint32_t>(timeout_ms));
    last_error = 0;
    return -1;
  }

  int real_timeout = timeout_ms > 0 ? timeout_ms : -1;
  if (virtual_time && timeout_ms > 0) {
    const int grace = virtual_clock_grace_ms();
    real_timeout = grace < timeout_ms ? grace : timeout_ms;
  }
  const int ready = poll_retrying(entries, static_cast<nfds_t>(count), real_timeout);
  if (ready < 0) {
    last_error = net_error_from_errno(errno);
    return -1;
  }
  if (ready == 0) {
    if (virtual_time && timeout_ms > 0) virtual_clock_advance(static_cast<uint32_t>(timeout_ms));
    last_error = 0;
    return -1;
  }
  // A closed peer or a pending error counts as readable: the receive that
  // follows reports it. So does a descriptor that is not open.
  for (int i = 0; i < count; ++i) {
    if ((entries[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0) return i;
  }
  last_error = 0;
  return -1;
}

int net_watch(socket_handle socket, void* cookie) {
  int set = watch_set_descriptor();
  if (set < 0) return fail_errno();
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.ptr = cookie;
  if (epoll_ctl(set, EPOLL_CTL_ADD, socket, &event) != 0) return fail_errno();
  return 0;
}

void net_unwatch(socket_handle socket) {
  int set = watch_set.load();
  if (set >= 0 && socket >= 0) epoll_ctl(set, EPOLL_CTL_DEL, socket, nullptr);
}

int net_ready(void** cookies, int capacity) {
  if (capacity <= 0 || cookies == nullptr) {
    last_error = WSAEINVAL;
    return -1;
  }
  int set = watch_set.load();
  if (set < 0) {
    last_error = 0;
    return 0;
  }
  constexpr int STACK_EVENTS = 64;
  epoll_event stack_events[STACK_EVENTS];
  std::unique_ptr<epoll_event, free_deleter> heap_events;
  epoll_event* events = stack_events;
  if (capacity > STACK_EVENTS) {
    heap_events.reset(static_cast<epoll_event*>(std::malloc(sizeof(epoll_event) * capacity)));
    if (heap_events == nullptr) {
      last_error = WSAENOBUFS;
      return -1;
    }
    events = heap_events.get();
  }
  int ready;
  do {
    ready = epoll_wait(set, events, capacity, 0);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) {
    last_error = net_error_from_errno(errno);
    return -1;
  }
  for (int i = 0; i < ready; ++i)
    cookies[i] = events[i].data.ptr;
  last_error = 0;
  return ready;
}

int net_last_error() {
  return last_error;
}

void net_set_last_error(int error) {
  last_error = error;
}

int net_error_from_errno(int error) {
  for (const errno_mapping& mapping : errno_mappings) {
    if (mapping.errno_value == error) return mapping.winsock_error;
  }
  return WSASYSCALLFAILURE;
}

uint32_t net_htonl(uint32_t host_value) {
  return htonl(host_value);
}
uint16_t net_htons(uint16_t host_value) {
  return htons(host_value);
}
uint32_t net_ntohl(uint32_t network_value) {
  return ntohl(network_value);
}
uint16_t net_ntohs(uint16_t network_value) {
  return ntohs(network_value);
}

}  // namespace vq
