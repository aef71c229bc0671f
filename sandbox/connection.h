// The server side of one client connection, apart from its socket: bytes in,
// client messages out; fields in, framed and enciphered bytes out. The socket
// layer feeds what it receives, asks for messages until none is complete, and
// writes out what the connection has queued.
//
// Client to server, on the wire: a 16-bit big-endian length counting the bytes
// after it, the type byte, the fields. One exception: the old worlds' login
// (type 5: session short, enter byte, a 32-bit zero) comes without a length
// field, and only as the first message of a world connection. The early logins
// (universe 47, world 10 and 12) arrive sealed while the connection has no
// keys: their fields are enciphered on their own with a fresh keystream of the
// stream key.
//
// Server to client: the same length, then a universe message's reason byte and
// type byte, or a world message's type byte, then the fields.
//
// Once the keys are set (queue_keys), every byte after the key message is
// enciphered in both directions, length fields included, in the order the
// bytes travel.
//
// Status: 0 while the client behaves; otherwise the reason code of its first
// fault, kept for good: every later feed, next_message and queue call returns
// it, and the server drops the client. Nothing here throws; memory is bounded
// by receive_capacity and output_capacity.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vq::sandbox {

enum class connection_side { universe, world };

// The longest frame a client may announce (bytes after the length field).
inline constexpr int max_frame_length = 32768;
// The most received bytes one connection holds: room for a whole frame of the
// longest length and the start of the next.
inline constexpr std::size_t receive_capacity = 65536;
// The client's receive buffer takes 32,767 bytes of one message with its
// 2-byte length field, so no frame the server sends may announce more than this.
inline constexpr int max_sent_frame_length = 32765;
// Field bytes of one outgoing message: the longest frame less a world header.
inline constexpr int max_field_bytes = max_sent_frame_length - 1;
// The most queued output a client may leave unread before it is dropped.
inline constexpr std::size_t output_capacity = 1u << 20;

struct server_connection;

// One client message. `fields` are the bytes after the type byte, deciphered
// and unsealed; they point into the connection's receive buffer and stay valid
// until the next feed, next_message or connection_destroy on it.
struct client_message {
  int type = -1;
  std::span<const unsigned char> fields;
};

// --- Creating and inspecting ------------------------------------------------

// Makes a plain connection (no keys) for `side` and stores it in `*connection`.
// Returns 0, RC_NULL_POINTER (403) for a null `connection`, RC_OUT_OF_MEMORY
// (400).
int connection_create(connection_side side, server_connection** connection);
// Frees the connection, its buffers and cipher states; null is allowed.
void connection_destroy(server_connection* connection);

connection_side connection_side_of(const server_connection* connection);
// 0, or the reason code of the client's first fault.
int connection_status(const server_connection* connection);
// True once queue_keys has keyed both directions.
bool connection_keys_set(const server_connection* connection);

// --- Receiving ----------------------------------------------------------------

// How many bytes feed accepts now: the socket layer reads at most this much.
std::size_t receive_room(const server_connection* connection);

// Appends received bytes. Returns 0; the status; or RC_IN_BUFFER_FULL (461),
// recorded, when the bytes do not fit into receive_room.
int feed(server_connection* connection, std::span<const unsigned char> bytes);

// Cuts the next complete client message out of the bytes received. Returns 0
// with `*message` set; RC_NOT_YET (401) when no whole message has arrived;
// RC_NULL_POINTER (403) for a null argument. These client faults are recorded
// in the status and end the connection:
//   RC_STREAM_MESSAGE_TOO_LONG (422) a frame announcing more than 32,768 bytes;
//   RC_INCORRECT_MESSAGE_LENGTH (443) a frame announcing 0 bytes (it has no
//     type byte);
//   RC_OUT_OF_MEMORY (400) no memory for the state that unseals a login.
int next_message(server_connection* connection, client_message* message);

// --- Reading fields -------------------------------------------------------------

// Reads a message's fields front to back. Reading past the end sets the
// status to RC_STREAM_EMPTY (421) for good; that read and every later one
// yield 0 or an empty value.
struct field_reader {
  std::span<const unsigned char> bytes;
  std::size_t position = 0;
  int status = 0;
};

field_reader field_reader_of(const client_message& message);
int field_read_byte(field_reader& reader);   // 0 to 255
int field_read_short(field_reader& reader);  // 0 to 65,535, big-endian
// 4 bytes big-endian, the 32 bits as a signed number.
std::int32_t field_read_int(field_reader& reader);
// Length byte, then that many characters; points into the message.
std::string_view field_read_string(field_reader& reader);
// Length byte, then that many bytes; points into the message.
std::span<const unsigned char> field_read_data(field_reader& reader);
// True when every byte has been read (and no read ran past the end).
bool field_at_end(const field_reader& reader);

// --- Writing fields -------------------------------------------------------------

// Builds the field bytes of one outgoing message, big-endian; a value wider
// than its field keeps its low bits. The status becomes RC_STRING_TOO_LONG
// (450) for a string or data over 255 bytes, RC_OUT_BUFFER_FULL (446) when the
// fields outgrow max_field_bytes; the failed field is not written, later
// fields are ignored, and a writer whose status is not 0 is never queued.
// The record holds its bytes inline (about 32 KiB): build one, queue it to as
// many connections as need it.
struct field_writer {
  int length = 0;
  int status = 0;
  unsigned char bytes[max_field_bytes];
};

void field_write_byte(field_writer& writer, int value);
void field_write_short(field_writer& writer, int value);
void field_write_int(field_writer& writer, std::uint32_t value);
void field_write_string(field_writer& writer, std::string_view text);
void field_write_data(field_writer& writer, std::span<const unsigned char> bytes);

// --- Sending ----------------------------------------------------------------------

// Frames one message (universe: reason byte, type byte; world: type byte),
// enciphers it once the keys are set and queues it. Returns 0; the status; the
// writer's status; RC_MESSAGE_TOO_LONG (426) for a frame over
// max_sent_frame_length (neither of these two is recorded: nothing was queued
// and the client is not at fault); or, recorded, RC_OUT_BUFFER_FULL (446) when
// the client has left more than output_capacity bytes unread, RC_OUT_OF_MEMORY
// (400). A universe call on a world connection, or the reverse, gives
// RC_PROTOCOL_ERROR (463), not recorded.
int queue_universe(server_connection* connection, int reason, int type, const field_writer& fields);
int queue_world(server_connection* connection, int type, const field_writer& fields);

// Queues the key message (universe type 22 with reason 0, world type 17): the
// client's receive skip, then its send skip, as shorts, enciphered only if keys
// were set before. Then keys this side: what the server sends the client
// deciphers with its receive keystream, so the send keystream is skipped by
// `client_receive_skip`, and the receive keystream by `client_send_skip` (the
// low 16 bits of each). Bytes not yet cut into messages are deciphered with
// the new receive keystream. Returns as queue_*, or RC_OUT_OF_MEMORY (400),
// recorded, when a cipher state cannot be made.
int queue_keys(server_connection* connection, int client_receive_skip, int client_send_skip);
// queue_keys with two skips drawn at random.
int queue_random_keys(server_connection* connection);

// The queued bytes, in order, for the socket. They stay queued until
// output_sent says how many of them the socket took.
std::span<const unsigned char> take_output(const server_connection* connection);
// Drops the first `count` queued bytes (at most all of them).
void output_sent(server_connection* connection, std::size_t count);

}  // namespace vq::sandbox
