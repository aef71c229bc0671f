/*
 * Frames the byte stream of one client connection for the sandbox server. Received bytes are
 * buffered by feed(), cut into messages by next_message() and deciphered in place. Outgoing
 * messages are built with a field_writer, framed by queue_universe or queue_world, and gathered in
 * an output buffer that the caller drains with take_output() and output_sent(). A frame is a
 * two-byte big-endian length followed by that many bytes, the first of which is the message type.
 * The ciphers start unset, and queue_keys() installs both together. The first failure is kept in
 * status and returned by later feed, next_message and queue calls.
 */
#include "sandbox/connection.h"

#include <sodium.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "build_config.h"
#include "transport/rc4.h"
#include "vq.h"

namespace vq::sandbox {

namespace {

// Client message types the framing itself cares about.
constexpr int UNIVERSE_LOGIN = 47;
// The type byte of the world login that may arrive without a length prefix, and only as the first
// message.
constexpr int WORLD_LOGIN_UNFRAMED = 5;
constexpr int WORLD_LOGIN_SHORT = 10;
constexpr int WORLD_LOGIN_NAMED = 12;
// Type byte, session short, enter byte, a 32-bit zero.
constexpr std::size_t UNFRAMED_LOGIN_BYTES = 8;
// Server key messages.
constexpr int UNIVERSE_KEYS = 22;
constexpr int WORLD_KEYS = 17;
// The output buffer's first size; it doubles up to output_capacity.
constexpr std::size_t FIRST_OUTPUT_SIZE = 4096;

// Each call gives a fresh RC4 state keyed with the build's stream key, positioned at the start of
// the keystream, so callers skip forward themselves. Callers treat a null result as running out of
// memory.
rc4_state* stream_key_state() {
  return rc4_init(build_config::stream_key, static_cast<int>(sizeof build_config::stream_key));
}

}  // namespace

// Created by connection_create with a fixed receive buffer of receive_capacity bytes; the output
// buffer starts empty and grows on demand. status stays 0 until fail() records the first error.
struct server_connection {
  connection_side side = connection_side::universe;
  int status = 0;
  // A world connection accepts the unframed login only as its first message.
  bool login_received = false;

  // Received bytes live in [start, end) of `received`. Those below `examined`
  // have been deciphered in place (or looked at while no keys were set); the
  // rest are still as they travelled, so keys set between two messages apply
  // from the first byte not yet looked at.
  unsigned char* received = nullptr;
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t examined = 0;

  // Both are set together by queue_keys. receive_cipher deciphers client bytes through examine();
  // send_cipher enciphers whole queued frames.
  rc4_state* receive_cipher = nullptr;
  rc4_state* send_cipher = nullptr;

  // output_length bytes wait to go out, in a block of output_size bytes that never exceeds
  // output_capacity.
  unsigned char* output = nullptr;
  std::size_t output_length = 0;
  std::size_t output_size = 0;
};

namespace {

// The first reason sticks: later failures return the original status, so callers see the error
// that broke the stream rather than its consequences.
int fail(server_connection* connection, int reason) {
  if (connection->status == 0) connection->status = reason;
  return connection->status;
}

// Deciphers received bytes up to (not including) index `until`.
void examine(server_connection* connection, std::size_t until) {
  // Running the cipher exactly once over each byte, in stream order, keeps the RC4 keystream
  // aligned with the client's. An index that has already been passed changes nothing.
  if (until <= connection->examined) return;
  if (connection->receive_cipher != nullptr) {
    rc4_crypt(connection->receive_cipher, connection->received + connection->examined,
              static_cast<int>(until - connection->examined));
  }
  connection->examined = until;
}

// Sealed while the client had no keys: its own send cipher was not set then.
bool arrives_sealed(const server_connection* connection, int type) {
  // Once keys are set, examine() has already deciphered the whole frame, so no separate seal
  // applies.
  if (connection->receive_cipher != nullptr) return false;
  if (connection->side == connection_side::universe) return type == UNIVERSE_LOGIN;
  return type == WORLD_LOGIN_SHORT || type == WORLD_LOGIN_NAMED;
}

// Example: with 4000 bytes queued, a 200-byte frame needs 4200; starting from 4096 the size
// doubles to 8192. The cap at output_capacity is enough, because queue_frame refuses any frame
// that would pass it before calling here.
bool output_reserve(server_connection* connection, std::size_t count) {
  const std::size_t needed = connection->output_length + count;
  if (needed <= connection->output_size) return true;
  std::size_t size = connection->output_size == 0 ? FIRST_OUTPUT_SIZE : connection->output_size;
  while (size < needed)
    size *= 2;
  if (size > output_capacity) size = output_capacity;
  void* grown = std::realloc(connection->output, size);
  if (grown == nullptr) return false;
  connection->output = static_cast<unsigned char*>(grown);
  connection->output_size = size;
  return true;
}

// Writes the length, header and fields contiguously at the end of the output buffer, then
// enciphers the whole frame, length bytes included. The length counts the header and fields but
// not itself: a world message of type 17 with 4 field bytes has a body of 5 and takes 7 bytes in
// all. A failed writer's status and an over-long frame are returned without marking the connection
// failed; a full buffer or a failed allocation marks it.
int queue_frame(server_connection* connection, const unsigned char* header, int header_length,
                const field_writer& fields) {
  if (connection->status != 0) return connection->status;
  if (fields.status != 0) return fields.status;
  const int body = header_length + fields.length;
  if (body > max_sent_frame_length) return RC_MESSAGE_TOO_LONG;
  const std::size_t total = 2 + static_cast<std::size_t>(body);
  if (connection->output_length + total > output_capacity)
    return fail(connection, RC_OUT_BUFFER_FULL);
  if (!output_reserve(connection, total)) return fail(connection, RC_OUT_OF_MEMORY);
  unsigned char* frame = connection->output + connection->output_length;
  frame[0] = static_cast<unsigned char>(body >> 8);
  frame[1] = static_cast<unsigned char>(body);
  std::memcpy(frame + 2, header, static_cast<std::size_t>(header_length));
  if (fields.length > 0) {
    std::memcpy(frame + 2 + header_length, fields.bytes, static_cast<std::size_t>(fields.length));
  }
  if (connection->send_cipher != nullptr) {
    rc4_crypt(connection->send_cipher, frame, static_cast<int>(total));
  }
  connection->output_length += total;
  return 0;
}

}  // namespace

// --- Creating and inspecting ------------------------------------------------

int connection_create(connection_side side, server_connection** connection) {
  if (connection == nullptr) return RC_NULL_POINTER;
  *connection = nullptr;
  // nothrow new makes allocation failure return a code instead of throwing.
  auto* made = new (std::nothrow) server_connection;
  if (made == nullptr) return RC_OUT_OF_MEMORY;
  // The receive buffer keeps this size for the connection's whole life; feed() compacts it but
  // never grows it.
  made->received = static_cast<unsigned char*>(std::malloc(receive_capacity));
  if (made->received == nullptr) {
    delete made;
    return RC_OUT_OF_MEMORY;
  }
  made->side = side;
  *connection = made;
  return 0;
}

void connection_destroy(server_connection* connection) {
  if (connection == nullptr) return;
  rc4_destroy(connection->receive_cipher);
  rc4_destroy(connection->send_cipher);
  std::free(connection->received);
  std::free(connection->output);
  delete connection;
}

connection_side connection_side_of(const server_connection* connection) {
  return connection->side;
}

int connection_status(const server_connection* connection) {
  return connection->status;
}

// Only the send cipher is checked; queue_keys installs both states at once.
bool connection_keys_set(const server_connection* connection) {
  return connection->send_cipher != nullptr;
}

// --- Receiving ----------------------------------------------------------------

std::size_t receive_room(const server_connection* connection) {
  return receive_capacity - (connection->end - connection->start);
}

// A chunk larger than the free space is refused whole, and the connection fails; no part of it is
// stored. Example with capacity C: start 100, end C - 10, and 50 new bytes. The room is C - (C -
// 110) = 110, which is enough, but only 10 bytes remain at the tail, so the C - 110 unread bytes
// move to offset 0 first.
int feed(server_connection* connection, std::span<const unsigned char> bytes) {
  if (connection->status != 0) return connection->status;
  if (bytes.empty()) return 0;
  if (bytes.size() > receive_room(connection)) return fail(connection, RC_IN_BUFFER_FULL);
  if (connection->end + bytes.size() > receive_capacity) {
    // Move what is still unread to the front; messages handed out before are
    // no longer valid from here on.
    const std::size_t unread = connection->end - connection->start;
    std::memmove(connection->received, connection->received + connection->start, unread);
    // examined keeps its distance from start, so bytes already deciphered are not deciphered a
    // second time.
    connection->examined -= connection->start;
    connection->end = unread;
    connection->start = 0;
  }
  std::memcpy(connection->received + connection->end, bytes.data(), bytes.size());
  connection->end += bytes.size();
  return 0;
}

// While a message is incomplete, RC_NOT_YET is returned and nothing is consumed; bytes examined so
// far stay deciphered and are skipped on the next call. The returned fields point into the receive
// buffer.
int next_message(server_connection* connection, client_message* message) {
  if (connection == nullptr || message == nullptr) return RC_NULL_POINTER;
  if (connection->status != 0) return connection->status;
  const std::size_t available = connection->end - connection->start;
  const unsigned char* at = connection->received + connection->start;

  if (connection->side == connection_side::world && !connection->login_received) {
    if (available < 1) return RC_NOT_YET;
    // Only the first byte is deciphered, enough to tell the unframed login from a length prefix.
    examine(connection, connection->start + 1);
    // A length field cannot begin with 5 here: a login is never that long.
    if (at[0] == WORLD_LOGIN_UNFRAMED) {
      if (available < UNFRAMED_LOGIN_BYTES) return RC_NOT_YET;
      examine(connection, connection->start + UNFRAMED_LOGIN_BYTES);
      message->type = WORLD_LOGIN_UNFRAMED;
      // The fields are the seven bytes after the type byte: the session short, the enter byte and
      // the 32-bit zero.
      message->fields = std::span<const unsigned char>(at + 1, UNFRAMED_LOGIN_BYTES - 1);
      connection->start += UNFRAMED_LOGIN_BYTES;
      connection->login_received = true;
      return 0;
    }
  }

  if (available < 2) return RC_NOT_YET;
  examine(connection, connection->start + 2);
  // Example: the bytes 00 03 0C AA BB give length 3, type 12 and two field bytes, and five bytes
  // are consumed.
  const std::size_t length = (static_cast<std::size_t>(at[0]) << 8) | at[1];
  // A zero length would leave no type byte.
  if (length == 0) return fail(connection, RC_INCORRECT_MESSAGE_LENGTH);
  if (length > static_cast<std::size_t>(max_frame_length)) {
    return fail(connection, RC_STREAM_MESSAGE_TOO_LONG);
  }
  if (available < 2 + length) return RC_NOT_YET;
  examine(connection, connection->start + 2 + length);

  const int type = at[2];
  unsigned char* fields = connection->received + connection->start + 3;
  const std::size_t field_length = length - 1;
  // A login sent before keys existed has its fields, but not its length or type, deciphered with a
  // fresh stream-key state starting at the beginning of the keystream. That state is discarded
  // after this one message.
  if (arrives_sealed(connection, type)) {
    rc4_state* seal = stream_key_state();
    if (seal == nullptr) return fail(connection, RC_OUT_OF_MEMORY);
    if (field_length > 0) rc4_crypt(seal, fields, static_cast<int>(field_length));
    rc4_destroy(seal);
  }
  // A framed login also closes the window for the unframed form, so a later leading byte of 5 is
  // read as a length byte.
  if (connection->side == connection_side::world &&
      (type == WORLD_LOGIN_UNFRAMED || type == WORLD_LOGIN_SHORT || type == WORLD_LOGIN_NAMED)) {
    connection->login_received = true;
  }
  message->type = type;
  message->fields = std::span<const unsigned char>(fields, field_length);
  connection->start += 2 + length;
  return 0;
}

// --- Reading fields -------------------------------------------------------------

namespace {

// The next `count` bytes, or null (and the status set) when fewer remain.
const unsigned char* field_take(field_reader& reader, std::size_t count) {
  if (reader.status != 0) return nullptr;
  // Comparing against the bytes remaining, rather than adding count to position, means a huge
  // count cannot wrap around.
  if (reader.bytes.size() - reader.position < count) {
    reader.status = RC_STREAM_EMPTY;
    return nullptr;
  }
  const unsigned char* taken = reader.bytes.data() + reader.position;
  reader.position += count;
  return taken;
}

}  // namespace

// The reader views the message's field bytes without copying them, so it stays usable only while
// those bytes do.
field_reader field_reader_of(const client_message& message) {
  field_reader reader;
  reader.bytes = message.fields;
  return reader;
}

// Once the reader has failed, every read returns 0 or an empty result, so a sequence of reads can
// be checked once at the end.
int field_read_byte(field_reader& reader) {
  const unsigned char* bytes = field_take(reader, 1);
  return bytes == nullptr ? 0 : bytes[0];
}

int field_read_short(field_reader& reader) {
  const unsigned char* bytes = field_take(reader, 2);
  // Big-endian and unsigned, 0 to 65535.
  return bytes == nullptr ? 0 : (bytes[0] << 8) | bytes[1];
}

std::int32_t field_read_int(field_reader& reader) {
  const unsigned char* bytes = field_take(reader, 4);
  if (bytes == nullptr) return 0;
  // Big-endian; 80 00 00 00 comes back as INT32_MIN through the cast.
  const std::uint32_t value = (static_cast<std::uint32_t>(bytes[0]) << 24) |
                              (static_cast<std::uint32_t>(bytes[1]) << 16) |
                              (static_cast<std::uint32_t>(bytes[2]) << 8) | bytes[3];
  return static_cast<std::int32_t>(value);
}

std::string_view field_read_string(field_reader& reader) {
  std::span<const unsigned char> bytes = field_read_data(reader);
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// One length byte, then that many bytes, so data is at most 255 bytes long. If too few bytes
// follow the length, the reader fails with the length byte already consumed.
std::span<const unsigned char> field_read_data(field_reader& reader) {
  const unsigned char* length = field_take(reader, 1);
  if (length == nullptr) return {};
  const unsigned char* bytes = field_take(reader, *length);
  if (bytes == nullptr) return {};
  return std::span<const unsigned char>(bytes, *length);
}

// True only when every byte has been read and no read failed, so both leftover and missing bytes
// show up here.
bool field_at_end(const field_reader& reader) {
  return reader.status == 0 && reader.position == reader.bytes.size();
}

// --- Writing fields -------------------------------------------------------------

namespace {

// Reserves count bytes at the end of the writer. Past max_field_bytes the writer fails with
// RC_OUT_BUFFER_FULL, and every later write does nothing.
unsigned char* field_room(field_writer& writer, int count) {
  if (writer.status != 0) return nullptr;
  if (writer.length + count > max_field_bytes) {
    writer.status = RC_OUT_BUFFER_FULL;
    return nullptr;
  }
  unsigned char* room = writer.bytes + writer.length;
  writer.length += count;
  return room;
}

}  // namespace

void field_write_byte(field_writer& writer, int value) {
  unsigned char* room = field_room(writer, 1);
  if (room != nullptr) room[0] = static_cast<unsigned char>(value);
}

// Writes the low 16 bits big-endian; higher bits are dropped.
void field_write_short(field_writer& writer, int value) {
  unsigned char* room = field_room(writer, 2);
  if (room == nullptr) return;
  room[0] = static_cast<unsigned char>(value >> 8);
  room[1] = static_cast<unsigned char>(value);
}

void field_write_int(field_writer& writer, std::uint32_t value) {
  unsigned char* room = field_room(writer, 4);
  if (room == nullptr) return;
  room[0] = static_cast<unsigned char>(value >> 24);
  room[1] = static_cast<unsigned char>(value >> 16);
  room[2] = static_cast<unsigned char>(value >> 8);
  room[3] = static_cast<unsigned char>(value);
}

void field_write_string(field_writer& writer, std::string_view text) {
  field_write_data(writer, std::span<const unsigned char>(
                               reinterpret_cast<const unsigned char*>(text.data()), text.size()));
}

// Data over 255 bytes sets RC_STRING_TOO_LONG before any room is taken, so the writer's length
// does not change.
void field_write_data(field_writer& writer, std::span<const unsigned char> bytes) {
  if (writer.status != 0) return;
  if (bytes.size() > 255) {
    writer.status = RC_STRING_TOO_LONG;
    return;
  }
  const int count = static_cast<int>(bytes.size());
  unsigned char* room = field_room(writer, 1 + count);
  if (room == nullptr) return;
  room[0] = static_cast<unsigned char>(count);
  if (count > 0) std::memcpy(room + 1, bytes.data(), bytes.size());
}

// --- Sending ----------------------------------------------------------------------

int queue_universe(server_connection* connection, int reason, int type,
                   const field_writer& fields) {
  // Universe frames carry a reason byte followed by the type; world frames carry the type only. A
  // call for the wrong side is refused without failing the connection.
  if (connection->side != connection_side::universe) return RC_PROTOCOL_ERROR;
  const unsigned char header[2] = {static_cast<unsigned char>(reason),
                                   static_cast<unsigned char>(type)};
  return queue_frame(connection, header, 2, fields);
}

int queue_world(server_connection* connection, int type, const field_writer& fields) {
  if (connection->side != connection_side::world) return RC_PROTOCOL_ERROR;
  const unsigned char header[1] = {static_cast<unsigned char>(type)};
  return queue_frame(connection, header, 1, fields);
}

// The client is told two skip counts. The server's send state skips client_receive_skip bytes and
// its receive state skips client_send_skip, so each matches the client's opposite direction. The
// keys message is queued before the new states are installed, so it goes out under the previous
// send cipher, or plain if there was none. Any earlier ciphers are replaced.
int queue_keys(server_connection* connection, int client_receive_skip, int client_send_skip) {
  auto* fields = new (std::nothrow) field_writer;
  if (fields == nullptr) return fail(connection, RC_OUT_OF_MEMORY);
  field_write_short(*fields, client_receive_skip);
  field_write_short(*fields, client_send_skip);
  const int queued = connection->side == connection_side::universe
                         ? queue_universe(connection, 0, UNIVERSE_KEYS, *fields)
                         : queue_world(connection, WORLD_KEYS, *fields);
  delete fields;
  if (queued != 0) return queued;

  rc4_state* send = stream_key_state();
  rc4_state* receive = stream_key_state();
  // When either state is missing, both are released and the connection fails, although the keys
  // message has already been queued.
  if (send == nullptr || receive == nullptr) {
    rc4_destroy(send);
    rc4_destroy(receive);
    return fail(connection, RC_OUT_OF_MEMORY);
  }
  rc4_skip(send, static_cast<unsigned int>(client_receive_skip));
  rc4_skip(receive, static_cast<unsigned int>(client_send_skip));
  rc4_destroy(connection->send_cipher);
  rc4_destroy(connection->receive_cipher);
  connection->send_cipher = send;
  connection->receive_cipher = receive;
  return 0;
}

int queue_random_keys(server_connection* connection) {
  // Safe to call again and again; the generator needs it once per process.
  if (sodium_init() < 0) return fail(connection, RC_OUT_OF_MEMORY);
  // libsodium draws each skip uniformly from 0 to 65535, the range a short field carries.
  const int receive_skip = static_cast<int>(randombytes_uniform(65536));
  const int send_skip = static_cast<int>(randombytes_uniform(65536));
  return queue_keys(connection, receive_skip, send_skip);
}

// The span stops being valid at the next queue call, which may reallocate the buffer, and at
// output_sent().
std::span<const unsigned char> take_output(const server_connection* connection) {
  return std::span<const unsigned char>(connection->output, connection->output_length);
}

// A count at or above the queued length empties the buffer; otherwise the unsent tail moves to the
// front. Example: with 100 bytes queued and 60 sent, 40 are left at offset 0.
void output_sent(server_connection* connection, std::size_t count) {
  if (count >= connection->output_length) {
    connection->output_length = 0;
    return;
  }
  std::memmove(connection->output, connection->output + count, connection->output_length - count);
  connection->output_length -= count;
}

}  // namespace vq::sandbox
