// A scripted server for the tests: it listens on 127.0.0.1, accepts universe
// and world connections from the library and is driven step by step — expect a
// message and check its fields, send a message, set keys, close, stay silent.
//
// The peer frames, encodes and decodes on its own, never through the library's
// stream or field codec, so that a mistake there cannot hide behind the same
// mistake here. It borrows only the library's RC4, which its own tests check
// against published keystreams, and the build's stream key.
//
// Every wait is bounded in real time with poll(), so a test whose client never
// sends, or sends something else, fails with a message instead of hanging.
// Mismatches are reported with ADD_FAILURE, which works from any thread.
//
// Typical use: a synchronous library call blocks the test's thread, so the
// server side runs as a script on the peer's own thread:
//
//   ScriptedPeer universe;
//   universe.run([](ScriptedPeer& peer) {
//     auto client = peer.accept();
//     if (!client) return;
//     ReceivedMessage login = client->expect(47, Sealing::sealed);
//     EXPECT_EQ(login.fields.int_(), 13);        // interface version
//     EXPECT_EQ(login.fields.string(), "bot");   // login name
//     ...
//     client->send_universe_keys(100, 200);
//     client->send_universe(0, 20, FieldWriter().short_(7).string("bot"));
//   });
//   EXPECT_EQ(vq_login(), 0);   // runs against the script
//   universe.join();
//
// A connection that a script uses must outlive the script: join() before it
// goes (fixtures: join in TearDown).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vq {
struct rc4_state;
}

namespace vq::testing {

using Bytes = std::vector<uint8_t>;

// Whether a message's fields travel sealed: enciphered on their own with a
// fresh keystream of the stream key, from its first byte (the early login
// messages are).
enum class Sealing { plain, sealed };

// Builds field bytes exactly as they go on the wire. Integers are written
// big-endian, most significant byte first; a value wider than its field keeps
// its low bits. Calls chain:
//   FieldWriter().byte(1).short_(70000).string("name")
class FieldWriter {
 public:
  FieldWriter& byte(int value);                               // 1 byte, the low 8 bits
  FieldWriter& short_(int value);                             // 2 bytes, the low 16 bits
  FieldWriter& int_(uint32_t value);                          // 4 bytes
  FieldWriter& address(uint32_t network_order);               // 4 bytes, as they are in memory
  FieldWriter& string(std::string_view text);                 // length byte, then the characters
  FieldWriter& keyed_string(int key, std::string_view text);  // key byte, then a string
  FieldWriter& data(const Bytes& bytes);                      // length byte, then the bytes
  FieldWriter& raw(const Bytes& bytes);  // the bytes alone, for malformed fields

  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

// Reads the fields of a received message, front to back. Reading past the end
// is a test failure and yields 0 (or an empty value).
class FieldReader {
 public:
  FieldReader() = default;
  // `report_overrun` false keeps reads of a message that never came quiet: its
  // absence has been reported already.
  explicit FieldReader(Bytes bytes, bool report_overrun = true);

  int byte();             // 0 to 255
  int short_();           // 0 to 65535
  int int_();             // the 32 bits as a signed number
  uint32_t address();     // 4 bytes as they are, i.e. an IPv4 address in network order
  std::string string();   // length byte, then that many characters
  Bytes data();           // length byte, then that many bytes
  Bytes take(int count);  // `count` bytes, no length byte

  int remaining() const { return static_cast<int>(bytes_.size() - position_); }
  bool at_end() const { return position_ == bytes_.size(); }
  // All field bytes, whatever has been read.
  const Bytes& bytes() const { return bytes_; }

 private:
  bool available(size_t count, const char* what);

  Bytes bytes_;
  size_t position_ = 0;
  bool report_overrun_ = true;
};

// One message the client sent. `type` is -1 when no message came.
struct ReceivedMessage {
  int type = -1;
  // The fields after the type byte, deciphered and, if asked, unsealed.
  FieldReader fields;
  // The frame exactly as it came off the wire: length field (if any), type
  // byte and fields, still enciphered or sealed as they travelled.
  Bytes raw_frame;
};

// The library's stream key, the build's setting: the key a peer shares with
// the client unless a test gives it another.
Bytes build_stream_key();

// `bytes` XOR a fresh keystream of `key`, nothing skipped: seals plain bytes
// and unseals sealed ones.
Bytes seal_bytes(Bytes bytes, const Bytes& key = build_stream_key());

// Plain frames as the servers send them: a 16-bit big-endian length counting
// the bytes after it, then the header and the fields. A universe message's
// header is its reason byte and its type byte; a world message's header is
// its type byte.
Bytes universe_frame(int reason, int type, const FieldWriter& fields);
Bytes world_frame(int type, const FieldWriter& fields);

// Lowercase hexadecimal bytes separated by spaces, for failure messages.
std::string hex(const Bytes& bytes);

// One accepted client connection. Until keys are set the connection is plain;
// after send_universe_keys / send_world_keys (or set_keys) every byte in both
// directions, length fields included, goes through the peer's ciphers.
class PeerConnection {
 public:
  explicit PeerConnection(int socket);
  ~PeerConnection();
  PeerConnection(const PeerConnection&) = delete;
  PeerConnection& operator=(const PeerConnection&) = delete;

  // Reads one frame and checks its type byte. A type mismatch, a time-out or a
  // closed connection is a test failure; the message is returned all the same
  // (type -1 when nothing complete came).
  ReceivedMessage expect(int type, Sealing sealing = Sealing::plain, int timeout_ms = 5000);
  // Reads one message sent without a length field (the old worlds' login):
  // the type byte and exactly `field_bytes` bytes of fields.
  ReceivedMessage expect_unframed(int type, int field_bytes, int timeout_ms = 5000);
  // Whatever frame comes next, fields deciphered but not unsealed; nothing when
  // no byte arrives within the time or the client closes. A frame cut short is
  // a test failure.
  std::optional<ReceivedMessage> receive(int timeout_ms = 5000);

  // Frames, enciphers once keys are set, and sends. False (and a failure) when
  // the socket does not take every byte.
  bool send_universe(int reason, int type, const FieldWriter& fields);
  bool send_world(int type, const FieldWriter& fields);
  // Sends bytes as they are given, through the send cipher once keys are set:
  // for malformed frames, frames split into pieces, or many frames at once.
  bool send_raw(const Bytes& bytes);

  // Sends the key message (universe type 22 with reason 0, or world type 17):
  // two shorts, the client's receive skip and then its send skip. Then keys
  // this side to match: what the peer sends is deciphered by the client's
  // receive keystream, so the peer's send keystream is skipped by
  // `client_receive_skip`, and its receive keystream by `client_send_skip`
  // (only the low 16 bits of a skip count).
  bool send_universe_keys(int client_receive_skip, int client_send_skip);
  bool send_world_keys(int client_receive_skip, int client_send_skip);
  // Keys this side alone, as the two functions above do after sending.
  void set_keys(int client_receive_skip, int client_send_skip);
  bool keys_set() const { return send_cipher_ != nullptr; }
  // The key for unsealing and for later keys; the build's stream key unless a
  // test (such as the peer's own) gives another.
  void use_stream_key(const Bytes& key) { key_ = key; }

  // True when the client closes (or resets) the connection within the time.
  // A time-out or bytes arriving instead are a test failure.
  bool expect_closed(int timeout_ms = 5000);
  // True when nothing arrives for the whole time. Bytes arriving, or the
  // client closing, are a test failure.
  bool expect_silence(int timeout_ms);
  // Closes the connection from the server's side.
  void close();
  bool is_open() const { return socket_ >= 0; }

 private:
  enum class ReadResult { complete, timed_out, closed };
  // Reads exactly `count` bytes (as they travel) before the deadline.
  ReadResult read_exactly(uint8_t* into, size_t count, int64_t deadline_ms);
  // Reads one frame; `failure` receives the reason when it returns nothing.
  std::optional<ReceivedMessage> read_frame(int timeout_ms, std::string* failure);
  void release_ciphers();

  int socket_ = -1;
  Bytes key_ = build_stream_key();
  rc4_state* send_cipher_ = nullptr;
  rc4_state* receive_cipher_ = nullptr;
};

// A listener on 127.0.0.1 with a port of the system's choosing.
class ScriptedPeer {
 public:
  ScriptedPeer();
  // Joins the script, then stops listening.
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  // The port, host byte order (as vq_create and vq_create_resolved take it).
  uint16_t port() const { return port_; }
  // 127.0.0.1 in network byte order (as vq_create_resolved takes it, and as
  // FieldWriter::address writes it).
  uint32_t address_network_order() const;

  // Accepts one connection; null, and a test failure, when none comes in time.
  std::unique_ptr<PeerConnection> accept(int timeout_ms = 5000);
  // True when no connection comes within the time; one that does is accepted,
  // closed at once and reported as a failure.
  bool expect_no_connection(int timeout_ms);

  // Runs `script` on the peer's own thread (a script already running is
  // joined first). join() waits for it to end.
  void run(std::function<void(ScriptedPeer&)> script);
  void join();

 private:
  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace vq::testing
