/*
 * Implements the scripted test server: a loopback listener that accepts client connections, and
 * per-connection helpers that build, frame, encipher, send, read and check messages. FieldWriter
 * and FieldReader produce and parse big-endian field bytes, and universe_frame and world_frame put
 * a header and a 16-bit length in front of them. Once set_keys has made ciphers, PeerConnection
 * runs those bytes through its send cipher on the way out and its receive cipher on the way in.
 * Every blocking step waits through wait_for against a deadline from now_ms, so a stalled client
 * ends in ADD_FAILURE rather than a hang. ScriptedPeer runs a script on its own thread, and join
 * ends it.
 */
#include "support/peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

#include "build_config.h"
#include "transport/rc4.h"

namespace vq::testing {
namespace {

// The servers' key messages, by connection.
constexpr int UNIVERSE_KEYS_TYPE = 22;
constexpr int WORLD_KEYS_TYPE = 17;
// How long a send may wait for room in the socket.
constexpr int SEND_TIMEOUT_MS = 5000;

// Uses the steady clock, so deadlines are not moved by wall-clock changes; the values only mean
// something as differences.
int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Waits until `socket` is ready for `events` or the deadline passes.
bool wait_for(int socket, short events, int64_t deadline_ms) {
  // Each pass polls for the time left, so an EINTR restarts the wait without stretching the
  // deadline. A poll that returns 0 loops once more, finds left <= 0 and returns false.
  for (;;) {
    const int64_t left = deadline_ms - now_ms();
    if (left <= 0) return false;
    pollfd entry{socket, events, 0};
    const int ready = poll(&entry, 1, static_cast<int>(left));
    if (ready > 0) return true;
    // Any poll error other than EINTR is reported to the caller as not ready, the same as a
    // time-out.
    if (ready < 0 && errno != EINTR) return false;
  }
}

// Does nothing while no cipher exists, so the same send and receive paths serve plain connections
// and keyed ones.
void crypt(rc4_state* cipher, uint8_t* bytes, size_t count) {
  if (cipher != nullptr && count > 0) rc4_crypt(cipher, bytes, static_cast<int>(count));
}

// Builds a fresh keystream from `key` and skips `skip` bytes of it. On failure it returns null,
// and crypt then leaves bytes unchanged after the failure is reported.
rc4_state* keyed_state(const Bytes& key, int skip) {
  rc4_state* state = rc4_init(key.data(), static_cast<int>(key.size()));
  if (state == nullptr) {
    ADD_FAILURE() << "peer: cannot make an RC4 state from a key of " << key.size() << " bytes";
    return nullptr;
  }
  rc4_skip(state, static_cast<unsigned int>(skip));
  return state;
}

// The length is written high byte first; for example, a 300-byte body gets 0x01 0x2C. An oversized
// body is reported but still framed, with only the low 16 bits of its size.
Bytes frame(Bytes body) {
  if (body.size() > 0xFFFF) {
    ADD_FAILURE() << "peer: a frame body of " << body.size() << " bytes does not fit its length";
  }
  Bytes framed;
  framed.reserve(body.size() + 2);
  framed.push_back(static_cast<uint8_t>(body.size() >> 8));
  framed.push_back(static_cast<uint8_t>(body.size()));
  for (uint8_t byte : body) framed.push_back(byte);
  return framed;
}

}  // namespace

// --- Field bytes ---------------------------------------------------------------

FieldWriter& FieldWriter::byte(int value) {
  // The cast keeps the low 8 bits, so 300 is written as 0x2C.
  bytes_.push_back(static_cast<uint8_t>(value));
  return *this;
}

// For example, 70000 (0x11170) is written as 0x11 0x70, keeping the low 16 bits.
FieldWriter& FieldWriter::short_(int value) {
  bytes_.push_back(static_cast<uint8_t>(value >> 8));
  bytes_.push_back(static_cast<uint8_t>(value));
  return *this;
}

// The shifts of 24, 16, 8 and 0 emit the most significant byte first.
FieldWriter& FieldWriter::int_(uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    bytes_.push_back(static_cast<uint8_t>(value >> shift));
  return *this;
}

// Copies the bytes in memory order without swapping, so a network-order value such as
// address_network_order() goes out as 7f 00 00 01 on any host.
FieldWriter& FieldWriter::address(uint32_t network_order) {
  uint8_t in_memory[4];
  std::memcpy(in_memory, &network_order, sizeof in_memory);
  bytes_.insert(bytes_.end(), in_memory, in_memory + 4);
  return *this;
}

// Over-long text is reported and cut to 255 characters, so the length byte still matches the
// characters written.
FieldWriter& FieldWriter::string(std::string_view text) {
  if (text.size() > 255) {
    ADD_FAILURE() << "peer: a string field holds at most 255 characters, not " << text.size()
                  << "; write longer ones with byte() and raw()";
    text = text.substr(0, 255);
  }
  bytes_.push_back(static_cast<uint8_t>(text.size()));
  bytes_.insert(bytes_.end(), text.begin(), text.end());
  return *this;
}

FieldWriter& FieldWriter::keyed_string(int key, std::string_view text) {
  byte(key);
  return string(text);
}

// Same rule as string(): more than 255 bytes is reported, and the length byte 255 is followed by
// the first 255 bytes.
FieldWriter& FieldWriter::data(const Bytes& bytes) {
  if (bytes.size() > 255) {
    ADD_FAILURE() << "peer: a data field holds at most 255 bytes, not " << bytes.size();
    bytes_.push_back(255);
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.begin() + 255);
    return *this;
  }
  bytes_.push_back(static_cast<uint8_t>(bytes.size()));
  return raw(bytes);
}

FieldWriter& FieldWriter::raw(const Bytes& bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

FieldReader::FieldReader(Bytes bytes, bool report_overrun)
    : bytes_(std::move(bytes)), report_overrun_(report_overrun) {}

// position_ never passes the end, so the subtraction cannot wrap. A shortfall moves position_ to
// the end, so at_end() becomes true and every later read fails as well; each failing read is
// reported again when report_overrun_ is set.
bool FieldReader::available(size_t count, const char* what) {
  if (bytes_.size() - position_ >= count) return true;
  if (report_overrun_) {
    ADD_FAILURE() << "peer: reading " << what << " needs " << count << " bytes, the message has "
                  << bytes_.size() - position_ << " left; its fields: " << hex(bytes_);
  }
  position_ = bytes_.size();
  return false;
}

int FieldReader::byte() {
  if (!available(1, "a byte")) return 0;
  return bytes_[position_++];
}

int FieldReader::short_() {
  if (!available(2, "a short")) return 0;
  // For example, 0x01 0x2C reads as 300.
  const int value = bytes_[position_] << 8 | bytes_[position_ + 1];
  position_ += 2;
  return value;
}

int FieldReader::int_() {
  if (!available(4, "an int")) return 0;
  uint32_t value = 0;
  for (int k = 0; k < 4; ++k)
    value = value << 8 | bytes_[position_++];
  // The signed cast lets a set top bit come back negative: ff ff ff ff reads as -1.
  return static_cast<int32_t>(value);
}

uint32_t FieldReader::address() {
  if (!available(4, "an address")) return 0;
  uint32_t value;
  // The mirror of FieldWriter::address: the bytes are kept in their wire order, not byte-swapped.
  std::memcpy(&value, bytes_.data() + position_, sizeof value);
  position_ += 4;
  return value;
}

std::string FieldReader::string() {
  if (!available(1, "a string's length")) return {};
  // The length byte is consumed before its characters are checked. If they are short, the whole
  // rest of the message is skipped.
  const size_t length = bytes_[position_++];
  if (!available(length, "a string's characters")) return {};
  std::string text(bytes_.begin() + position_, bytes_.begin() + position_ + length);
  position_ += length;
  return text;
}

Bytes FieldReader::data() {
  if (!available(1, "a data length")) return {};
  // The length byte is 0 to 255, so take never sees a negative count from here.
  return take(bytes_[position_++]);
}

Bytes FieldReader::take(int count) {
  // A negative count returns an empty value without a reported failure.
  if (count < 0 || !available(static_cast<size_t>(count), "bytes")) return {};
  Bytes taken(bytes_.begin() + position_, bytes_.begin() + position_ + count);
  position_ += count;
  return taken;
}

// --- Frames and keys -----------------------------------------------------------

Bytes build_stream_key() {
  return Bytes(std::begin(build_config::stream_key), std::end(build_config::stream_key));
}

// Uses a fresh keystream with nothing skipped. Since XOR undoes itself, the same call seals plain
// bytes and unseals sealed ones.
Bytes seal_bytes(Bytes bytes, const Bytes& key) {
  rc4_state* state = keyed_state(key, 0);
  crypt(state, bytes.data(), bytes.size());
  rc4_destroy(state);
  return bytes;
}

Bytes universe_frame(int reason, int type, const FieldWriter& fields) {
  // The reason and type keep only their low 8 bits.
  Bytes body{static_cast<uint8_t>(reason), static_cast<uint8_t>(type)};
  body.insert(body.end(), fields.bytes().begin(), fields.bytes().end());
  return frame(std::move(body));
}

Bytes world_frame(int type, const FieldWriter& fields) {
  Bytes body{static_cast<uint8_t>(type)};
  body.insert(body.end(), fields.bytes().begin(), fields.bytes().end());
  return frame(std::move(body));
}

std::string hex(const Bytes& bytes) {
  // Output stops after 96 bytes, and the total count is then appended. Each 4-char buffer holds "
  // xx" and its terminator.
  constexpr size_t shown = 96;
  std::string text;
  for (size_t k = 0; k < bytes.size() && k < shown; ++k) {
    char digits[4];
    std::snprintf(digits, sizeof digits, k == 0 ? "%02x" : " %02x", bytes[k]);
    text += digits;
  }
  if (bytes.size() > shown) text += " ... (" + std::to_string(bytes.size()) + " bytes)";
  if (bytes.empty()) text = "(none)";
  return text;
}

// --- One connection ------------------------------------------------------------

PeerConnection::PeerConnection(int socket) : socket_(socket) {}

// Closes the socket first, then frees the cipher states.
PeerConnection::~PeerConnection() {
  close();
  release_ciphers();
}

// Resetting the pointers to null makes keys_set() false and keeps a later call from destroying the
// same states again.
void PeerConnection::release_ciphers() {
  rc4_destroy(send_cipher_);
  rc4_destroy(receive_cipher_);
  send_cipher_ = nullptr;
  receive_cipher_ = nullptr;
}

// The recv is non-blocking and follows a poll, so readiness that yields nothing gives EAGAIN and
// returns to the bounded wait instead of blocking. The deadline is shared by every partial read.
PeerConnection::ReadResult PeerConnection::read_exactly(uint8_t* into, size_t count,
                                                        int64_t deadline_ms) {
  size_t got = 0;
  while (got < count) {
    if (socket_ < 0) return ReadResult::closed;
    if (!wait_for(socket_, POLLIN, deadline_ms)) return ReadResult::timed_out;
    const ssize_t n = recv(socket_, into + got, count - got, MSG_DONTWAIT);
    if (n == 0) return ReadResult::closed;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return ReadResult::closed;  // reset, or any other end of the connection
    }
    got += static_cast<size_t>(n);
  }
  return ReadResult::complete;
}

std::optional<ReceivedMessage> PeerConnection::read_frame(int timeout_ms, std::string* failure) {
  // One deadline covers the length field and the body, so timeout_ms bounds the whole frame.
  const int64_t deadline = now_ms() + timeout_ms;
  uint8_t length_field[2];
  switch (read_exactly(length_field, 2, deadline)) {
    case ReadResult::complete:
      break;
    case ReadResult::timed_out:
      *failure = "nothing complete arrived within " + std::to_string(timeout_ms) + " ms";
      return std::nullopt;
    case ReadResult::closed:
      *failure = "the client closed the connection";
      return std::nullopt;
  }
  ReceivedMessage message;
  // raw_frame keeps the bytes before deciphering, for failure messages.
  message.raw_frame.assign(length_field, length_field + 2);
  // The keystream runs over the length field and then the body in arrival order. Deciphering the
  // body first would put both out of step.
  crypt(receive_cipher_, length_field, 2);
  const size_t length = static_cast<size_t>(length_field[0] << 8 | length_field[1]);
  // A zero length gives an empty body: type stays -1 and the fields stay empty, and expect()
  // reports this as an empty frame because raw_frame is only the two length bytes.
  Bytes body(length);
  const ReadResult body_read = read_exactly(body.data(), length, deadline);
  if (body_read != ReadResult::complete) {
    *failure = "a frame announcing " + std::to_string(length) + " bytes was cut short (" +
               (body_read == ReadResult::closed ? "the client closed" : "time-out") + ")";
    return std::nullopt;
  }
  message.raw_frame.insert(message.raw_frame.end(), body.begin(), body.end());
  crypt(receive_cipher_, body.data(), body.size());
  if (!body.empty()) {
    message.type = body[0];
    message.fields = FieldReader(Bytes(body.begin() + 1, body.end()));
  }
  return message;
}

ReceivedMessage PeerConnection::expect(int type, Sealing sealing, int timeout_ms) {
  std::string failure;
  std::optional<ReceivedMessage> message = read_frame(timeout_ms, &failure);
  if (!message) {
    ADD_FAILURE() << "peer: expected message type " << type << ", but " << failure;
    return ReceivedMessage{-1, FieldReader({}, false), {}};
  }
  // A mismatch is reported, but the message is still returned so the test can go on reading its
  // fields.
  if (message->type != type) {
    ADD_FAILURE() << "peer: expected message type " << type << ", got "
                  << (message->raw_frame.size() == 2 ? std::string("an empty frame")
                                                     : "type " + std::to_string(message->type))
                  << "; frame as received: " << hex(message->raw_frame);
  }
  if (sealing == Sealing::sealed) {
    // Unsealing follows deciphering and covers the fields only, not the type byte. The new reader
    // starts again at the first field byte.
    message->fields = FieldReader(seal_bytes(message->fields.bytes(), key_));
  }
  return std::move(*message);
}

ReceivedMessage PeerConnection::expect_unframed(int type, int field_bytes, int timeout_ms) {
  // The buffer holds the type byte plus the fields. All of it is deciphered as one run after it
  // has fully arrived.
  Bytes bytes(1 + static_cast<size_t>(field_bytes));
  const ReadResult result = read_exactly(bytes.data(), bytes.size(), now_ms() + timeout_ms);
  if (result != ReadResult::complete) {
    ADD_FAILURE() << "peer: expected an unframed message of type " << type << " with "
                  << field_bytes << " field bytes, but "
                  << (result == ReadResult::closed ? "the client closed the connection"
                                                   : "it did not arrive in time");
    return ReceivedMessage{-1, FieldReader({}, false), {}};
  }
  ReceivedMessage message;
  message.raw_frame = bytes;
  crypt(receive_cipher_, bytes.data(), bytes.size());
  message.type = bytes[0];
  message.fields = FieldReader(Bytes(bytes.begin() + 1, bytes.end()));
  if (message.type != type) {
    ADD_FAILURE() << "peer: expected unframed message type " << type << ", got type "
                  << message.type << "; bytes as received: " << hex(message.raw_frame);
  }
  return message;
}

std::optional<ReceivedMessage> PeerConnection::receive(int timeout_ms) {
  std::string failure;
  std::optional<ReceivedMessage> message = read_frame(timeout_ms, &failure);
  // A time-out or a close before a frame is complete is a quiet empty result. Only a body cut
  // short, whose failure text begins "a frame", is reported.
  if (!message && failure.starts_with("a frame")) ADD_FAILURE() << "peer: " << failure;
  return message;
}

bool PeerConnection::send_raw(const Bytes& bytes) {
  // Works on a copy, so the caller's bytes stay plain. The cipher advances over every byte even if
  // the send then falls short.
  Bytes wire = bytes;
  crypt(send_cipher_, wire.data(), wire.size());
  const int64_t deadline = now_ms() + SEND_TIMEOUT_MS;
  size_t sent = 0;
  while (sent < wire.size()) {
    // One deadline covers the whole send. A closed socket or a time-out leaves the loop, and the
    // shortfall is reported below.
    if (socket_ < 0 || !wait_for(socket_, POLLOUT, deadline)) break;
    const ssize_t n =
        send(socket_, wire.data() + sent, wire.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      ADD_FAILURE() << "peer: send failed: " << std::strerror(errno);
      return false;
    }
    sent += static_cast<size_t>(n);
  }
  if (sent < wire.size()) {
    ADD_FAILURE() << "peer: the socket took " << sent << " of " << wire.size() << " bytes";
    return false;
  }
  return true;
}

bool PeerConnection::send_universe(int reason, int type, const FieldWriter& fields) {
  return send_raw(universe_frame(reason, type, fields));
}

bool PeerConnection::send_world(int type, const FieldWriter& fields) {
  return send_raw(world_frame(type, fields));
}

bool PeerConnection::send_universe_keys(int client_receive_skip, int client_send_skip) {
  // The key message goes out before set_keys, so it travels plain, or under earlier keys if any
  // were set. The new keys are set whether or not the send succeeded.
  const bool sent = send_universe(
      0, UNIVERSE_KEYS_TYPE, FieldWriter().short_(client_receive_skip).short_(client_send_skip));
  set_keys(client_receive_skip, client_send_skip);
  return sent;
}

bool PeerConnection::send_world_keys(int client_receive_skip, int client_send_skip) {
  const bool sent = send_world(WORLD_KEYS_TYPE,
                               FieldWriter().short_(client_receive_skip).short_(client_send_skip));
  set_keys(client_receive_skip, client_send_skip);
  return sent;
}

void PeerConnection::set_keys(int client_receive_skip, int client_send_skip) {
  // The old states are released first, so re-keying replaces them.
  release_ciphers();
  // What the peer sends, the client's receive keystream deciphers, and the
  // other way round.
  send_cipher_ = keyed_state(key_, client_receive_skip);
  receive_cipher_ = keyed_state(key_, client_send_skip);
}

bool PeerConnection::expect_closed(int timeout_ms) {
  const int64_t deadline = now_ms() + timeout_ms;
  for (;;) {
    if (socket_ < 0) {
      ADD_FAILURE() << "peer: expected the client to close, but the peer has closed already";
      return false;
    }
    if (!wait_for(socket_, POLLIN, deadline)) {
      ADD_FAILURE() << "peer: expected the client to close within " << timeout_ms << " ms";
      return false;
    }
    uint8_t bytes[512];
    const ssize_t n = recv(socket_, bytes, sizeof bytes, MSG_DONTWAIT);
    // A zero-byte read means the client closed in order.
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return true;  // reset
    }
    ADD_FAILURE() << "peer: expected the client to close, but it sent "
                  << hex(Bytes(bytes, bytes + n)) << " (as received)";
    return false;
  }
}

bool PeerConnection::expect_silence(int timeout_ms) {
  if (socket_ < 0) {
    ADD_FAILURE() << "peer: expected silence on a connection the peer has closed";
    return false;
  }
  // Nothing readable for the whole time counts as silence.
  if (!wait_for(socket_, POLLIN, now_ms() + timeout_ms)) return true;
  // Looked at, not taken, so that a test may still read what came.
  uint8_t bytes[512];
  const ssize_t n = recv(socket_, bytes, sizeof bytes, MSG_PEEK | MSG_DONTWAIT);
  // A peek of zero bytes or an error means the client closed or reset.
  if (n > 0) {
    ADD_FAILURE() << "peer: expected silence for " << timeout_ms << " ms, but the client sent "
                  << hex(Bytes(bytes, bytes + n)) << " (as received)";
  } else {
    ADD_FAILURE() << "peer: expected silence for " << timeout_ms
                  << " ms, but the client closed the connection";
  }
  return false;
}

void PeerConnection::close() {
  // ::close names the system call, not this member.
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
}

// --- The listener --------------------------------------------------------------

ScriptedPeer::ScriptedPeer() {
  // The zeroed address leaves port 0, so the system picks a free port, and getsockname reads back
  // which one.
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(listener_, 16) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ADD_FAILURE() << "peer: cannot listen on 127.0.0.1: " << std::strerror(errno);
    return;
  }
  port_ = ntohs(address.sin_port);
}

ScriptedPeer::~ScriptedPeer() {
  // Joins first, so a running script cannot still be waiting on the listener when it closes.
  join();
  if (listener_ >= 0) ::close(listener_);
}

uint32_t ScriptedPeer::address_network_order() const {
  return htonl(INADDR_LOOPBACK);
}

std::unique_ptr<PeerConnection> ScriptedPeer::accept(int timeout_ms) {
  // A listener that is readable has a connection waiting to be accepted.
  if (listener_ < 0 || !wait_for(listener_, POLLIN, now_ms() + timeout_ms)) {
    ADD_FAILURE() << "peer: no client connected to port " << port_ << " within " << timeout_ms
                  << " ms";
    return nullptr;
  }
  const int socket = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (socket < 0) {
    ADD_FAILURE() << "peer: accept failed: " << std::strerror(errno);
    return nullptr;
  }
  // Every send leaves at once, so a frame sent in pieces arrives in pieces.
  const int on = 1;
  setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return std::make_unique<PeerConnection>(socket);
}

bool ScriptedPeer::expect_no_connection(int timeout_ms) {
  if (listener_ < 0 || !wait_for(listener_, POLLIN, now_ms() + timeout_ms)) return true;
  const int socket = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  // The connection is accepted and closed at once, so the client sees it end.
  if (socket >= 0) ::close(socket);
  ADD_FAILURE() << "peer: expected no connection within " << timeout_ms << " ms, but one came";
  return false;
}

void ScriptedPeer::run(std::function<void(ScriptedPeer&)> script) {
  join();
  // Joining first is needed because assigning to a joinable std::thread terminates the program.
  // The thread captures this, and the destructor joins, so the thread cannot outlive the peer.
  thread_ = std::thread([this, script = std::move(script)] { script(*this); });
}

void ScriptedPeer::join() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace vq::testing
