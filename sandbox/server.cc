/*
 * Runs the sandbox's universe and world servers in one poll loop. server_create opens the
 * database, applies stored universe settings, binds the universe port, and opens a listening
 * socket for each world the database marks as running, trying the port that world last used before
 * searching for a free one. Each server_pass polls the listeners and clients, accepts new sockets,
 * feeds received bytes into each client's connection and hands every complete message to
 * universe_handle or world_handle. It then sweeps out departed clients both before and after
 * flushing queued output. A client whose connection pointer is null has been dropped and is erased
 * from host->clients by the same sweep.
 */
#include "sandbox/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <new>

#include "platform/net.h"
#include "platform/tick.h"
#include "sandbox/server_internal.h"
#include "vq.h"

namespace vq::sandbox {

namespace {

// Connections beyond this are closed as soon as they are accepted.
constexpr std::size_t max_clients = 4096;
// A client that sends nothing for this long (ms) has gone: the library sends
// keep-alives every 45 s (world) and 60 s (universe).
constexpr uint32_t idle_limit = 300000;
// Receives per client per pass: enough to drain a burst, little enough that
// one busy client cannot starve the others.
constexpr int receives_per_pass = 4;
// A client told it is not welcome, or ejected, gets this long (ms) to read
// the message before its connection is closed.
constexpr uint32_t closing_grace = 2000;
// How far past a taken port a world looks for a free one when the universe
// port is fixed.
constexpr int port_attempts = 64;

// One default value per universe setting key, in key order; server_create copies them in first,
// then lets settings stored in the database replace them.
constexpr const char* universe_setting_defaults[universe_setting_count] = {"0", "0", "0", "0", "",
                                                                           "N", "0", "",  ""};

// Opens a non-blocking listening socket; returns it or -1.
int listen_on(uint32_t address, int port, int* bound_port) {
  // Non-blocking, so accept4 in accept_clients returns at once when no connection is waiting
  // instead of stalling the pass.
  int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (socket < 0) return -1;
  int yes = 1;
  // Lets a restarted server bind the same port again while connections from its previous run are
  // still in TIME_WAIT.
  setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_addr.s_addr = address;
  where.sin_port = htons(static_cast<uint16_t>(port));
  // A taken port makes bind fail; the socket is closed and -1 lets the caller try another port.
  if (bind(socket, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
      listen(socket, 512) != 0) {
    close(socket);
    return -1;
  }
  // Reads the bound port back, so a request for port 0 reports the port the kernel actually chose.
  socklen_t length = sizeof where;
  getsockname(socket, reinterpret_cast<sockaddr*>(&where), &length);
  *bound_port = ntohs(where.sin_port);
  return socket;
}

std::string dotted(uint32_t address) {
  char text[INET_ADDRSTRLEN] = {};
  in_addr in{};
  in.s_addr = address;
  inet_ntop(AF_INET, &in, text, sizeof text);
  return text;
}

// world_list callback: keeps copies of the records marked running and returns true so the listing
// goes on.
bool collect_running(const world& record, void* context) {
  auto* found = static_cast<std::vector<world>*>(context);
  if (record.running) found->push_back(record);
  return true;
}

// Accepts until accept4 fails, which on this non-blocking listener means the backlog is empty;
// every refused or failed socket is closed, so none leaks.
void accept_clients(server* host, int listen_socket, connection_side side, running_world* place) {
  for (;;) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    int socket = accept4(listen_socket, reinterpret_cast<sockaddr*>(&peer), &length,
                         SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (socket < 0) return;  // nothing more waiting, or out of descriptors: try next pass
    if (host->clients.size() >= max_clients) {
      server_log(host, "refused connection from %s: too many clients",
                 dotted(peer.sin_addr.s_addr).c_str());
      close(socket);
      continue;
    }
    // Replies are small and awaited one by one: do not hold them back.
    int yes = 1;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    // The nothrow allocation means an out-of-memory condition drops only this connection, not the
    // whole pass.
    auto made = std::unique_ptr<client>(new (std::nothrow) client);
    server_connection* connection = nullptr;
    if (!made || connection_create(side, &connection) != 0) {
      server_log(host, "dropped connection from %s: out of memory",
                 dotted(peer.sin_addr.s_addr).c_str());
      close(socket);
      continue;
    }
    made->socket = socket;
    made->connection = connection;
    made->side = side;
    made->place = place;
    made->last_receive = tick_now();
    // Stores the local address the client reached in made->address; if getsockname fails, that
    // field keeps its default.
    sockaddr_in local{};
    socklen_t local_length = sizeof local;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &local_length) == 0) {
      made->address = local.sin_addr.s_addr;
    }
    if (side == connection_side::universe) {
      server_log(host, "universe connection from %s:%d", dotted(peer.sin_addr.s_addr).c_str(),
                 ntohs(peer.sin_port));
    } else {
      server_log(host, "world %s connection from %s:%d", place->record.name,
                 dotted(peer.sin_addr.s_addr).c_str(), ntohs(peer.sin_port));
    }
    // The new client goes to the end of the table; server_pass serves only the clients that were
    // present before it accepted any.
    host->clients.push_back(std::move(made));
  }
}

// Reads what the socket has and serves every complete message.
void serve_input(server* host, client& from, unsigned char* buffer) {
  // At most receives_per_pass reads per client per pass, so one busy client cannot hold up the
  // others.
  for (int round = 0; round < receives_per_pass; ++round) {
    const std::size_t room = receive_room(from.connection);
    if (room == 0) {
      // Whole messages are cut out after every feed, so at most the start
      // of one frame is held and there is always room; a guard all the same.
      return;
    }
    // Never asks for more than receive_room, so feed gets no bytes it could not hold.
    const int got = net_recv(from.socket, buffer, static_cast<int>(room));
    if (got == 0) {
      from.peer_closed = true;
      return;
    }
    if (got < 0) {
      // WSAEWOULDBLOCK just means nothing more is waiting; any other error ends the client.
      if (net_last_error() != WSAEWOULDBLOCK) from.peer_closed = true;
      return;
    }
    from.last_receive = tick_now();
    // A failed feed is recorded in the connection status, and the sweep drops the client for it.
    if (feed(from.connection,
             std::span<const unsigned char>(buffer, static_cast<std::size_t>(got))) != 0)
      return;
    client_message message;
    // Stops once a handler has sent the client away, or when next_message reports no whole message
    // or a recorded fault.
    while (!from.closing && next_message(from.connection, &message) == 0) {
      const int handled = from.side == connection_side::universe
                              ? universe_handle(host, from, message)
                              : world_handle(host, from, message);
      if (handled != 0) {
        server_log(host, "dropped %s client (session %d): bad message of type %d, reason %d",
                   from.side == connection_side::universe ? "universe" : "world", from.session,
                   message.type, handled);
        from.peer_closed = true;
        return;
      }
      // A handler's queue call may have recorded a fault such as a full output buffer; serving
      // stops and the sweep drops the client.
      if (connection_status(from.connection) != 0) return;
    }
    // A short read means the socket is empty: with room 65536 and got 120, there is nothing left
    // to fetch. Only a read that filled room tries again.
    if (static_cast<std::size_t>(got) < room) return;  // the socket is drained
  }
}

// output_sent drops only what the socket took, so after a partial send the rest stays queued and
// POLLOUT brings it back next pass.
void flush_output(client& to) {
  std::span<const unsigned char> pending = take_output(to.connection);
  while (!pending.empty()) {
    const int sent = net_send(to.socket, pending.data(), static_cast<int>(pending.size()));
    // A zero return stops sending without ending the client; only a negative result with an error
    // other than WSAEWOULDBLOCK marks it closed.
    if (sent <= 0) {
      if (sent < 0 && net_last_error() != WSAEWOULDBLOCK) to.peer_closed = true;
      return;
    }
    output_sent(to.connection, static_cast<std::size_t>(sent));
    pending = take_output(to.connection);
  }
}

// The universe or world logic is told first, so it can still queue notices to the other clients.
// The null connection then marks this client for erasure in sweep.
void drop_client(server* host, client& gone, const char* why) {
  if (gone.side == connection_side::universe) {
    universe_client_gone(host, gone);
    server_log(host, "universe connection of session %d closed: %s", gone.session, why);
  } else {
    world_client_gone(host, gone);
    server_log(host, "world %s connection of session %d closed: %s", gone.place->record.name,
               gone.session, why);
  }
  net_close(gone.socket);
  gone.socket = -1;
  connection_destroy(gone.connection);
  gone.connection = nullptr;
}

// Removes clients that failed, closed, idled out or finished closing; their
// leaving may queue notices to others, so this runs before the flush.
void sweep(server* host, uint32_t now) {
  bool any = false;
  for (auto& entry : host->clients) {
    client& each = *entry;
    const char* why = nullptr;
    char reason_text[64];
    // The order of these checks picks the single reason logged: a recorded fault wins over a
    // closed peer, which wins over being sent away, which wins over silence.
    if (int status = connection_status(each.connection); status != 0) {
      std::snprintf(reason_text, sizeof reason_text, "reason %d", status);
      why = reason_text;
    } else if (each.peer_closed) {
      why = "connection ended";
    } else if (each.closing && (take_output(each.connection).empty() ||
                                tick_expired(now, each.last_receive, closing_grace))) {
      why = "sent away";
    } else if (tick_expired(now, each.last_receive, idle_limit)) {
      why = "silent too long";
    }
    if (why == nullptr) continue;
    drop_client(host, each, why);
    any = true;
  }
  // Erased only after the loop, because drop_client runs while the table is being walked.
  if (any) {
    std::erase_if(host->clients,
                  [](const std::unique_ptr<client>& each) { return each->connection == nullptr; });
  }
}

}  // namespace

// Calling it again keeps the first closing time. A closing client is no longer polled for input
// and gets no more messages served.
void send_away(client& target) {
  if (target.closing) return;
  target.closing = true;
  target.closing_since = tick_now();
}

// Resets only the length and status of a shared writer (reply or notice) and leaves its byte array
// untouched, so each new message starts from an empty field list.
field_writer& fresh(std::unique_ptr<field_writer>& writer) {
  writer->length = 0;
  writer->status = 0;
  return *writer;
}

// vsnprintf cuts lines longer than 1,023 characters; the flush makes each line appear at once.
void server_log(server* host, const char* format, ...) {
  std::FILE* to = host->log != nullptr ? host->log : stderr;
  char line[1024];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  std::fprintf(to, "vq-sandbox: %s\n", line);
  std::fflush(to);
}

// Lowers ASCII A to Z only; every other byte passes through unchanged.
std::string lower_case(std::string_view text) {
  std::string lowered(text);
  for (char& each : lowered)
    if (each >= 'A' && each <= 'Z') each = static_cast<char>(each - 'A' + 'a');
  return lowered;
}

// Compares with the stored name exactly, so the caller must pass a name that is already lower
// case.
running_world* find_running_world(server* host, std::string_view lower_name) {
  for (auto& each : host->worlds)
    if (lower_name == each->record.name) return each.get();
  return nullptr;
}

// Walks the counter round-robin, skipping sessions already in use. From 65535 it wraps to 1: if
// next_session is 65535 and free, it returns 65535 and next_session becomes 1. Returns 0 after
// 65535 taken values in a row.
int session_allocate(server* host, client* universe) {
  for (int tries = 0; tries < 65535; ++tries) {
    const int session = host->next_session;
    host->next_session = host->next_session >= 65535 ? 1 : host->next_session + 1;
    if (host->sessions.find(session) != host->sessions.end()) continue;
    host->sessions[session].universe = universe;
    return session;
  }
  return 0;
}

int server_create(const server_options& options, server** result) {
  if (result == nullptr) return RC_NULL_POINTER;
  *result = nullptr;
  // A libsodium start-up failure is reported as RC_OUT_OF_MEMORY.
  if (sodium_init() < 0) return RC_OUT_OF_MEMORY;
  std::unique_ptr<server> host(new (std::nothrow) server);
  if (!host) return RC_OUT_OF_MEMORY;
  try {
    host->log = options.log;
    host->reply.reset(new field_writer);
    host->notice.reset(new field_writer);
    for (int key = 0; key < universe_setting_count; ++key)
      host->universe_settings[static_cast<std::size_t>(key)] = universe_setting_defaults[key];
    // Fresh random bytes on every start, so nothing derived from login_key outlives a restart.
    randombytes_buf(host->login_key, sizeof host->login_key);

    const char* address_text =
        options.listen_address != nullptr ? options.listen_address : "127.0.0.1";
    in_addr address{};
    // Accepts only a dotted IPv4 address; a host name is refused.
    if (inet_pton(AF_INET, address_text, &address) != 1) {
      server_log(host.get(), "cannot listen on %s: not a dotted IPv4 address", address_text);
      return RC_UNABLE_TO_CREATE_SOCKET;
    }
    host->listen_address = address.s_addr;

    if (int opened = store_open(options.database, &host->db); opened != 0) {
      server_log(host.get(), "cannot open the database %s: reason %d",
                 options.database != nullptr ? options.database : ":memory:", opened);
      server_destroy(host.release());
      return opened;
    }

    host->universe_socket = listen_on(host->listen_address, options.port, &host->universe_port);
    if (host->universe_socket < 0) {
      server_log(host.get(), "cannot listen on %s:%d: %s", address_text, options.port,
                 std::strerror(errno));
      server_destroy(host.release());
      return RC_UNABLE_TO_CONNECT;
    }
    server_log(host.get(), "universe listening on %s:%d", address_text, host->universe_port);

    // Settings changed by an administrator earlier replace the defaults.
    universe_settings_list(
        host->db,
        [](int key, const char* value, void* context) {
          // Stored settings whose key is outside the table are skipped.
          auto* settings = static_cast<std::array<std::string, universe_setting_count>*>(context);
          if (key >= 0 && key < universe_setting_count)
            (*settings)[static_cast<std::size_t>(key)] = value;
          return true;
        },
        &host->universe_settings);

    std::vector<world> running;
    if (int listed = world_list(host->db, collect_running, &running); listed != 0) {
      server_destroy(host.release());
      return listed;
    }
    // With port 0, every world also takes a kernel-chosen port; otherwise worlds search upward
    // from the universe port plus one.
    int next_port = options.port == 0 ? 0 : host->universe_port + 1;
    for (const world& record : running) {
      auto place = std::make_unique<running_world>();
      place->record = record;
      // Where it was last served first: clients keep a world's address for
      // a while and come back to it after a restart.
      int remembered = 0;
      world_port_get(host->db, record.name, &remembered);
      if (remembered > 0)
        place->listen_socket = listen_on(host->listen_address, remembered, &place->port);
      // For example, with the universe on 7000 the search tries 7001, then 7002, and so on, for at
      // most 64 ports and never above 65535.
      for (int attempt = 0; attempt < port_attempts && place->listen_socket < 0; ++attempt) {
        // With next_port 0, each attempt asks the kernel for any free port.
        const int port = next_port == 0 ? 0 : next_port + attempt;
        if (port > 65535) break;
        place->listen_socket = listen_on(host->listen_address, port, &place->port);
      }
      if (place->listen_socket < 0) {
        server_log(host.get(), "cannot listen for world %s: %s", record.name, std::strerror(errno));
        server_destroy(host.release());
        return RC_UNABLE_TO_CONNECT;
      }
      // A world that got its remembered port leaves the search start where it was; otherwise the
      // next world starts just past this one's port.
      if (next_port != 0 && place->port != remembered) next_port = place->port + 1;
      // Stores the port, so the next start tries it first.
      world_port_set(host->db, record.name, place->port);
      server_log(host.get(), "world %s build %d listening on %s:%d", record.name, record.build,
                 address_text, place->port);
      host->worlds.push_back(std::move(place));
    }
  } catch (const std::bad_alloc&) {
    server_destroy(host.release());
    return RC_OUT_OF_MEMORY;
  }
  *result = host.release();
  return 0;
}

// Clients whose connection is already null were closed by drop_client. The others are closed
// without telling the universe or world logic.
void server_destroy(server* host) {
  if (host == nullptr) return;
  for (auto& each : host->clients) {
    if (each->connection == nullptr) continue;
    net_close(each->socket);
    connection_destroy(each->connection);
  }
  host->clients.clear();
  for (auto& each : host->worlds)
    if (each->listen_socket >= 0) close(each->listen_socket);
  if (host->universe_socket >= 0) close(host->universe_socket);
  store_close(host->db);
  // Wipes the login key before the memory is freed.
  sodium_memzero(host->login_key, sizeof host->login_key);
  delete host;
}

int server_universe_port(const server* host) {
  return host->universe_port;
}

// Matches the name ignoring ASCII case; returns 0 for a null or unknown name.
int server_world_port(const server* host, const char* world_name) {
  if (world_name == nullptr) return 0;
  const std::string lowered = lower_case(world_name);
  for (const auto& each : host->worlds)
    if (lowered == each->record.name) return each->port;
  return 0;
}

int server_client_count(const server* host) {
  return static_cast<int>(host->clients.size());
}

int server_pass(server* host, int wait_ms) {
  try {
    // Listening sockets first, then one entry per client in table order.
    std::vector<pollfd> watched;
    watched.reserve(1 + host->worlds.size() + host->clients.size());
    watched.push_back({host->universe_socket, POLLIN, 0});
    for (const auto& place : host->worlds)
      watched.push_back({place->listen_socket, POLLIN, 0});
    const std::size_t first_client = watched.size();
    for (const auto& each : host->clients) {
      // Closing clients are watched only for output; POLLOUT is asked for only while output is
      // queued, so a merely writable socket does not wake the poll.
      short events = each->closing ? 0 : POLLIN;
      if (!take_output(each->connection).empty()) events |= POLLOUT;
      watched.push_back({each->socket, events, 0});
    }
    // A signal ends the wait early (EINTR); the caller then looks at its flag.
    if (poll(watched.data(), watched.size(), wait_ms) < 0)
      return errno == EINTR ? 0 : RC_PROTOCOL_ERROR;

    // Clients accepted in this pass are served from the next one on.
    const std::size_t known = host->clients.size();
    if (watched[0].revents & POLLIN)
      accept_clients(host, host->universe_socket, connection_side::universe, nullptr);
    for (std::size_t index = 0; index < host->worlds.size(); ++index) {
      if (watched[1 + index].revents & POLLIN) {
        accept_clients(host, host->worlds[index]->listen_socket, connection_side::world,
                       host->worlds[index].get());
      }
    }

    // One buffer for every receive: the most a connection can take at once.
    static thread_local unsigned char buffer[receive_capacity];
    // Only the first `known` clients have entries in watched; clients accepted in this pass are
    // not looked at here.
    for (std::size_t index = 0; index < known; ++index) {
      client& each = *host->clients[index];
      const short events = watched[first_client + index].revents;
      // On a hang-up or error, a client that is not being served is marked closed; a served client
      // finds out through its own receive.
      if (events & (POLLIN | POLLHUP | POLLERR)) {
        if (!each.closing && !each.peer_closed && connection_status(each.connection) == 0)
          serve_input(host, each, buffer);
        else if (events & (POLLHUP | POLLERR))
          each.peer_closed = true;
      }
    }
    // This sweep runs before the flush, so notices queued by leaving clients go out in this pass.
    // The second sweep drops clients whose flush failed or whose output has just drained after
    // being sent away.
    sweep(host, tick_now());
    for (auto& each : host->clients)
      if (!take_output(each->connection).empty()) flush_output(*each);
    sweep(host, tick_now());
    return 0;
  } catch (const std::bad_alloc&) {
    server_log(host, "out of memory in a pass");
    return 0;
  }
}

// The 200 ms wait bounds how long a stop request that does not interrupt poll goes unnoticed.
int server_run(server* host, const std::atomic<bool>& stop) {
  while (!stop.load()) {
    if (int failed = server_pass(host, 200); failed != 0) return failed;
  }
  return 0;
}

}  // namespace vq::sandbox
